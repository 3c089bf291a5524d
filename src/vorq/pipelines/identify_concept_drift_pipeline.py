"""The concept-drift scan: for every feature, how far the distribution of the target given each of
the feature's classes moved between a base and a comparison dataset, by every concept-drift measure,
the largest change over the classes tested against its threshold interval on the segment "all"."""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from vorq.datasets import AbstractDataset
from vorq.datasets.utils import calculate_conditional_probs
from vorq.drift_measures import CONCEPT_DRIFT_MEASURES, largest_class_value
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import SegmentBuilder
from vorq.pipelines.identify_drift_pipeline import MeasureThresholdStep
from vorq.pipelines._shared.whole_data_segment import seed_segment_all
from vorq.store import Store

__all__ = [
    "REGISTERED_DRIFT_MEASURES",
    "CalculateConceptDriftMetricsStep",
    "IdentifyConceptDriftPipeline",
    "TestConceptDriftMeasureIssue",
]

# The registry itself, not a copy: measures registered later are used as well.
REGISTERED_DRIFT_MEASURES = CONCEPT_DRIFT_MEASURES


class CalculateConceptDriftMetricsStep(Step):
    """Computes every concept-drift measure of every feature into the store's
    `concept_drift_measure_values` (feature -> measure name -> value)."""

    def __init__(self, datasets: Sequence[AbstractDataset] = None, concept_drift_measures: List[Callable] = None,
                 threshold_on_significance: bool = False, number_of_bins: int = 10, **kwargs: Any) -> None:
        self.datasets = datasets
        self.concept_drift_measures = concept_drift_measures
        self.threshold_on_siginificance = threshold_on_significance
        self.number_of_bins = number_of_bins
        self.kwargs = kwargs

    def execute(self, log: Logger, pipeline: Pipeline) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        assert self.datasets is not None and self.concept_drift_measures is not None  # handed over by the pipeline
        base, comparison = self.datasets[0], self.datasets[1]
        store = pipeline.store
        if seed_segment_all(store):
            store.global_segment_size = base.number_of_samples
        matrices = calculate_conditional_probs(base, comparison, number_of_bins=self.number_of_bins)
        values: Dict[Any, Dict[str, Any]] = {}
        for feature, (base_matrix, comparison_matrix) in matrices.items():
            if base_matrix.shape[1] == 0:
                # Rows with a missing value are left out: a feature without a present value has no class.
                log.warning("Feature " + str(feature) + " has no present value in either dataset: it is left out "
                            "of the concept drift measures")
                continue
            values[feature] = {}
            for measure in self.concept_drift_measures:
                per_class = [measure(base_matrix[:, column], comparison_matrix[:, column])
                             for column in range(base_matrix.shape[1])]
                values[feature][per_class[0].name] = largest_class_value([result.value for result in per_class])
        store.concept_drift_measure_values = values
        log.info("Calculated concept drift measures")


class TestConceptDriftMeasureIssue(MeasureThresholdStep):
    """Tests every stored concept-drift value against its measure's interval."""

    # Not a test case, whatever its name says to test collectors.
    __test__ = False
    _OPENING_LINE = "Identifying concept drift issues."
    _PREFIX = "concept_drift"

    def __init__(self, threshold_interval: Tuple[float, float] = (0.5, 1.0),
                 threshold_lookup: Optional[Dict[str, Any]] = None,
                 concept_drift_measures: List[Callable] = None, ignore_upper_threshold: bool = False,
                 ignore_lower_threshold: bool = False) -> None:
        self.threshold_interval = threshold_interval
        self.threshold_lookup = threshold_lookup if threshold_lookup else {}
        self.concept_drift_measures = concept_drift_measures
        self.ignore_upper_threshold = ignore_upper_threshold
        self.ignore_lower_threshold = ignore_lower_threshold

    def _measures(self) -> List[Callable]:
        assert self.concept_drift_measures is not None  # handed over by the pipeline
        return self.concept_drift_measures

    def _finish_segment(self, builder: SegmentBuilder, label: Any, store: Store) -> SegmentBuilder:
        # Sized by its mask: "all", whose mask lists no rows, is recorded with 0 samples.
        return builder

    def _values(self, log: Logger, store: Store) -> Iterator[Tuple[Optional[str], str, Any]]:
        measure_values = store.concept_drift_measure_values
        for feature in measure_values:
            log.info("Testing concept drift for " + str(feature))
            for name, value in measure_values[feature].items():
                yield feature, name, value


class IdentifyConceptDriftPipeline(Pipeline):
    """The concept-drift scan of a base and a comparison dataset."""

    TYPE = "identify-concept-drift"

    def __init__(self, pipeline: Pipeline = None, datasets: Sequence[AbstractDataset] = None,
                 concept_drift_measures: List[Callable] = None, threshold_lower: float = 0.05,
                 threshold_upper: float = 1.0, threshold_lookup: Dict[str, Any] = None, store: Store = None,
                 number_of_bins: int = 10, ignore_lower: bool = True, ignore_upper: bool = False, **kwargs: Any):
        if not datasets:
            raise ValueError("An IdentifyConceptDriftPipeline object needs a pair of Dataset objects from which to "
                             "read data.")
        if ignore_upper and ignore_lower:
            raise ValueError("Both thresholds cannot be ignored.")
        self.concept_drift_measures = concept_drift_measures if concept_drift_measures else REGISTERED_DRIFT_MEASURES
        self.kwargs = kwargs
        self.number_of_bins = number_of_bins
        steps: List[Union[Pipeline, Step]] = []
        store = store if store else Store()
        self.datasets = datasets
        self.dataset1, self.dataset2 = datasets
        self.threshold_lookup = threshold_lookup
        self.threshold_interval = (threshold_lower, threshold_upper)
        self.ignore_lower = ignore_lower
        self.ignore_upper = ignore_upper
        store.set_default("concept_drift_measures", {})
        super().__init__(steps=steps, store=store, parent_pipeline=pipeline, **kwargs)

    def init_steps(self) -> None:
        if self.steps:
            return
        self.steps = [
            CalculateConceptDriftMetricsStep(datasets=self.datasets, concept_drift_measures=self.concept_drift_measures,
                                             number_of_bins=self.number_of_bins, **self.kwargs),
            TestConceptDriftMeasureIssue(threshold_interval=self.threshold_interval,
                                         threshold_lookup=self.threshold_lookup,
                                         ignore_lower_threshold=self.ignore_lower,
                                         ignore_upper_threshold=self.ignore_upper,
                                         concept_drift_measures=self.concept_drift_measures),
        ]
