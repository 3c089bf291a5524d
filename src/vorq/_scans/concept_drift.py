"""The concept-drift scan operations of a snapshot: the change of the target's distribution given
each feature between the snapshot's dataset and its comparison dataset, per feature, and where in
the data it concentrates.

Each is a method of `vorq.snapshots.Snapshot` (its first argument is the snapshot) and is filled from
the configuration section named after it. Both check the back end, the two datasets (the comparison
dataset holding every column of the dataset, no text in the continuous role of either), the
thresholds and the names of the measures before anything is stored; the root-cause scan also its
feature list and the further keywords it hands on.
"""
from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence

from vorq._scans.extra_keywords import require_known_keywords
from vorq._scans.feature_lists import require_listed_features, require_search_features
from vorq._scans.frame import (
    ScanResult,
    ScanSnapshot,
    chosen_features,
    chosen_measures,
    require_comparison_columns,
    require_computed_thresholds,
    require_dataset,
    require_known_names,
    require_known_thresholds,
    require_pandas_backend,
    require_threshold_bounds,
    run_scan,
)
from vorq.config import use_config_for_missing_args
from vorq.db.models.scan import ScanType_
from vorq.drift_measures import CONCEPT_DRIFT_MEASURES
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline
from vorq.pipelines import IdentifyConceptDriftIssuesRCA, IdentifyConceptDriftPipeline
from vorq.datasets.continuous_text import require_no_text_in_continuous

__all__ = ["scan_concept_drift_metrics", "scan_concept_drift_metrics_rca"]

Thresholds = Dict[str, Sequence[float]]

# The interval of every measure that the scan's thresholds do not name.
_THRESHOLD_LOWER = 0.0
_THRESHOLD_UPPER = 0.2
_NO_MEASURE = "No appplicable concept drift measures available."


def _require_inputs(snapshot: ScanSnapshot, thresholds: Optional[Thresholds], measures: Optional[List[str]]) -> None:
    if snapshot.dataset is None or snapshot.comparison_dataset is None:
        raise ValueError("Unable to run RCA on concept drift scan on a snapshot  that does not have two datasets")
    require_comparison_columns(snapshot)
    require_known_thresholds(thresholds, CONCEPT_DRIFT_MEASURES, "concept drift measure")
    require_known_names(measures, CONCEPT_DRIFT_MEASURES, "concept_drift_measures", "measure", "concept drift measure",
                        "@vorq.concept_drift_measure")
    require_computed_thresholds(thresholds, measures, "concept_drift_measures", "concept drift measure")
    # The root-cause trees split on every feature, whichever ones they score.
    require_no_text_in_continuous(snapshot.dataset, snapshot.comparison_dataset)


def _require_bins(number_of_bins: int) -> None:
    """A continuous feature is binned into that many bins: without one there is nothing to compare."""
    if not number_of_bins >= 1:
        raise ValueError("number_of_bins must be at least 1, not " + repr(number_of_bins) + ".")


@use_config_for_missing_args
def scan_concept_drift_metrics(
    self: ScanSnapshot,
    thresholds: Thresholds,
    concept_drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    number_of_bins: int = 10,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Measure how far the target's distribution given each feature moved between the two datasets.

    Each feature is binned (a continuous one into ``number_of_bins`` bins); in every bin the target's
    distribution of the dataset is compared with the comparison dataset's, with each concept drift
    measure ("earth_mover_distance", "jensen_shannon_distance", "kl_divergence" and those registered
    with ``@vorq.concept_drift_measure``).

    Parameters
    ----------
    thresholds : dict of str to (float, float)
        The interval (lower, upper) each measure must lie in, by measure name; a measure it does not name
        is tested against (0.0, 0.2).
    concept_drift_measures : list of str, optional
        The measures to use; None uses them all.
    {ignore_thresholds}
    number_of_bins : int, default 10
        The bins of a continuous feature.
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_concept_drift_metrics(
    ...     thresholds={"kl_divergence": (0.0, 0.2)})
    """
    require_dataset(self)
    require_pandas_backend(self, "scan_concept_drift_metrics")
    _require_inputs(self, thresholds, concept_drift_measures)
    _require_bins(number_of_bins)

    def make_pipeline() -> Pipeline:
        return IdentifyConceptDriftPipeline(
            datasets=[self.dataset, self.comparison_dataset],
            concept_drift_measures=chosen_measures(CONCEPT_DRIFT_MEASURES, concept_drift_measures, _NO_MEASURE),
            threshold_lower=_THRESHOLD_LOWER,
            threshold_upper=_THRESHOLD_UPPER,
            threshold_lookup=thresholds,
            ignore_lower=ignore_lower_threshold,
            ignore_upper=ignore_upper_threshold,
            number_of_bins=number_of_bins,
            issue_storage_limit=issue_storage_limit,
        )

    return run_scan(self, ScanType_.CONCEPT_DRIFT_METRICS, make_pipeline, "scan_concept_drift_metrics")


@use_config_for_missing_args
def scan_concept_drift_metrics_rca(
    self: ScanSnapshot,
    thresholds: Optional[Thresholds] = None,
    concept_drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    features: Optional[List[str]] = None,
    minimum_segment_size: Optional[int] = None,
    find_most_granular: bool = False,
    encoders: Optional[Dict[str, Any]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    **kwargs: Any,
) -> ScanResult:
    """Find the segments where the target's distribution given the features moved between the two datasets.

    Parameters
    ----------
    {measure_thresholds}
    concept_drift_measures : list of str, optional
        The measures to use ("earth_mover_distance", "jensen_shannon_distance", "kl_divergence" and those
        registered with ``@vorq.concept_drift_measure``); None uses them all.
    {ignore_thresholds}
    {features}
    {tree_arguments}
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_concept_drift_metrics_rca(
    ...     concept_drift_measures=["kl_divergence"], features=["income"])
    """
    require_dataset(self)
    require_pandas_backend(self, "scan_concept_drift_metrics_rca")
    _require_inputs(self, thresholds, concept_drift_measures)
    require_threshold_bounds(thresholds, ignore_lower_threshold, ignore_upper_threshold)
    require_listed_features(self.dataset, features)
    settings: Dict[str, Any] = dict(
        base_dataset=self.dataset,
        comparison_dataset=self.comparison_dataset,
        features=chosen_features(self, features),
        ignore_lower_threshold=ignore_lower_threshold,
        ignore_upper_threshold=ignore_upper_threshold,
        threshold_lower=_THRESHOLD_LOWER,
        threshold_upper=_THRESHOLD_UPPER,
        threshold_lookup=thresholds,
        min_segment_size=minimum_segment_size,
        find_most_granular=find_most_granular,
        encoders=encoders,
        issue_storage_limit=issue_storage_limit,
    )
    # The measures are chosen once the scan record is open, where finding none is an error of the run.
    require_known_keywords(kwargs, scan_concept_drift_metrics_rca, IdentifyConceptDriftIssuesRCA.keyword_settings(),
                           [*settings, "drift_measures"])
    require_search_features(self.dataset, kwargs.get("split_on_features"), "split_on_features")

    def make_pipeline() -> Pipeline:
        measures = chosen_measures(CONCEPT_DRIFT_MEASURES, concept_drift_measures, _NO_MEASURE)
        return IdentifyConceptDriftIssuesRCA(drift_measures=measures, **settings, **kwargs)

    return run_scan(self, ScanType_.CONCEPT_DRIFT_METRICS_RCA, make_pipeline, "scan_concept_drift_metrics_rca")
