"""Feature and target drift scans: every drift measure on the values of a base and a comparison dataset,
each value tested against its threshold interval, issues reported on the segment "all"."""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

from vorq.calculation_handlers import default_histogram_handler
from vorq.datasets import AbstractDataset
from vorq.drift_measures import DRIFT_MEASURES
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate, IssueBuilder, SegmentBuilder
from vorq.pipelines._drift_columns import calculate_breakpoints, prepare_columns
from vorq.pipelines._shared.keyword_settings import KeywordSettings, keyword_settings
from vorq.pipelines._shared.log_text import plain_value
from vorq.pipelines._shared.thresholds import ABOVE, BELOW, drift_test, side_left, tested_bounds
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.pipelines._shared.whole_data_segment import seed_segment_all
from vorq.store import Store

__all__ = [
    "REGISTERED_DRIFT_MEASURES",
    "CalculateDriftMetricsStep",
    "CalculateTargetDriftMetricsStep",
    "IdentifyFeatureDriftPipeline",
    "IdentifyTargetDriftPipeline",
    "MeasureThresholdStep",
    "TestDriftMeasureIssue",
    "TestTargetDriftMeasureIssue",
    "calculate_breakpoints",
    "no_listed_feature_message",
]

# The registry itself, not a copy: measures registered later are used as well.
REGISTERED_DRIFT_MEASURES = DRIFT_MEASURES


def _seed_segment_all(store: Store, base_dataset: AbstractDataset) -> None:
    if seed_segment_all(store):
        store.global_segment_size = base_dataset.number_of_samples


def no_listed_feature_message(features: Sequence[str]) -> str:
    """The refusal of a feature list of which neither dataset holds a single name in common with the other."""
    return ("Cannot run feature drift as the datasets  have no features in common present in  specified feature "
            "list. It names " + ", ".join(repr(name) for name in features) + ", none of which both datasets hold: "
            "name features of both, or leave features out to measure every common one.")


class CalculateDriftMetricsStep(Step):
    """Step for calculating drift metrics"""

    def __init__(self, datasets: Sequence[AbstractDataset] = None, drift_measures: List[Callable] = None,
                 features: Sequence[str] = None, **kwargs: Any) -> None:
        assert datasets is not None  # the pair is required; the default only keeps the keyword optional
        self.kwargs = kwargs
        self.datasets = datasets
        self.drift_measures = drift_measures
        # The common features in the base dataset's column order, so that values, log lines and issues
        # come in an order the user recognises, the same in every run.
        comparison_features = set(datasets[1].feature_names)
        self.features = [name for name in datasets[0].feature_names if name in comparison_features]
        if features is not None:
            requested = set(features)
            self.features = [name for name in self.features if name in requested]
        if not self.features:
            if features is None:
                raise ValueError("Cannot run feature drift as the datasets  have no features in common.")
            raise ValueError(no_listed_feature_message(features))

    def execute(self, log: Logger, pipeline: Pipeline) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        assert self.drift_measures is not None  # the pipelines always hand over their measures
        base, comparison = self.datasets
        values: Dict[str, Dict[str, Any]] = {}
        _seed_segment_all(pipeline.store, base)
        columns = prepare_columns(base, comparison, self.features, self.drift_measures, self.kwargs)
        for feature, column in zip(self.features, columns):
            values[feature] = {}
            if column.breakpoints is not None:
                log.info("Calculated breakpoints for " + str(feature))
            for measure in self.drift_measures:
                name, value = column.measure(measure, self.kwargs)
                values[feature][name] = value
        pipeline.store.drift_measures = values
        log.info("Calculated drift measures.")


