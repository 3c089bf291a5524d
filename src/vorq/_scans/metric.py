"""The accuracy and bias metric scan operations of a snapshot.

Each is a method of `vorq.snapshots.Snapshot` (its first argument is the snapshot) and is filled from
the configuration section named after it. The metric scans check the snapshot before anything is
stored.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Tuple

from sklearn.preprocessing import LabelEncoder

from vorq._scans.feature_lists import require_search_features
from vorq._scans.fit_inputs import require_model_inputs, require_training_labels, will_fit
from vorq._scans.frame import (
    ScanResult,
    ScanSnapshot,
    LABELS_OF_BIAS_PARAMS,
    require_bias_dataset,
    require_bias_inputs,
    require_computed_thresholds,
    require_dataset,
    require_fitted_model,
    require_known_names,
    require_known_thresholds,
    require_model_or_predictions,
    require_outcome_labels,
    require_some_names,
    require_threshold_bounds,
    run_scan,
)
from vorq.biasparams import BiasParams
from vorq.config import use_config_for_missing_args
from vorq.db.models.scan import ScanType_
from vorq.metrics import ACCURACY_METRICS, BIAS_METRICS
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline
from vorq.pipelines import (
    AccuracyMetricsScanPipeline,
    BiasMetricsScanPipeline,
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyBiasMetricIssuesRCA,
)
from vorq.datasets.continuous_text import require_no_text_in_continuous
from vorq.pipelines._shared.class_predictions import require_class_predictions

__all__ = ["scan_accuracy_metrics", "scan_accuracy_metrics_rca", "scan_bias_metrics", "scan_bias_metrics_rca"]

_RCA_LACKING = "has no predictions"

Thresholds = Dict[str, Tuple[float, float]]


def _require_metric_filter(metric_filter: Optional[List[str]], registry: List[Callable], kind: str,
                           registrar: str) -> None:
    """Every name of `metric_filter` must be a metric the scan computes; an empty filter would compute none."""
    require_known_names(metric_filter, registry, "metric_filter", "metric", kind,
                        registrar + " over @vorq.custom_metric")
    require_some_names(metric_filter, "metric_filter", kind)


# The built-in metrics that count no outcome label: a scan of these alone runs whatever the labels.
_LABEL_FREE_METRICS = frozenset({"accuracy", "individual_fairness"})


def _reads_outcome_labels(metric_filter: Optional[List[str]]) -> bool:
    return metric_filter is None or any(name not in _LABEL_FREE_METRICS for name in metric_filter)


def _require_accuracy_labels(snapshot: ScanSnapshot, metric_filter: Optional[List[str]], positive: Any,
                             negative: Any, arguments: str) -> None:
    """The labels the accuracy scan counts with must occur in the target when its metrics count them;
    they are the snapshot's bias parameters', else the scan's `arguments`."""
    if not _reads_outcome_labels(metric_filter):
        return
    params = _outcome_bias_params(snapshot, positive, negative)
    remedy = LABELS_OF_BIAS_PARAMS if snapshot.bias_params is not None else "pass " + arguments + " as the target holds them"
    require_outcome_labels(snapshot.dataset, params.positive_outcome_label, params.negative_outcome_label, remedy)


def _outcome_bias_params(snapshot: ScanSnapshot, positive: Any, negative: Any) -> BiasParams:
    """The snapshot's bias parameters; without its own, the snapshot is scanned with just the outcome
    labels, and keeps none."""
    if snapshot.bias_params is not None:
        return snapshot.bias_params
    # Parameters of the outcome labels alone: the record's one use without a protected attribute.
    return BiasParams(protected=None, privileged=None, unprivileged=None,  # type: ignore[arg-type]
                      positive_outcome_label=positive, negative_outcome_label=negative)


def _require_model_or_prediction_inputs(snapshot: ScanSnapshot, model_predicts: bool) -> None:
    """Refuse inputs on which the scan's predictions would fail or measure nothing: where the model
    predicts (`model_predicts`; fitted on the training rows first when it holds no fitted estimator),
    the rows and columns it reads; else the dataset's precomputed predictions, which must be classes of
    the target and are known before anything is stored. The model's own predictions are checked as
    soon as it has made them."""
    dataset = snapshot.dataset
    if not model_predicts:
        if dataset.has_predictions:
            require_class_predictions(dataset.prediction_validation, dataset.target, dataset.target_name,
                                      "The precomputed predictions '" + str(dataset.prediction_name) + "'")
        return
    fits = will_fit(snapshot.model, dataset)
    if fits:
        require_training_labels(dataset)
    require_model_inputs(dataset, snapshot.model, fits)


