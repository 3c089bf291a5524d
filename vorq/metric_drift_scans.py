"""The accuracy, bias, feature drift and target drift scan operations of a snapshot.

Each is a method of `vorq.snapshots.Snapshot` (its first argument is the snapshot) and is filled from
the configuration section named after it. The metric scans check the snapshot before anything is
stored; the drift scans check nothing before their scan record is open.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple

from vorq.biasparams import BiasParams
from vorq.config import use_config_for_missing_args
from vorq.datasets import BiasDataset
from vorq.db.models.scan import ScanType_
from vorq.drift_measures import DRIFT_MEASURES
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline
from vorq.pipelines import (
    AccuracyMetricsScanPipeline,
    BiasMetricsScanPipeline,
    IdentifyFeatureDriftPipeline,
    IdentifyTargetDriftPipeline,
)

if TYPE_CHECKING:
    from vorq.snapshots import ScanResult

__all__ = ["scan_accuracy_metrics", "scan_bias_metrics", "scan_drift_metrics", "scan_target_drift_metrics"]

Thresholds = Dict[str, Tuple[float, float]]


def _run(snapshot, scan_type: ScanType_, make_pipeline: Callable[[], Pipeline], scan_function: str) -> ScanResult:
    # Taken at the call: the snapshot module binds these operations while it loads.
    from vorq.snapshots import run_scan

    return run_scan(snapshot, scan_type, make_pipeline, scan_function)


def _require_bias_dataset(snapshot) -> None:
    if not isinstance(snapshot.dataset, BiasDataset):
        raise ValueError(
            "The snapshot (class " + str(type(snapshot.dataset)) + ") does  not contain an appropriate dataset for "
            "this scan."
        )


def _require_model_or_predictions(snapshot, kind: str) -> None:
    if snapshot.model is None and not snapshot.dataset.has_predictions:
        raise ValueError(
            "Unable to scan for " + kind + " issues on this snapshot as it has no model and the dataset does not "
            "provide predictions."
        )


@use_config_for_missing_args
def scan_accuracy_metrics(
    self,
    thresholds: Thresholds,
    ignore_lower_threshold: bool = False,
    ignore_upper_threshold: bool = True,
    metric_filter: Optional[List[str]] = None,
    positive_outcome_label: int = 1,
    negative_outcome_label: int = 0,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    _require_model_or_predictions(self, "accuracy")

    def make_pipeline() -> Pipeline:
        # Without bias parameters of its own the snapshot is scanned with just the outcome labels; the
        # snapshot keeps none.
        bias_params = self.bias_params
        if bias_params is None:
            bias_params = BiasParams(protected=None, privileged=None, unprivileged=None,
                                     positive_outcome_label=positive_outcome_label,
                                     negative_outcome_label=negative_outcome_label)
        return AccuracyMetricsScanPipeline(
            dataset=self.dataset,
            model=self.model,
            bias_params=bias_params,
            threshold_lookup=thresholds,
            ignore_lower_threshold=ignore_lower_threshold,
            ignore_upper_threshold=ignore_upper_threshold,
            metric_filter=metric_filter,
            issue_storage_limit=issue_storage_limit,
        )

    return _run(self, ScanType_.ACCURACY_METRICS, make_pipeline, "scan_accuracy_metrics")


@use_config_for_missing_args
def scan_bias_metrics(
    self,
    thresholds: Thresholds,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    metric_filter: Optional[List[str]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    _require_bias_dataset(self)
    _require_model_or_predictions(self, "bias")

    def make_pipeline() -> Pipeline:
        return BiasMetricsScanPipeline(
            dataset=self.dataset,
            bias_params=self.bias_params,
            metric_filter=metric_filter,
            model=self.model,
            threshold_lookup=thresholds,
            ignore_lower_threshold=ignore_lower_threshold,
            ignore_upper_threshold=ignore_upper_threshold,
            issue_storage_limit=issue_storage_limit,
        )

    return _run(self, ScanType_.BIAS_METRICS, make_pipeline, "scan_bias_metrics")


def _chosen_drift_measures(names: Optional[List[str]]) -> List[Callable]:
    """The registered measures named in `names`, in registry order; all of them (the registry itself)
    when no name is given. Fails, once the scan record is open, when no measure remains."""
    if not names:
        return DRIFT_MEASURES
    chosen = [measure for measure in DRIFT_MEASURES if measure.__name__ in names]
    if not chosen:
        raise ValueError("No appplicable drift measures available.")
    return chosen


# The interval of every drift measure that the scan's thresholds do not name.
_DRIFT_THRESHOLD_LOWER = 0.0
_DRIFT_THRESHOLD_UPPER = 0.2


@use_config_for_missing_args
def scan_drift_metrics(
    self,
    thresholds: Optional[Thresholds] = None,
    drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    features: Optional[List[str]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    **kwargs: Any,
) -> ScanResult:
    def make_pipeline() -> Pipeline:
        measures = _chosen_drift_measures(drift_measures)
        chosen_features = features
        if chosen_features is None and len(self.significant_features) > 0:
            chosen_features = self.significant_features
        return IdentifyFeatureDriftPipeline(
            datasets=[self.dataset, self.comparison_dataset],
            drift_measures=measures,
            features=chosen_features,
            ignore_lower=ignore_lower_threshold,
            ignore_upper=ignore_upper_threshold,
            threshold_lower=_DRIFT_THRESHOLD_LOWER,
            threshold_upper=_DRIFT_THRESHOLD_UPPER,
            threshold_lookup=thresholds,
            issue_storage_limit=issue_storage_limit,
            **kwargs,
        )

    return _run(self, ScanType_.DRIFT_METRICS, make_pipeline, "scan_drift_metrics")


@use_config_for_missing_args
def scan_target_drift_metrics(
    self,
    thresholds: Thresholds,
    drift_measures: Optional[List[str]] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    **kwargs: Any,
) -> ScanResult:
    def make_pipeline() -> Pipeline:
        return IdentifyTargetDriftPipeline(
            datasets=[self.dataset, self.comparison_dataset],
            drift_measures=_chosen_drift_measures(drift_measures),
            ignore_lower=ignore_lower_threshold,
            ignore_upper=ignore_upper_threshold,
            threshold_lower=_DRIFT_THRESHOLD_LOWER,
            threshold_upper=_DRIFT_THRESHOLD_UPPER,
            threshold_lookup=thresholds,
            issue_storage_limit=issue_storage_limit,
            **kwargs,
        )

    return _run(self, ScanType_.DRIFT_METRICS, make_pipeline, "scan_target_drift_metrics")
