"""The feature and target drift scan operations of a snapshot.

Each is a method of `vorq.snapshots.Snapshot` (its first argument is the snapshot) and is filled from
the configuration section named after it. Before their scan record is open, every drift scan refuses
a snapshot without dataset or comparison dataset, thresholds that are no map, name no drift measure or
one that drift_measures leaves out, hold no (lower, upper) pair of numbers or a reversed one, drift
measures of a name no measure has, and a further keyword that is none a user may set (one the scan or
its pipeline fills itself, or one that nothing reads); the feature scans a feature list that is text or
empty or names features the data lacks; the scans that bin or split the features, text in the
continuous role; and the root-cause drift scans a NaN bound of a tested side, a comparison dataset
without some of the dataset's columns and features to split on that name no feature. Everything else is
checked once it is open.
"""
from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

from sklearn.preprocessing import LabelEncoder

from vorq._scans.extra_keywords import require_known_keywords
from vorq._scans.feature_lists import require_listed_features, require_measured_features, require_search_features
from vorq._scans.frame import (
    ScanResult,
    ScanSnapshot,
    chosen_features,
    chosen_measures,
    require_comparison_columns,
    require_computed_thresholds,
    require_comparison_dataset,
    require_dataset,
    require_known_names,
    require_known_thresholds,
    require_threshold_bounds,
    run_scan,
)
from vorq.config import use_config_for_missing_args
from vorq.db.models.scan import ScanType_
from vorq.drift_measures import DRIFT_MEASURES
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline

from vorq.pipelines import (
    IdentifyFeatureDriftIssuesRCA,
    IdentifyFeatureDriftPipeline,
    IdentifyTargetDriftIssuesRCA,
    IdentifyTargetDriftPipeline,
)
from vorq.datasets.continuous_text import require_no_text_in_continuous

__all__ = ["scan_drift_metrics", "scan_drift_metrics_rca", "scan_target_drift_metrics", "scan_target_drift_metrics_rca"]

Thresholds = Dict[str, Tuple[float, float]]


def _require_names(thresholds: Optional[Thresholds], drift_measures: Optional[List[str]]) -> None:
    require_known_thresholds(thresholds, DRIFT_MEASURES, "drift measure")
    require_known_names(drift_measures, DRIFT_MEASURES, "drift_measures", "measure", "drift measure",
                        "@vorq.drift_measure")
    require_computed_thresholds(thresholds, drift_measures, "drift_measures", "drift measure")


def _require_rca_inputs(snapshot: ScanSnapshot, thresholds: Optional[Thresholds], drift_measures: Optional[List[str]],
                        ignore_lower: bool, ignore_upper: bool) -> None:
    require_dataset(snapshot)
    _require_names(thresholds, drift_measures)
    require_threshold_bounds(thresholds, ignore_lower, ignore_upper)
    require_comparison_dataset(snapshot)
    require_comparison_columns(snapshot)
    # Whichever columns are scored, the trees split on every feature of the dataset.
    require_no_text_in_continuous(snapshot.dataset, snapshot.comparison_dataset)


def _chosen(drift_measures: Optional[List[str]]) -> List[Any]:
    return chosen_measures(DRIFT_MEASURES, drift_measures, "No appplicable drift measures available.")


# The interval of every drift measure that the scan's thresholds do not name.
_DRIFT_THRESHOLD_LOWER = 0.0
_DRIFT_THRESHOLD_UPPER = 0.2