@use_config_for_missing_args
def scan_accuracy_metrics(
    self: ScanSnapshot,
    thresholds: Thresholds,
    ignore_lower_threshold: bool = False,
    ignore_upper_threshold: bool = True,
    metric_filter: Optional[List[str]] = None,
    positive_outcome_label: int = 1,
    negative_outcome_label: int = 0,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Test the model's accuracy metrics on the validation rows against their intervals.

    The snapshot's model (fitted on the training rows first, if it is not yet) or the dataset's
    predictions are compared with the target; each metric ("accuracy", "true_pos_rate",
    "true_neg_rate" and those registered with ``@vorq.metrics.accuracy_metric``) is measured on the
    whole validation part and tested against its interval.

    Parameters
    ----------
    {metric_thresholds}
    {ignore_thresholds}
        By default only the lower bound is tested.
    {accuracy_metric_filter}
    positive_outcome_label, negative_outcome_label : default 1 and 0
        The target's positive and negative labels, where the snapshot has no bias parameters.
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})
    """
    require_dataset(self)
    require_model_or_predictions(self, "accuracy")
    require_known_thresholds(thresholds, ACCURACY_METRICS, "accuracy metric")
    _require_metric_filter(metric_filter, ACCURACY_METRICS, "accuracy metric", "@vorq.metrics.accuracy_metric")
    require_computed_thresholds(thresholds, metric_filter, "metric_filter", "accuracy metric")
    _require_accuracy_labels(self, metric_filter, positive_outcome_label, negative_outcome_label,
                             "positive_outcome_label and negative_outcome_label")
    _require_model_or_prediction_inputs(self, self.model is not None and not self.dataset.has_predictions)

    def make_pipeline() -> Pipeline:
        return AccuracyMetricsScanPipeline(
            dataset=self.dataset,
            model=self.model,
            bias_params=_outcome_bias_params(self, positive_outcome_label, negative_outcome_label),
            threshold_lookup=thresholds,
            ignore_lower_threshold=ignore_lower_threshold,
            ignore_upper_threshold=ignore_upper_threshold,
            metric_filter=metric_filter,
            issue_storage_limit=issue_storage_limit,
        )

    return run_scan(self, ScanType_.ACCURACY_METRICS, make_pipeline, "scan_accuracy_metrics")


@use_config_for_missing_args
def scan_bias_metrics(
    self: ScanSnapshot,
    thresholds: Thresholds,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    metric_filter: Optional[List[str]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Test the model's bias metrics between the privileged and the unprivileged group.

    Needs a bias dataset (``vorq.BiasDatasetBuilder``) and the model or the dataset's predictions.
    Each metric ("demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity",
    "individual_fairness" and those registered with ``@vorq.metrics.bias_metric``) is measured on the
    validation rows and tested against its interval.

    Parameters
    ----------
    {metric_thresholds}
    {ignore_thresholds}
        By default only the upper bound is tested.
    {bias_metric_filter}
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_bias_metrics(
    ...     thresholds={"demographic_parity": (0.0, 0.1)})
    """
    require_dataset(self)
    require_bias_dataset(self)
    require_model_or_predictions(self, "bias")
    require_known_thresholds(thresholds, BIAS_METRICS, "bias metric")
    _require_metric_filter(metric_filter, BIAS_METRICS, "bias metric", "@vorq.metrics.bias_metric")
    require_computed_thresholds(thresholds, metric_filter, "metric_filter", "bias metric")
    require_bias_inputs(self, _reads_outcome_labels(metric_filter))
    _require_model_or_prediction_inputs(self, self.model is not None and not self.dataset.has_predictions)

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

    return run_scan(self, ScanType_.BIAS_METRICS, make_pipeline, "scan_bias_metrics")


