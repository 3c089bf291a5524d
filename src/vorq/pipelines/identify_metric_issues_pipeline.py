"""Accuracy and bias metric scans: compute a model's metrics on the validation rows of a dataset and
report every metric whose value leaves its threshold interval as an issue of the segment "all"."""
from __future__ import annotations

import uuid
from logging import Logger
from typing import Any, Callable, Dict, List, Mapping, Optional, Tuple

import pandas as pd

from vorq.biasparams import BiasParams
from vorq.calculation_handlers import get_calculation_handler
from vorq.metrics import ACCURACY_METRICS, BIAS_METRICS, metric_diff
from vorq.model import BaseModel
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate, IssueBuilder, SegmentBuilder
from vorq.pipelines._shared.class_predictions import require_model_classes
from vorq.pipelines._shared.feature_kinds import dates_named_on_failure, text_named_on_failure
from vorq.pipelines._shared.log_text import plain_value
from vorq.pipelines.steps import FitModelStep
from vorq.pipelines._shared.model_fitting import fitted_by_caller
from vorq.pipelines._shared.thresholds import BELOW, interval_for, side_left, tested_bounds
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.pipelines._shared.warning_texts import (
    FITTED_MODEL_WARNING,
    PROTECTED_REMOVED_WARNING,
    protected_column_removed,
    warn_of_left_out_classes,
    warn_of_rows_in_no_group,
)
from vorq.pipelines._shared.whole_data_segment import seed_segment_all
from vorq.store import Store

__all__ = [
    "AccuracyMetricsScanPipeline",
    "BiasMetricsScanPipeline",
    "CalculateAccuracyMetrics",
    "CalculateBiasMetrics",
    "TestMetricIssue",
]

NO_ISSUE = "no issue"
ISSUE_SUMMARY_COLUMNS = ["issue", "feature", "metric", "segment"]

_BOTH_IGNORED = "Both the upper and lower threshold cannot be ignored."



class _CalculateMetrics(Step):
    """What the accuracy and the bias twins share: obtaining predictions, selecting the metrics from the
    registry, and publishing {metric name: value} as the store entry `metrics` once every metric is done."""

    _REGISTRY: List[Callable] = []
    _LOG_PREFIX = ""
    # Set by each twin's constructor; the bias parameters may be None, which the metrics then refuse.
    x: Any
    pred: Any
    label: Any
    bias_params: Any
    metric_filter: Optional[List[str]]
    exclude_features: List[str]

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        if self.pred is None:
            self._predict(pipeline)
        self.metrics = list(self._REGISTRY) if self.metric_filter is None else [
            metric for metric in self._REGISTRY if metric.__name__ in self.metric_filter
        ]
        values = {}
        for metric in self.metrics:
            values[metric.__name__] = self._value(metric)
        pipeline.store.metrics = values
        log.info(self._LOG_PREFIX + str(plain_value(pipeline.store.metrics)))

    def _predict(self, pipeline: Any) -> None:
        handler = get_calculation_handler("predictions", type(self.x))
        if handler is None:
            with text_named_on_failure(self.x, "prediction"), dates_named_on_failure(self.x, "prediction"):
                self.pred = pipeline.model.predict(self.x)
            require_model_classes(self.pred, pipeline.store.get("dataset", None), self.label)
            return
        # The handler adds the predictions to the data under a column name of its own: a fresh one,
        # so that it can never clash with a column the data already has.
        self.pred = "predictions_" + str(uuid.uuid4())
        data, predictions = handler(pipeline.model, self.x, prediction_label=self.pred, target_label=self.label,
                                    exclude_labels=self.exclude_features)
        self.x = data
        self.pred = predictions

    def _value(self, metric: Callable) -> Any:
        raise NotImplementedError


