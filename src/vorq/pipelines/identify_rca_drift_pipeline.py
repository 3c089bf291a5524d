"""Root-cause drift pipelines: where in the data the drift of a feature or of the target concentrates.

For every scored column (each feature, or the target), drift measure and searched side of the measure's
threshold interval, a step grows one drift segment tree over the base and the comparison rows and
records the tree's segments, the issues of its critical segments and one aggregate issue per measure
and side. The trees grow on the scan's threads, each whole on one, and are recorded in the order of one
thread (`vorq.pipelines._root_cause.planned_trees`).
"""
from __future__ import annotations

import logging
from functools import partial
from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, TypeVar

import numpy as np
import pandas as pd

import vorq.algorithms as algorithms
from vorq.algorithms.drift_decision_tree import SplitCodes
from vorq.calculation_handlers import default_histogram_handler
from vorq.datasets import AbstractDataset, DataBackend
from vorq.drift_measures import DriftMeasure, jensen_shannon, kolmogorov_smirnov, psi
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate
# The root-cause trees bin a continuous column on the same edges as the drift scans.
from vorq.pipelines._drift_columns import calculate_breakpoints
from vorq.pipelines._shared.feature_kinds import feature_kinds
from vorq.pipelines._shared.keyword_settings import KeywordSettings, keyword_settings
from vorq.pipelines._shared.log_text import plain_value
from vorq._trees.tree_rules import DEFAULT_SEGMENT_SHARE
from vorq.pipelines._root_cause.planned_trees import TreePlan, failed_plan, record_in_order, tree_workers
from vorq.pipelines._root_cause.segments import Side, record_grown_tree, root_cause_store, threshold_sides
from vorq.pipelines._shared.thresholds import drift_test
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.store import Store

__all__ = [
    "IdentifyFeatureDriftIssuesRCA",
    "IdentifyTargetDriftIssuesRCA",
    "RCAFeatureDriftSegmentsStep",
    "RCATargetDriftSegmentsStep",
    "calculate_breakpoints",
    "measure_search",
]

S = TypeVar("S")
DriftMeasures = List[Callable[[S, S], DriftMeasure]]
Lookup = Optional[Mapping[str, Tuple[float, float]]]

_BOTH_IGNORED = "Both thresholds cannot be ignored."
# The measures the drift trees score in the core's sweeps; any other is a user's, run in Python.
_CORE_SCORED = (psi, jensen_shannon, kolmogorov_smirnov)
# The trees grow on at most this many threads: a node's scoring lets go of the interpreter lock in the
# core, but about half of a tree's time is Python work that holds it, and past two threads the trees
# wait on it more than their compiled work gains.
_MAX_TREE_WORKERS = 2


def measure_search(name: str, lookup: Lookup, default: Sequence[float], ignore_lower: Any,
                   ignore_upper: Any) -> Tuple[Sequence[float], List[Side]]:
    """The interval of a drift measure and the sides its trees search, by the rule of the plain drift
    test (`drift_test`): a p-value measure is searched on its lower side, on both only when neither
    flag is set."""
    interval, lower_ignored, upper_ignored = drift_test(name, lookup, default, ignore_lower, ignore_upper)
    return interval, threshold_sides(lower_ignored, upper_ignored)