class CalculateTargetDriftMetricsStep(Step):
    """Step for calculating target drift metrics"""

    def __init__(self, datasets: Sequence[AbstractDataset] = None, drift_measures: List[Callable] = None,
                 **kwargs: Any) -> None:
        self.datasets = datasets
        self.drift_measures = drift_measures
        self.kwargs = kwargs

    def execute(self, log: Logger, pipeline: Pipeline) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        assert self.datasets is not None and self.drift_measures is not None  # handed over by the pipelines
        base, comparison = self.datasets
        values: Dict[str, Any] = {}
        _seed_segment_all(pipeline.store, base)
        target_name = base.target_name
        for measure in self.drift_measures:
            breakpoints = None
            if not base.target_categorical:
                breakpoints = calculate_breakpoints(base_dataset=base, comparison_dataset=comparison,
                                                    name=target_name)
                log.info("Calculated breakpoints for " + str(target_name))
            name, value = measure(base.target, comparison.target, is_categorical=base.target_categorical,
                                  breakpoints=breakpoints, **self.kwargs)
            values[name] = value
        pipeline.store.target_drift_measure_values = values
        log.info("Calculated target drift measures.")


class MeasureThresholdStep(Step):
    """The threshold test of stored measure values, shared by the feature, target and concept drift
    steps: one segment per label of the store, one issue per value outside its interval, one
    aggregate per measure and tested side."""

    _OPENING_LINE = ""
    _PREFIX = ""

    def __init__(self, threshold_interval: Tuple[float, float] = (0.5, 1.0),
                 threshold_lookup: Optional[Dict[str, Any]] = None, ignore_upper_threshold: bool = False,
                 ignore_lower_threshold: bool = False, drift_measures: List[Callable] = None) -> None:
        self.threshold_interval = threshold_interval
        self.threshold_lookup = threshold_lookup if threshold_lookup else {}
        self.ignore_upper_threshold = ignore_upper_threshold
        self.ignore_lower_threshold = ignore_lower_threshold
        self.drift_measures = drift_measures

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        issue_builder = IssueBuilder()
        log.info(self._OPENING_LINE)
        measures_lookup = {measure.__name__: measure for measure in self._measures()}

        aggregates = self._side_aggregates(measures_lookup)
        store = pipeline.store
        self._add_segments(pipeline, measures_lookup)

        uncomputed = UncomputedMeasures(log)
        for feature, name, value in self._values(log, store):
            # A value that could not be computed passes no test and fails none.
            if uncomputed.left_out(feature, name, value):
                continue
            interval, ignore_lower, ignore_upper = self._test(name)
            below_key, above_key = self._keys(name)
            side = side_left(value, *tested_bounds(value, interval, ignore_lower, ignore_upper))
            found_key = {BELOW: below_key, ABOVE: above_key}.get(side)  # type: ignore[arg-type] # no side: no key
            if found_key not in aggregates:
                # No issue, also for a side that is not tested.
                found_key = None
            for key in (below_key, above_key):
                if key != found_key and key in aggregates:
                    aggregates[key].add_issue_tested()
            if found_key is None:
                continue
            aggregate = aggregates[found_key]
            issue_builder.reset().add_issue_name(aggregate.name)
            if feature is not None:
                issue_builder.add_feature_name(feature)
            issue = issue_builder.add_measure(measures_lookup[name], value).add_segment("all") \
                .add_threshold(interval).build()
            aggregate.add_issue_found(issue)
            pipeline.add_issue(issue)

        for aggregate in aggregates.values():
            pipeline.add_aggregate_issue(aggregate)

    def _side_aggregates(self, measures_lookup: Dict[str, Callable]) -> Dict[str, IssueAggregate]:
        """One aggregate per measure and tested side, keyed as `_keys` names them; a side left out of
        the test has none."""
        aggregates: Dict[str, IssueAggregate] = {}
        for name, measure in measures_lookup.items():
            interval, ignore_lower, ignore_upper = self._test(name)
            below_key, above_key = self._keys(name)
            if not ignore_lower:
                aggregates[below_key] = IssueAggregate(
                    name=self._PREFIX + "_below_threshold", threshold=interval, measure=measure)
            if not ignore_upper:
                aggregates[above_key] = IssueAggregate(
                    name=self._PREFIX + "_above_threshold", threshold=interval, measure=measure)
        return aggregates

    def _add_segments(self, pipeline: Pipeline, measures_lookup: Dict[str, Callable]) -> None:
        # Every segment of the store is reported, tagged with the measures tested on it.
        store = pipeline.store
        segment_builder = SegmentBuilder()
        for label in store.segment_masks:
            segment_builder.reset().add_name(label).add_tag(set(measures_lookup)) \
                .add_business_rule(store.segment_business_rules[label]).add_mask(store.segment_masks[label])
            pipeline.add_segment(self._finish_segment(segment_builder, label, store).build())

    def _measures(self) -> List[Callable]:
        assert self.drift_measures is not None  # the drift pipelines always hand over their measures
        return self.drift_measures

    def _finish_segment(self, builder: SegmentBuilder, label: Any, store: Store) -> SegmentBuilder:
        """The builder of a stored segment after its name, tags, rule and mask: "all" is the global
        segment with the base dataset's size."""
        is_all = label == "all"
        return builder.add_global_tag(is_all).add_number_of_samples(store.global_segment_size if is_all else 0)

    def _values(self, log: Logger, store: Store) -> Iterator[Tuple[Optional[str], str, Any]]:
        """The stored drift values as (feature or None, measure name, value), in stored order."""
        raise NotImplementedError

    def _keys(self, name: str) -> Tuple[str, str]:
        return self._PREFIX + "_(" + name + ")_below_threshold", self._PREFIX + "_(" + name + ")_above_threshold"

    def _test(self, name: str) -> Tuple[Any, bool, bool]:
        """The measure's interval and which of its sides are ignored."""
        return drift_test(name, self.threshold_lookup, self.threshold_interval, self.ignore_lower_threshold,
                          self.ignore_upper_threshold)