class CalculateAccuracyMetrics(_CalculateMetrics):
    _REGISTRY = ACCURACY_METRICS
    _LOG_PREFIX = "Computed accuracy metrics for the dataset "

    def __init__(self, metric_filter: List[str] = None, x: Any = None, pred: Any = None, label: Any = None,
                 exclude_features: Optional[List[str]] = None, bias_params: BiasParams = None):
        self.x = x
        self.pred = pred
        self.label = label
        self.bias_params = bias_params
        self.metric_filter = metric_filter
        self.exclude_features = [] if exclude_features is None else exclude_features
        if x is None:
            raise ValueError("Input feature(s) need to be specified in order to calculate accuracy metrics.")
        if label is None:
            raise ValueError("Output labels/values need to be specified in order to  calculate accuracy metrics.")

    def _value(self, metric: Callable) -> Any:
        result = metric(
            data=self.x,
            pred=self.pred,
            label=self.label,
            positive_outcome_label=self.bias_params.positive_outcome_label,
            negative_outcome_label=self.bias_params.negative_outcome_label,
            protected=None,
            privileged=None,
            unprivileged=None,
        )
        return result[metric.__name__]


class CalculateBiasMetrics(_CalculateMetrics):
    _REGISTRY = BIAS_METRICS
    _LOG_PREFIX = "Computed bias metrics for the dataset "

    def __init__(self, metric_filter: List[str] = None, x: Any = None, pred: Any = None, label: Any = None,
                 protected: Any = None, exclude_features: Optional[List[str]] = None, bias_params: BiasParams = None):
        self.x = x
        self.pred = pred
        self.label = label
        self.protected = protected
        self.bias_params = bias_params
        self.metric_filter = metric_filter
        self.exclude_features = [] if exclude_features is None else exclude_features
        if x is None:
            raise ValueError("Input feature(s) need to be specified in order to calculate bias metrics.")
        if label is None:
            raise ValueError("Output labels/values need to be specified in order to calculate bias metrics.")

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        protected_name = None if self.bias_params is None else self.bias_params.protected
        warn_of_rows_in_no_group(log, self.protected, self.bias_params, protected_name)
        super().execute(log, pipeline, **kwargs)

    def _value(self, metric: Callable) -> Any:
        result = metric_diff(
            metric=metric,
            data=self.x,
            pred=self.pred,
            label=self.label,
            positive_outcome_label=self.bias_params.positive_outcome_label,
            negative_outcome_label=self.bias_params.negative_outcome_label,
            protected=self.protected,
            privileged=self.bias_params.privileged,
            unprivileged=self.bias_params.unprivileged,
        )
        return abs(result[metric.__name__])