@use_config_for_missing_args
def scan_accuracy_metrics_rca(
    self: ScanSnapshot,
    thresholds: Optional[Thresholds] = None,
    ignore_lower_threshold: bool = False,
    ignore_upper_threshold: bool = True,
    metric_filter: Optional[List[str]] = None,
    minimum_segment_size: Optional[int] = None,
    positive_outcome_class: int = 1,
    negative_outcome_class: int = 0,
    encoders: Optional[Dict[str, LabelEncoder]] = None,
    find_most_granular: bool = False,
    rca_search_features: Optional[List[str]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Find the segments of the validation rows where an accuracy metric leaves its interval.

    A segment tree splits the rows on the features (rules such as ```age` <= 42.5``) and reports
    every segment whose metric fails its test, so that an issue is named where it concentrates.

    Parameters
    ----------
    {rca_metric_thresholds}
    {ignore_thresholds}
        By default only the lower bound is tested.
    {accuracy_metric_filter}
    {tree_arguments}
    positive_outcome_class, negative_outcome_class : default 1 and 0
        The target's positive and negative labels, where the snapshot has no bias parameters.
    {rca_search_features}
    {issue_storage_limit}

    {returns_and_example}
    >>> # The tree scores the model as it is: the plain scan fits it first.
    >>> _ = snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})
    >>> segments, issues, aggregated_issues = snapshot.scan_accuracy_metrics_rca(
    ...     thresholds={"accuracy": (0.8, 1.0)}, metric_filter=["accuracy"])
    """
    require_dataset(self)
    require_model_or_predictions(self, "accuracy", _RCA_LACKING)
    require_fitted_model(self, "accuracy", "scan_accuracy_metrics")
    require_known_thresholds(thresholds, ACCURACY_METRICS, "accuracy metric")
    require_threshold_bounds(thresholds, ignore_lower_threshold, ignore_upper_threshold)
    _require_metric_filter(metric_filter, ACCURACY_METRICS, "accuracy metric", "@vorq.metrics.accuracy_metric")
    require_computed_thresholds(thresholds, metric_filter, "metric_filter", "accuracy metric")
    _require_accuracy_labels(self, metric_filter, positive_outcome_class, negative_outcome_class,
                             "positive_outcome_class and negative_outcome_class")
    require_search_features(self.dataset, rca_search_features)
    require_no_text_in_continuous(self.dataset, names=rca_search_features)
    _require_model_or_prediction_inputs(self, self.model is not None)

    def make_pipeline() -> Pipeline:
        return IdentifyAccuracyMetricIssuesRCA(
            model=self.model,
            dataset=self.dataset,
            bias_params=_outcome_bias_params(self, positive_outcome_class, negative_outcome_class),
            threshold_lookup=thresholds,
            ignore_lower_threshold=ignore_lower_threshold,
            ignore_upper_threshold=ignore_upper_threshold,
            metric_filter=metric_filter,
            min_segment_size=minimum_segment_size,
            encoders=encoders,
            find_most_granular=find_most_granular,
            split_on_features=rca_search_features,
            issue_storage_limit=issue_storage_limit,
        )

    return run_scan(self, ScanType_.ACCURACY_METRICS_RCA, make_pipeline, "scan_accuracy_metrics_rca")


@use_config_for_missing_args
def scan_bias_metrics_rca(
    self: ScanSnapshot,
    thresholds: Optional[Thresholds] = None,
    ignore_lower_threshold: bool = True,
    ignore_upper_threshold: bool = False,
    metric_filter: Optional[List[str]] = None,
    minimum_segment_size: Optional[int] = None,
    encoders: Optional[Dict[str, LabelEncoder]] = None,
    find_most_granular: bool = False,
    rca_search_features: Optional[List[str]] = None,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Find the segments of the validation rows where a bias metric leaves its interval.

    As `scan_bias_metrics`, measured in every segment of a tree that splits the rows on the features.

    Parameters
    ----------
    {rca_metric_thresholds}
    {ignore_thresholds}
        By default only the upper bound is tested.
    {bias_metric_filter}
    {tree_arguments}
    {rca_search_features}
    {issue_storage_limit}

    {returns_and_example}
    >>> # The tree scores the model as it is: the plain scan fits it first.
    >>> _ = snapshot.scan_bias_metrics(thresholds={"demographic_parity": (0.0, 0.1)})
    >>> segments, issues, aggregated_issues = snapshot.scan_bias_metrics_rca(
    ...     thresholds={"demographic_parity": (0.0, 0.1)}, metric_filter=["demographic_parity"])
    """
    require_dataset(self)
    require_bias_dataset(self)
    require_model_or_predictions(self, "bias", _RCA_LACKING)
    require_fitted_model(self, "bias", "scan_bias_metrics")
    require_known_thresholds(thresholds, BIAS_METRICS, "bias metric")
    require_threshold_bounds(thresholds, ignore_lower_threshold, ignore_upper_threshold)
    _require_metric_filter(metric_filter, BIAS_METRICS, "bias metric", "@vorq.metrics.bias_metric")
    require_computed_thresholds(thresholds, metric_filter, "metric_filter", "bias metric")
    require_bias_inputs(self, _reads_outcome_labels(metric_filter))
    require_search_features(self.dataset, rca_search_features)
    require_no_text_in_continuous(self.dataset, names=rca_search_features)
    _require_model_or_prediction_inputs(self, self.model is not None)

    def make_pipeline() -> Pipeline:
        return IdentifyBiasMetricIssuesRCA(
            model=self.model,
            dataset=self.dataset,
            bias_params=self.bias_params,
            threshold_lookup=thresholds,
            ignore_lower_threshold=ignore_lower_threshold,
            ignore_upper_threshold=ignore_upper_threshold,
            metric_filter=metric_filter,
            min_segment_size=minimum_segment_size,
            encoders=encoders,
            find_most_granular=find_most_granular,
            split_on_features=rca_search_features,
            issue_storage_limit=issue_storage_limit,
        )

    return run_scan(self, ScanType_.BIAS_METRICS_RCA, make_pipeline, "scan_bias_metrics_rca")