class TestDriftMeasureIssue(MeasureThresholdStep):
    # Not a test case, whatever its name says to test collectors.
    __test__ = False
    _OPENING_LINE = "Identifying drift measure issues."
    _PREFIX = "feature_drift"

    def _values(self, log: Logger, store: Store) -> Iterator[Tuple[Optional[str], str, Any]]:
        drift_values = store.drift_measures
        for feature in drift_values:
            for name in drift_values[feature]:
                value = drift_values[feature][name]
                log.info(str(name) + " for " + str(feature) + " = " + str(plain_value(value)))
                log.info("Threshold = " + str(plain_value(self._test(name)[0])))
                yield feature, name, value


class TestTargetDriftMeasureIssue(MeasureThresholdStep):
    __test__ = False
    _OPENING_LINE = "Identifying target drift measure issues."
    _PREFIX = "target_drift"

    def _values(self, log: Logger, store: Store) -> Iterator[Tuple[Optional[str], str, Any]]:
        drift_values = store.target_drift_measure_values
        for name in drift_values:
            yield None, name, drift_values[name]


class _DriftPipeline(Pipeline):
    """What the feature and the target drift pipelines share: the checked arguments, the store seeded with
    an empty `drift_measures`, and the two steps made at the first run."""

    _MISSING_DATASETS = ""

    def _set_up(self, datasets: Optional[Sequence[AbstractDataset]], drift_measures: Optional[List[Callable]],
                threshold_lower: float, threshold_upper: float, threshold_lookup: Optional[Dict[str, Any]],
                ignore_upper: bool, ignore_lower: bool, store: Optional[Store], kwargs: Dict[str, Any]) -> Store:
        """Check and keep the arguments both pipelines have; return the pipeline's store."""
        if not datasets:
            raise ValueError(self._MISSING_DATASETS)
        if ignore_upper and ignore_lower:
            raise ValueError("Both thresholds cannot be ignored.")
        self.ignore_lower = ignore_lower
        self.ignore_upper = ignore_upper
        self.drift_measures = drift_measures if drift_measures else REGISTERED_DRIFT_MEASURES
        self.kwargs = kwargs
        store = store if store else Store()
        self.datasets = datasets
        self.dataset1, self.dataset2 = datasets
        self.threshold_lookup = threshold_lookup
        self.threshold_interval = (threshold_lower, threshold_upper)
        return store

    def init_steps(self) -> None:
        if self.steps:
            return
        calculation = self._calculation_step()
        test = self._test_step(
            threshold_interval=self.threshold_interval,
            ignore_lower_threshold=self.ignore_lower,
            ignore_upper_threshold=self.ignore_upper,
            threshold_lookup=self.threshold_lookup,
            drift_measures=self.drift_measures,
        )
        self.steps = [calculation, test]

    def _calculation_step(self) -> Step:
        raise NotImplementedError

    def _test_step(self, **kwargs: Any) -> Step:
        raise NotImplementedError