class TestMetricIssue(Step):
    # Not a test case, whatever its name says to test collectors.
    __test__ = False

    def __init__(self, threshold_interval: Tuple[float, float],
                 threshold_lookup: Optional[Mapping[str, Tuple[float, float]]] = None,
                 metrics_list: Optional[List[Callable]] = None, ignore_lower_threshold: bool = False,
                 ignore_upper_threshold: bool = False) -> None:
        self.threshold_interval = threshold_interval
        self.metrics_list = metrics_list
        self.threshold_lookup = threshold_lookup if threshold_lookup else {}
        self.ignore_lower_threshold = ignore_lower_threshold
        self.ignore_upper_threshold = ignore_upper_threshold

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        rows = []
        issue_builder = IssueBuilder()
        # Without a metric list this fails with a TypeError, before anything is recorded.
        metric_by_name = {metric.__name__: metric for metric in self.metrics_list}  # type: ignore[union-attr]

        store = pipeline.store
        seed_segment_all(store)
        self._add_segments(pipeline, metric_by_name)

        aggregates: Dict[str, IssueAggregate] = {}
        uncomputed = UncomputedMeasures(log)
        for name in store.metrics:
            value = store.metrics[name]
            interval = interval_for(name, self.threshold_lookup, self.threshold_interval)
            self._open_side_aggregates(log, aggregates, name, metric_by_name, interval)

            lower, upper = tested_bounds(value, interval, self.ignore_lower_threshold, self.ignore_upper_threshold)
            log.info("Min threshold = " + str(plain_value(lower)) + ", Max threshold = " + str(plain_value(upper)))

            # A metric without a value (NaN) is neither a finding nor a test that passed.
            if uncomputed.left_out(None, name, value):
                continue
            issue_name = _side_found(name, value, lower, upper, aggregates)
            if issue_name == NO_ISSUE:
                continue
            rows.append({"issue": issue_name, "feature": None, "metric": name, "segment": ["all"]})
            issue = (
                issue_builder.reset()
                .add_issue_name(issue_name)
                .add_metric(metric_by_name[name], value)
                .add_segment("all")
                .add_threshold(aggregates[issue_name].threshold)
                .build()
            )
            pipeline.add_issue(issue)
            aggregates[issue_name].add_issue_found(issue)

        for aggregate in aggregates.values():
            pipeline.add_aggregate_issue(aggregate)
        store.issues_summary = pd.DataFrame(rows, columns=ISSUE_SUMMARY_COLUMNS)

    @staticmethod
    def _add_segments(pipeline: Pipeline, metric_by_name: Dict[str, Callable]) -> None:
        # Every segment of the store is reported, tagged with the metrics the scan tests on it.
        store = pipeline.store
        segment_builder = SegmentBuilder()
        for label in store.segment_masks:
            pipeline.add_segment(
                segment_builder.reset()
                .add_name(label)
                .add_tag(set(metric_by_name))
                .add_business_rule(store.segment_business_rules[label])
                .add_mask(store.segment_masks[label])
                .build()
            )

    def _open_side_aggregates(self, log: Logger, aggregates: Dict[str, IssueAggregate], name: str,
                              metric_by_name: Dict[str, Callable], interval: Tuple[float, float]) -> None:
        # A side left out by the caller has no aggregate, so that it is never counted as tested.
        sides = []
        if not self.ignore_lower_threshold:
            sides.append(name + "_below_threshold")
        if not self.ignore_upper_threshold:
            sides.append(name + "_above_threshold")
        log.info("Threshold issues " + str(sides))
        for side in sides:
            aggregates[side] = IssueAggregate(name=side, metric=metric_by_name[name], threshold=interval)


def _side_found(name: str, value: Any, lower: Any, upper: Any, aggregates: Dict[str, IssueAggregate]) -> str:
    """The issue a metric's value raises (NO_ISSUE inside its bounds); each side the value does not
    leave by counts as tested."""
    below_name = name + "_below_threshold"
    above_name = name + "_above_threshold"
    side = side_left(value, lower, upper)
    told: Tuple[str, ...]
    if side is None:
        issue_name, told = NO_ISSUE, (below_name, above_name)
    elif side == BELOW:
        issue_name, told = below_name, (above_name,)
    else:
        issue_name, told = above_name, (below_name,)
    for tested in told:
        if tested in aggregates:
            aggregates[tested].add_issue_tested()
    return issue_name