class _DriftSegmentsStep(Step):
    """What the feature and the target drift segments steps share: the settings, the searches per
    measure and side, and the trees."""

    _PREFIX = ""

    def __init__(self, base_dataset: AbstractDataset, comparison_dataset: AbstractDataset,
                 min_segment_size: Optional[int] = None, max_tree_depth: int = 5, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, threshold_lookup: Lookup = None, ignore_upper: Any = False,
                 ignore_lower: Any = False, encoders: Optional[Dict[str, Any]] = None,
                 drift_measures_list: Optional[DriftMeasures] = None, find_most_granular: bool = False,
                 **kwargs: Any):
        if base_dataset is None or comparison_dataset is None:
            raise ValueError("A " + type(self).__name__ + " object needs base and comparison dataset object to read "
                             "data from.")
        if ignore_upper and ignore_lower:
            raise ValueError(_BOTH_IGNORED)
        self.base_dataset = base_dataset
        self.comparison_dataset = comparison_dataset
        self.threshold_interval = (threshold_lower, threshold_upper)
        self.group_threshold = min_segment_size
        self.max_tree_depth = max_tree_depth
        self.threshold_lookup = threshold_lookup
        self.ignore_lower = ignore_lower
        self.ignore_upper = ignore_upper
        self.encoders = encoders
        self.kwargs = kwargs
        self.measures_list = drift_measures_list
        self.find_most_granular = find_most_granular
        # The frames the trees of one run grow on, and the split codes they share; made at its first tree.
        self._tables: Optional[Tuple[pd.DataFrame, pd.DataFrame, SplitCodes]] = None

    def _search(self, log: logging.Logger, pipeline: Pipeline, columns: Iterable[Tuple[Any, str]],
                features: Dict[str, int], aggregates: Dict[Tuple[str, str], IssueAggregate],
                uncomputed: UncomputedMeasures) -> None:
        """Every tree of the scored `columns` (name, the log line before its trees), grown
        on the step's threads and recorded in order."""
        self._tables = None  # the datasets are read afresh by every run
        workers = 1
        if self.base_dataset.data_backend == DataBackend.PANDAS:
            workers = tree_workers([logging.getLogger(algorithms.VorqDriftDecisionTreePandas.__name__)],
                                   all(measure in _CORE_SCORED for measure in self.measures_list or []),
                                   _MAX_TREE_WORKERS)
        record_in_order(self._plans(columns), workers, log,
                        partial(self._record, pipeline, features, aggregates, uncomputed))

    def _plans(self, columns: Iterable[Tuple[Any, str]]) -> Iterator[TreePlan]:
        """The step's trees in the order their findings are recorded, per scored column, measure and
        searched side, each with the log lines that come before it; the last one carries the failure
        of making a tree's arguments, if any, after the log lines that came before it."""
        messages: List[str] = []
        try:
            for name, heading in columns:
                messages.append(heading)
                breakpoints = None
                if not self._is_categorical(name):
                    breakpoints = calculate_breakpoints(base_dataset=self.base_dataset,
                                                        comparison_dataset=self.comparison_dataset, name=name)
                    messages.append("Calculated breakpoints for " + str(name))
                for measure in self.measures_list:  # type: ignore[union-attr]
                    messages.append("Measure = " + measure.__name__)
                    interval, measure_sides = measure_search(measure.__name__, self.threshold_lookup,
                                                             self.threshold_interval, self.ignore_lower,
                                                             self.ignore_upper)
                    for side in measure_sides:
                        config: Dict[str, Any] = {
                            "score_feature": name,
                            "threshold": interval[side.index],
                            "min_samples": self.group_threshold,
                            "measure": measure,
                            "maximize": side.maximize,
                            "find_most_granular": self.find_most_granular,
                            "breakpoints": breakpoints,
                            "is_categorical": self._is_categorical(name),
                            "max_tree_depth": self.max_tree_depth,
                        }
                        if self.encoders is not None:
                            config["encoders"] = self.encoders
                        messages.append("Searching for segments " + side.word + " the threshold "
                                        + str(plain_value(config["threshold"])))
                        # Made here, in the order of the plans, so that the first tree makes the tables
                        # the others share; grown where the plans are handed out.
                        tree = self._tree(config)
                        yield TreePlan(messages, (name, measure, interval, side), partial(_grown, tree))
                        messages = []
        except Exception as error:  # noqa: BLE001 - raised by the step in its place, after the lines before it
            yield failed_plan(messages, error)

    def _record(self, pipeline: Pipeline, features: Dict[str, int], aggregates: Dict[Tuple[str, str], IssueAggregate],
                uncomputed: UncomputedMeasures, plan: TreePlan, grown: Callable[[], Any]) -> None:
        """Record the segments and issues of a plan's tree, on the aggregate of its measure and side."""
        name, measure, interval, side = plan.record
        issue_name = self._PREFIX + "_" + side.suffix
        # One aggregate per measure and side, so that each side counts its own issues as found.
        key = (measure.__name__, side.suffix)
        aggregate = aggregates.get(key)
        if aggregate is None:
            aggregate = aggregates[key] = IssueAggregate(name=issue_name, measure=measure)
            aggregate.threshold = interval  # a (lower, upper) pair
            pipeline.add_aggregate_issue(aggregate)
        self._note_feature(aggregate, name)
        record_grown_tree(grown(), pipeline, features, aggregate, issue_name, interval, feature=name, measure=measure,
                          uncomputed=uncomputed)

    def _is_categorical(self, name: str) -> bool:
        raise NotImplementedError

    def _note_feature(self, aggregate: IssueAggregate, name: str) -> None:
        """What the step records on the aggregate before the tree's findings."""

    def _frames(self) -> Tuple[pd.DataFrame, pd.DataFrame]:
        return tuple(pd.DataFrame(dataset.features, columns=list(dataset.feature_names))
                     for dataset in (self.base_dataset, self.comparison_dataset))

    def _tree(self, config: Dict[str, Any]) -> Any:
        base = self.base_dataset
        if base.data_backend != DataBackend.PANDAS:
            return algorithms.VorqDriftDecisionTreeDataset(base_dataset=base,
                                                           comparison_dataset=self.comparison_dataset,
                                                           **config, **self.kwargs)
        continuous, categorical = feature_kinds(base)
        config["continuous"] = continuous
        config["categorical"] = [name for name in base.feature_names if name in categorical]
        if self._tables is None:
            x, y = self._frames()
            self._tables = (x, y, SplitCodes(x, y))
        x, y, codes = self._tables
        return algorithms.VorqDriftDecisionTreePandas(x=x, y=y, split_codes=codes, **config, **self.kwargs)