class IdentifyFeatureDriftPipeline(_DriftPipeline):
    """The Feature Drift Pipeline"""

    TYPE = "identify-feature-drift"
    _MISSING_DATASETS = "An IdentifyFeatureDriftPipeline object needs a pair of Dataset objects from which to read data."

    def __init__(self, pipeline: Pipeline = None, datasets: Sequence[AbstractDataset] = None,
                 drift_measures: List[Callable] = None, threshold_lower: float = 0.5, threshold_upper: float = 1.0,
                 threshold_lookup: Dict[str, Any] = None, ignore_upper: bool = False, ignore_lower: bool = False,
                 features: List[str] = None, store: Store = None, number_of_bins: int = 10, **kwargs: Any):
        store = self._set_up(datasets, drift_measures, threshold_lower, threshold_upper, threshold_lookup,
                             ignore_upper, ignore_lower, store, kwargs)
        self.number_of_bins = number_of_bins
        self.features = self.dataset1.feature_names if features is None else features
        store.set_default("drift_measures", {})
        super().__init__(steps=[], store=store, parent_pipeline=pipeline, **kwargs)

    @classmethod
    def keyword_settings(cls) -> KeywordSettings:
        """The keywords the pipeline reads for a caller: its own and, through its catch-all, those of the
        pipeline base, less the steps and the parent pipeline it hands the base itself."""
        return keyword_settings([cls], filled=("steps", "parent_pipeline"))

    def _calculation_step(self) -> Step:
        return CalculateDriftMetricsStep(datasets=self.datasets, drift_measures=self.drift_measures,
                                         features=self.features, number_of_bins=self.number_of_bins)

    def _test_step(self, **kwargs: Any) -> Step:
        return TestDriftMeasureIssue(**kwargs)


class IdentifyTargetDriftPipeline(_DriftPipeline):
    """The Target Drift Pipeline"""

    TYPE = "identify-target-drift"
    _MISSING_DATASETS = "An IdentifyTargetDriftPipeline object needs a pair of Dataset objects  from which to read data."

    def __init__(self, pipeline: Pipeline = None, datasets: Sequence[AbstractDataset] = None,
                 drift_measures: List[Callable] = None, threshold_lower: float = 0.5, threshold_upper: float = 1.0,
                 threshold_lookup: Dict[str, Any] = None, ignore_upper: bool = False, ignore_lower: bool = False,
                 store: Store = None, **kwargs: Any):
        # The issue cap is the pipeline's own, as in the feature pipeline; the other extra keywords are
        # the measures'.
        limit = {key: kwargs.pop(key) for key in ("issue_storage_limit",) if key in kwargs}
        store = self._set_up(datasets, drift_measures, threshold_lower, threshold_upper, threshold_lookup,
                             ignore_upper, ignore_lower, store, kwargs)
        store.set_default("drift_measures", {})
        super().__init__(steps=[], store=store, parent_pipeline=pipeline, **limit)

    @classmethod
    def keyword_settings(cls, drift_measures: Sequence[Callable] = ()) -> KeywordSettings:
        """The keywords the pipeline reads for a caller: its own, the issue cap it takes out of its
        catch-all for the pipeline base, and the rest, which go to each of the `drift_measures` through
        the histogram handler, less the samples and bins the calculation step hands a measure itself."""
        return keyword_settings([cls.__init__, default_histogram_handler],
                                filled=("expected_dist", "new_dist", "is_categorical", "breakpoints"),
                                taken=("issue_storage_limit",), measures=drift_measures)

    def _calculation_step(self) -> Step:
        return CalculateTargetDriftMetricsStep(datasets=self.datasets, drift_measures=self.drift_measures,
                                               **self.kwargs)

    def _test_step(self, **kwargs: Any) -> Step:
        return TestTargetDriftMeasureIssue(**kwargs)