@use_config_for_missing_args
def scan_drift_metrics(
    self: ScanSnapshot,
    thresholds: Optional[Thresholds] = None,
    drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    features: Optional[List[str]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    **kwargs: Any,
) -> ScanResult:
    """Measure how far each feature's distribution moved between the dataset and the comparison dataset.

    Needs a snapshot with a comparison dataset. Each feature is measured with each drift measure on
    the two samples' full rows and tested against the measure's interval (by default (0.0, 0.2), the
    upper bound only; for the Kolmogorov-Smirnov p-value (0.05, 1.0), the lower bound only).

    Parameters
    ----------
    {drift_thresholds}
    {drift_measures}
    {ignore_thresholds}
    {features}
    {issue_storage_limit}
    number_of_bins : int, optional
        The bins of a continuous feature for the binned measures.

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_drift_metrics(drift_measures=["psi"])
    """
    require_dataset(self)
    _require_names(thresholds, drift_measures)
    require_comparison_dataset(self)
    require_measured_features(self.dataset, self.comparison_dataset, features, chosen_features(self, None))
    require_no_text_in_continuous(self.dataset, self.comparison_dataset, names=chosen_features(self, features))
    settings = _plain_settings(self, _chosen(drift_measures), thresholds, ignore_lower_threshold,
                               ignore_upper_threshold, issue_storage_limit)
    settings["features"] = chosen_features(self, features)
    require_known_keywords(kwargs, scan_drift_metrics, IdentifyFeatureDriftPipeline.keyword_settings(), settings)

    def make_pipeline() -> Pipeline:
        return IdentifyFeatureDriftPipeline(**settings, **kwargs)

    return run_scan(self, ScanType_.DRIFT_METRICS, make_pipeline, "scan_drift_metrics")


@use_config_for_missing_args
def scan_target_drift_metrics(
    self: ScanSnapshot,
    thresholds: Thresholds,
    drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    **kwargs: Any,
) -> ScanResult:
    """Measure how far the target's distribution moved between the dataset and the comparison dataset.

    Parameters
    ----------
    {required_drift_thresholds}
    {drift_measures}
    {ignore_thresholds}
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_target_drift_metrics(thresholds={"psi": (0.0, 0.2)})
    """
    require_dataset(self)
    _require_names(thresholds, drift_measures)
    require_comparison_dataset(self)
    measures = _chosen(drift_measures)
    settings = _plain_settings(self, measures, thresholds, ignore_lower_threshold, ignore_upper_threshold,
                               issue_storage_limit)
    require_known_keywords(kwargs, scan_target_drift_metrics, IdentifyTargetDriftPipeline.keyword_settings(measures),
                           settings)

    def make_pipeline() -> Pipeline:
        return IdentifyTargetDriftPipeline(**settings, **kwargs)

    return run_scan(self, ScanType_.DRIFT_METRICS, make_pipeline, "scan_target_drift_metrics")


@use_config_for_missing_args
def scan_drift_metrics_rca(
    self: ScanSnapshot,
    thresholds: Optional[Thresholds] = None,
    drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    features: Optional[List[str]] = None,
    minimum_segment_size: Optional[int] = None,
    find_most_granular: bool = False,
    encoders: Optional[Dict[str, LabelEncoder]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    **kwargs: Any,
) -> ScanResult:
    """Find the segments where a feature's distribution moved between the dataset and the comparison dataset.

    For each feature and drift measure a tree splits both samples by the same rules and reports
    the segments whose drift leaves the interval.

    Parameters
    ----------
    {drift_thresholds}
    {drift_measures}
    {ignore_thresholds}
    {features}
    {tree_arguments}
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_drift_metrics_rca(drift_measures=["psi"],
    ...     features=["income"])
    """
    _require_rca_inputs(self, thresholds, drift_measures, ignore_lower_threshold, ignore_upper_threshold)
    require_listed_features(self.dataset, features)
    measures = _chosen(drift_measures)
    settings = _rca_settings(self, measures, thresholds, ignore_lower_threshold, ignore_upper_threshold,
                             minimum_segment_size, find_most_granular, encoders, issue_storage_limit)
    settings["features"] = chosen_features(self, features)
    require_known_keywords(kwargs, scan_drift_metrics_rca, IdentifyFeatureDriftIssuesRCA.keyword_settings(measures),
                           settings)
    require_search_features(self.dataset, kwargs.get("split_on_features"), "split_on_features")

    def make_pipeline() -> Pipeline:
        return IdentifyFeatureDriftIssuesRCA(**settings, **kwargs)

    return run_scan(self, ScanType_.DRIFT_METRICS_RCA, make_pipeline, "scan_drift_metrics_rca")


@use_config_for_missing_args
def scan_target_drift_metrics_rca(
    self: ScanSnapshot,
    thresholds: Optional[Thresholds] = None,
    drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    minimum_segment_size: Optional[int] = None,
    find_most_granular: bool = False,
    encoders: Optional[Dict[str, LabelEncoder]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Find the segments where the target's distribution moved between the dataset and the comparison dataset.

    Parameters
    ----------
    {drift_thresholds}
    {drift_measures}
    {ignore_thresholds}
    {tree_arguments}
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_target_drift_metrics_rca(drift_measures=["psi"])
    """
    _require_rca_inputs(self, thresholds, drift_measures, ignore_lower_threshold, ignore_upper_threshold)
    measures = _chosen(drift_measures)

    settings = _rca_settings(self, measures, thresholds, ignore_lower_threshold, ignore_upper_threshold,
                             minimum_segment_size, find_most_granular, encoders, issue_storage_limit)

    def make_pipeline() -> Pipeline:
        return IdentifyTargetDriftIssuesRCA(**settings)

    return run_scan(self, ScanType_.DRIFT_METRICS_RCA, make_pipeline, "scan_target_drift_metrics_rca")


def _plain_settings(self: ScanSnapshot, measures: List[str], thresholds: Optional[Thresholds],
                    ignore_lower_threshold: bool, ignore_upper_threshold: bool,
                    issue_storage_limit: int) -> Dict[str, Any]:
    """The settings both plain drift pipelines take from their scan."""
    return dict(
        datasets=[self.dataset, self.comparison_dataset],
        drift_measures=measures,
        ignore_lower=ignore_lower_threshold,
        ignore_upper=ignore_upper_threshold,
        threshold_lower=_DRIFT_THRESHOLD_LOWER,
        threshold_upper=_DRIFT_THRESHOLD_UPPER,
        threshold_lookup=thresholds,
        issue_storage_limit=issue_storage_limit,
    )


def _rca_settings(self: ScanSnapshot, measures: List[str], thresholds: Optional[Thresholds],
                  ignore_lower_threshold: bool, ignore_upper_threshold: bool, minimum_segment_size: Optional[int],
                  find_most_granular: bool, encoders: Optional[Dict[str, LabelEncoder]],
                  issue_storage_limit: int) -> Dict[str, Any]:
    """The settings both root-cause drift pipelines take from their scan."""
    return dict(
        base_dataset=self.dataset,
        comparison_dataset=self.comparison_dataset,
        drift_measures=measures,
        ignore_lower_threshold=ignore_lower_threshold,
        ignore_upper_threshold=ignore_upper_threshold,
        threshold_lower=_DRIFT_THRESHOLD_LOWER,
        threshold_upper=_DRIFT_THRESHOLD_UPPER,
        threshold_lookup=thresholds,
        min_segment_size=minimum_segment_size,
        find_most_granular=find_most_granular,
        encoders=encoders,
        issue_storage_limit=issue_storage_limit,
    )