def _grown(tree: Any) -> Any:
    tree.build_decision_tree()
    return tree


class RCAFeatureDriftSegmentsStep(_DriftSegmentsStep):
    """Grows the drift segment trees of every feature to scan."""

    _PREFIX = "feature_drift_RCA"

    def __init__(self, base_dataset: AbstractDataset, comparison_dataset: AbstractDataset,
                 min_segment_size: Optional[int] = None, max_tree_depth: int = 5, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, threshold_lookup: Lookup = None, ignore_upper: Any = False,
                 ignore_lower: Any = False, encoders: Optional[Dict[str, Any]] = None,
                 drift_measures_list: Optional[DriftMeasures] = None, features: Optional[List[str]] = None,
                 find_most_granular: bool = False, **kwargs: Any):
        super().__init__(base_dataset=base_dataset, comparison_dataset=comparison_dataset,
                         min_segment_size=min_segment_size, max_tree_depth=max_tree_depth,
                         threshold_lower=threshold_lower, threshold_upper=threshold_upper,
                         threshold_lookup=threshold_lookup, ignore_upper=ignore_upper, ignore_lower=ignore_lower,
                         encoders=encoders, drift_measures_list=drift_measures_list,
                         find_most_granular=find_most_granular, **kwargs)
        self.features = list(base_dataset.feature_names) if features is None else features

    def execute(self, log: logging.Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        pipeline.add_tag("RCADriftSegmentsStep - find measures below or below a threshold")
        columns = [(feature, "RCA drift scan for feature " + str(feature)) for feature in self.features]
        self._search(log, pipeline, columns, {}, {}, UncomputedMeasures(log))

    def _is_categorical(self, name: str) -> bool:
        return name in feature_kinds(self.base_dataset)[1]


class RCATargetDriftSegmentsStep(_DriftSegmentsStep):
    """Grows the drift segment trees of the target."""

    _PREFIX = "target_drift_RCA"

    def execute(self, log: logging.Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        pipeline.add_tag("RCATargetDriftSegmentsStep - segments with target drift above/below a threshold.")
        self._search(log, pipeline, [(self.base_dataset.target_name, "RCA target drift scan.")], {}, {},
                     UncomputedMeasures(log))

    def _is_categorical(self, name: str) -> bool:
        return bool(self.base_dataset.target_categorical)

    def _note_feature(self, aggregate: IssueAggregate, name: str) -> None:
        aggregate.features.add(name)

    def _frames(self) -> Tuple[pd.DataFrame, pd.DataFrame]:
        frames = []
        for dataset in (self.base_dataset, self.comparison_dataset):
            frame = pd.DataFrame(dataset.features, columns=list(dataset.feature_names))
            frame[dataset.target_name] = np.asarray(dataset.target)
            frames.append(frame)
        return frames[0], frames[1]


# What a caller of the feature drift pipeline never sets: the step's flags and measures, which the
# pipeline hands over under the step's names; each tree's rows, score column, measure, side, threshold,
# smallest segment, roles and codes, which the step fills; the disjoint masks the drift trees always
# keep; and the two samples the tree hands a measure.
_FILLED_FOR_THE_TREES = (
    "ignore_upper", "ignore_lower", "drift_measures_list", "x", "y", "split_codes", "score_feature", "measure",
    "maximize", "threshold", "min_samples", "breakpoints", "is_categorical", "continuous", "categorical",
    "disjoint_mask", "expected_dist", "new_dist",
)


class IdentifyFeatureDriftIssuesRCA(Pipeline):
    TYPE = "identify-feature-drift"

    def __init__(self, pipeline: Optional[Pipeline] = None, store: Optional[Store] = None,
                 base_dataset: Optional[AbstractDataset] = None,
                 comparison_dataset: Optional[AbstractDataset] = None, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, ignore_lower_threshold: bool = False,
                 ignore_upper_threshold: bool = True, threshold_lookup: Lookup = None,
                 min_segment_size: Optional[int] = None, drift_measures: Optional[DriftMeasures] = None,
                 features: Optional[List[str]] = None, encoders: Optional[Dict[str, Any]] = None,
                 find_most_granular: bool = False, **kwargs: Any):
        if min_segment_size is None:
            min_segment_size = np.ceil(DEFAULT_SEGMENT_SHARE * base_dataset.number_of_samples)  # type: ignore
        self.min_segment_size = min_segment_size
        # The issue cap belongs to the pipeline; every other further setting goes to the trees.
        base_settings = {key: kwargs.pop(key) for key in ("issue_storage_limit",) if key in kwargs}
        step = RCAFeatureDriftSegmentsStep(
            # The step refuses a missing dataset with its own message.
            base_dataset=base_dataset, comparison_dataset=comparison_dataset, min_segment_size=self.min_segment_size,  # type: ignore[arg-type]
            threshold_lower=threshold_lower, threshold_upper=threshold_upper, threshold_lookup=threshold_lookup,
            ignore_upper=ignore_upper_threshold, ignore_lower=ignore_lower_threshold, encoders=encoders,
            drift_measures_list=drift_measures, features=features, find_most_granular=find_most_granular, **kwargs)
        super().__init__(steps=[step], store=root_cause_store(store, pipeline), parent_pipeline=pipeline,
                         **base_settings)

    @classmethod
    def keyword_settings(cls, drift_measures: Sequence[Callable] = ()) -> KeywordSettings:
        """The keywords the pipeline reads for a caller: its own, the issue cap it takes out of its
        catch-all for the pipeline base, and the rest, which go through the step to every tree and, through
        the histogram handler, to each of the `drift_measures`; less what is filled on the way."""
        return keyword_settings([cls.__init__, RCAFeatureDriftSegmentsStep, algorithms.VorqDriftDecisionTreePandas,
                                 algorithms.VorqDriftDecisionTreeDataset, default_histogram_handler],
                                filled=_FILLED_FOR_THE_TREES, taken=("issue_storage_limit",), measures=drift_measures)


class IdentifyTargetDriftIssuesRCA(Pipeline):
    TYPE = "identify-target-drift"

    def __init__(self, pipeline: Optional[Pipeline] = None, store: Optional[Store] = None,
                 base_dataset: Optional[AbstractDataset] = None,
                 comparison_dataset: Optional[AbstractDataset] = None, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, ignore_lower_threshold: bool = False,
                 ignore_upper_threshold: bool = True, threshold_lookup: Lookup = None,
                 min_segment_size: Optional[int] = None, drift_measures: Optional[DriftMeasures] = None,
                 encoders: Optional[Dict[str, Any]] = None, find_most_granular: bool = False, **kwargs: Any):
        if min_segment_size is None:
            min_segment_size = np.ceil(DEFAULT_SEGMENT_SHARE * len(base_dataset.features))  # type: ignore
        self.min_segment_size = min_segment_size
        step = RCATargetDriftSegmentsStep(
            # The step refuses a missing dataset with its own message.
            base_dataset=base_dataset, comparison_dataset=comparison_dataset, min_segment_size=self.min_segment_size,  # type: ignore[arg-type]
            threshold_lower=threshold_lower, threshold_upper=threshold_upper, threshold_lookup=threshold_lookup,
            ignore_upper=ignore_upper_threshold, ignore_lower=ignore_lower_threshold, encoders=encoders,
            drift_measures_list=drift_measures, find_most_granular=find_most_granular, **kwargs)
        super().__init__(steps=[step], store=root_cause_store(store, pipeline), parent_pipeline=pipeline, **kwargs)