class _MetricsScanPipeline(Pipeline):
    """What the accuracy and the bias metric scans share; the steps are built from the dataset at the
    first run."""

    _TAG = ""
    _PROTECTED_WARNING = ""
    _REGISTRY: List[Callable] = []
    _CHECK_THRESHOLDS_FIRST = True

    def __init__(self, dataset: Any = None, model: BaseModel = None, refit: bool = False,
                 bias_params: BiasParams = None, threshold_lower: float = 0.5, threshold_upper: float = 1.0,
                 ignore_lower_threshold: bool = True, ignore_upper_threshold: bool = False,
                 metric_filter: List[str] = None, threshold_lookup: Optional[Mapping[str, Tuple[float, float]]] = None,
                 **kwargs: Any):
        # Both checks come before anything is kept; which of two faults is reported differs by twin.
        both_ignored = ignore_lower_threshold and ignore_upper_threshold
        if both_ignored and self._CHECK_THRESHOLDS_FIRST:
            raise ValueError(_BOTH_IGNORED)
        if dataset is None:
            raise ValueError("A " + type(self).__name__ + " object needs a Dataset object to read data from.")
        if both_ignored:
            raise ValueError(_BOTH_IGNORED)

        self.model = model
        self.metric_filter = metric_filter
        store = Store()
        self.threshold_lookup = threshold_lookup
        store.dataset = dataset
        store.bias_params = bias_params
        self.refit = refit
        self.threshold_interval = (threshold_lower, threshold_upper)
        self.ignore_lower_threshold = ignore_lower_threshold
        self.ignore_upper_threshold = ignore_upper_threshold
        store.model = model
        super().__init__(store=store, **kwargs)
        self.add_tag(self._TAG)

        if fitted_by_caller(model, dataset):
            self.log.warning(FITTED_MODEL_WARNING)
        if protected_column_removed(dataset, bias_params):
            self.log.warning(self._PROTECTED_WARNING)
        warn_of_left_out_classes(self.log, dataset, bias_params)

    def init_steps(self) -> None:
        if self.steps:
            return
        dataset = self.store.dataset
        features, predictions, target, exclude_features = dataset.get_metric_calculation_params()
        protected = self._protected_values(dataset)
        if self.model is None or predictions is not None:
            self.steps = []
        else:
            self.steps = [FitModelStep(dataset.features_training, dataset.target_training, refit=self.refit)]
        calculation = self._calculation_step(
            x=features,
            metric_filter=self.metric_filter,
            pred=predictions,
            label=target,
            protected=protected,
            exclude_features=exclude_features,
            bias_params=self.store.bias_params,
        )
        test = TestMetricIssue(
            threshold_interval=self.threshold_interval,
            threshold_lookup=self.threshold_lookup,
            ignore_lower_threshold=self.ignore_lower_threshold,
            ignore_upper_threshold=self.ignore_upper_threshold,
            metrics_list=self._REGISTRY,
        )
        self.steps.append(calculation)
        self.steps.append(test)

    def _protected_values(self, dataset: Any) -> Any:
        return None

    def _calculation_step(self, protected: Any, **kwargs: Any) -> Step:
        raise NotImplementedError

    # A scan without a model has neither: asking for them fails as it always has.
    def get_model_architecture(self) -> Any:
        return self.model.model_architecture  # type: ignore[union-attr]

    def get_model_fit(self) -> Any:
        return self.model.model_fitted  # type: ignore[union-attr]

    def get_model(self) -> Optional[BaseModel]:
        return self.model

    def get_issues_summary(self) -> pd.DataFrame:
        return self.store.issues_summary


class AccuracyMetricsScanPipeline(_MetricsScanPipeline):
    TYPE = "accuracy-metrics-issue"
    _TAG = "scan accuracy metrics pipeline"
    _PROTECTED_WARNING = PROTECTED_REMOVED_WARNING
    _REGISTRY = ACCURACY_METRICS
    _CHECK_THRESHOLDS_FIRST = True


    def _calculation_step(self, protected: Any, **kwargs: Any) -> Step:
        return CalculateAccuracyMetrics(**kwargs)


class BiasMetricsScanPipeline(_MetricsScanPipeline):
    TYPE = "bias-metrics-issue"
    _TAG = "scan bias metrics pipeline"
    _PROTECTED_WARNING = (
        "Vorq removed the column encoding the protected attribute values from the dataset. The models are "
        "fitted  and metrics are computed on a dataset without the protected attribute column. The protected "
        "attribute values can be found in the  protected_train or protected_valid fields of each dataset"
    )
    _REGISTRY = BIAS_METRICS
    _CHECK_THRESHOLDS_FIRST = False


    def _protected_values(self, dataset: Any) -> Any:
        return dataset.get_protected_metric_calculation_params()

    def _calculation_step(self, protected: Any, **kwargs: Any) -> Step:
        return CalculateBiasMetrics(protected=protected, **kwargs)
