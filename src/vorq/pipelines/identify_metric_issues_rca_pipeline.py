"""Root-cause metric scans: the segments of the validation rows, written as rules over feature values,
where an accuracy or bias metric of a model lies beyond its threshold interval.

For every metric and every side of the interval that is not ignored, the segments step grows one metric
segment tree and records the tree's segments, the issues of its critical segments and one aggregate
issue per metric and side.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

import vorq.algorithms as algorithms
from vorq.biasparams import BiasParams
from vorq.datasets import BiasDataset, DataBackend
from vorq.metrics import ACCURACY_METRICS, BIAS_METRICS
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines._shared.feature_kinds import feature_kinds
from vorq.pipelines._shared.log_text import plain_value
from vorq._trees.tree_rules import DEFAULT_SEGMENT_SHARE
from vorq.pipelines._root_cause.segments import Side, record_tree, root_cause_store, threshold_sides
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.pipelines._shared.thresholds import interval_for
from vorq.pipelines._shared.warning_texts import warn_of_left_out_classes, warn_of_rows_in_no_group
from vorq.store import Store

__all__ = [
    "AbstractMetricsSegmentsStep",
    "AccuracyMetricsSegmentsStep",
    "BiasMetricsSegmentsStep",
    "IdentifyAccuracyMetricIssuesRCA",
    "IdentifyBiasMetricIssuesRCA",
]

_BOTH_IGNORED = "Both thresholds cannot be ignored."


class AbstractMetricsSegmentsStep(Step):
    """Grows one metric segment tree per metric and searched side over the validation rows."""

    def __init__(self, model: Any, dataset: Any, bias_params: Optional[BiasParams] = None,
                 min_segment_size: Optional[int] = None, max_tree_depth: int = 5, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, threshold_lookup: Optional[Mapping[str, Tuple[float, float]]] = None,
                 ignore_upper: bool = False, ignore_lower: bool = False, encoders: Optional[Dict[str, Any]] = None,
                 metric_filter: Optional[List[str]] = None, metrics_list: Optional[List[Callable]] = None,
                 use_metric_diff: bool = False, find_most_granular: bool = False,
                 split_on_features: Optional[Sequence[str]] = None, **kwargs: Any):
        if dataset is None:
            raise ValueError("A " + type(self).__name__ + " object needs a Dataset object to read data from.")
        if ignore_upper and ignore_lower:
            raise ValueError(_BOTH_IGNORED)
        self.dataset = dataset
        self.threshold_interval = (threshold_lower, threshold_upper)
        self.group_threshold = min_segment_size
        self.model = model
        self.bias_params = bias_params
        self.max_tree_depth = max_tree_depth
        self.threshold_lookup = threshold_lookup
        self.ignore_lower = ignore_lower
        self.ignore_upper = ignore_upper
        self.encoders = encoders
        self.metric_filter = metric_filter
        self.metrics_list = metrics_list
        self.use_metric_diff = use_metric_diff
        self.find_most_granular = find_most_granular
        self.split_on_features = split_on_features

    def execute(self, log: Any, pipeline: Pipeline, **kwargs: Any) -> None:
        pipeline.add_tag("MetricsSegmentsStep - find metrics below or below a threshold")
        dataset = self.dataset
        continuous_features, categorical_features = feature_kinds(dataset)
        continuous = sorted(continuous_features)
        categorical = sorted(name for name in dataset.feature_names if name in categorical_features)
        sides = threshold_sides(self.ignore_lower, self.ignore_upper)
        existing: Dict[str, int] = {}
        uncomputed = UncomputedMeasures(log)
        for metric in self.metrics_list:  # type: ignore[union-attr] # every concrete step names its metrics
            if self.metric_filter is not None and metric.__name__ not in self.metric_filter:
                continue
            log.info("Metric = " + metric.__name__)
            interval = interval_for(metric.__name__, self.threshold_lookup, self.threshold_interval)
            for side in sides:
                threshold = interval[side.index]
                log.info("Searching for segments " + side.word + " the threshold " + str(plain_value(threshold)))
                tree = self._tree(metric, side, threshold, continuous, categorical)
                issue_name = metric.__name__ + "_RCA_" + side.suffix
                aggregate = IssueAggregate(name=issue_name, metric=metric)
                aggregate.threshold = interval
                pipeline.add_aggregate_issue(aggregate)
                record_tree(tree, pipeline, existing, aggregate, issue_name, interval, metric=metric,
                            uncomputed=uncomputed)

    def _tree(self, metric: Callable, side: Side, threshold: float, continuous: List[str],
              categorical: List[str]) -> Any:
        dataset = self.dataset
        labels = {key: getattr(self.bias_params, key, None)
                  for key in ("positive_outcome_label", "negative_outcome_label", "privileged", "unprivileged")}
        common: Dict[str, Any] = dict(metric=metric, maximize=side.maximize, threshold=threshold,
                                      min_samples=self.group_threshold, use_metric_diff=self.use_metric_diff,
                                      find_most_granular=self.find_most_granular,
                                      split_on_features=self.split_on_features)
        if self.encoders is not None:
            common["encoders"] = self.encoders
        if dataset.data_backend != DataBackend.PANDAS:
            return algorithms.VorqMetricDecisionTreeDataset(x=dataset, model=self.model, max_depth=-1,
                                                 bias_params=self.bias_params, **common)
        protected = dataset.protected_validation if isinstance(dataset, BiasDataset) else None
        config: Dict[str, Any] = dict(categorical=categorical, continuous=continuous, model=self.model,
                                      max_tree_depth=self.max_tree_depth, protected=protected, **labels, **common)
        if self.model is None and dataset.has_predictions:
            config["predictions"] = np.asarray(dataset.prediction_validation)
        x = pd.DataFrame(dataset.features_validation, columns=list(dataset.feature_names))
        y = pd.DataFrame({dataset.target_name: dataset.target_validation})
        return algorithms.VorqMetricDecisionTreePandas(x=x, y=y, **config)


class _RegistryMetricsSegmentsStep(AbstractMetricsSegmentsStep):
    """A segments step over one registry of metrics: the step's settings but the metric list and the
    use of group differences, which the variant fixes."""

    _METRICS: List[Callable] = []
    _USE_METRIC_DIFF = False

    def __init__(self, model: Any, dataset: Any, bias_params: Optional[BiasParams] = None,
                 min_segment_size: Optional[int] = None, max_tree_depth: int = 5, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, threshold_lookup: Optional[Mapping[str, Tuple[float, float]]] = None,
                 ignore_upper: bool = False, ignore_lower: bool = False, encoders: Optional[Dict[str, Any]] = None,
                 metric_filter: Optional[List[str]] = None, find_most_granular: bool = False,
                 split_on_features: Optional[Sequence[str]] = None, **kwargs: Any):
        super().__init__(model=model, dataset=dataset, bias_params=bias_params, min_segment_size=min_segment_size,
                         max_tree_depth=max_tree_depth, threshold_lower=threshold_lower,
                         threshold_upper=threshold_upper, threshold_lookup=threshold_lookup,
                         ignore_upper=ignore_upper, ignore_lower=ignore_lower, encoders=encoders,
                         metric_filter=metric_filter, metrics_list=self._METRICS,
                         use_metric_diff=self._USE_METRIC_DIFF, find_most_granular=find_most_granular,
                         split_on_features=split_on_features)


class AccuracyMetricsSegmentsStep(_RegistryMetricsSegmentsStep):
    """Step for finding segments with low accuracy metric values"""

    _METRICS = ACCURACY_METRICS


class BiasMetricsSegmentsStep(_RegistryMetricsSegmentsStep):
    """Step for finding segments with low bias metric values"""

    _METRICS = BIAS_METRICS
    _USE_METRIC_DIFF = True

    def execute(self, log: Any, pipeline: Pipeline, **kwargs: Any) -> None:
        if isinstance(self.dataset, BiasDataset):
            warn_of_rows_in_no_group(log, self.dataset.protected_validation, self.bias_params,
                                     self.dataset.protected_name)
        super().execute(log, pipeline, **kwargs)


class _MetricIssuesRCA(Pipeline):
    """What the accuracy and the bias root-cause pipelines share: one segments step, made here."""

    _STEP: type = AbstractMetricsSegmentsStep

    def __init__(self, pipeline: Optional[Pipeline] = None, model: Any = None, store: Optional[Store] = None,
                 dataset: Any = None, bias_params: Optional[BiasParams] = None, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, ignore_lower_threshold: bool = False,
                 ignore_upper_threshold: bool = True,
                 threshold_lookup: Optional[Mapping[str, Tuple[float, float]]] = None,
                 min_segment_size: Optional[int] = None, encoders: Optional[Dict[str, Any]] = None,
                 metric_filter: Optional[List[str]] = None, find_most_granular: bool = False,
                 split_on_features: Optional[Sequence[str]] = None, **kwargs: Any):
        self.model = model
        self.dataset = dataset
        self.bias_params = bias_params
        if min_segment_size is None:
            # Without a dataset this fails here, before the step's own check.
            min_segment_size = int(np.ceil(DEFAULT_SEGMENT_SHARE * dataset.number_of_validation_samples))  # type: ignore[union-attr]
        self.min_segment_size = min_segment_size
        step = self._STEP(model=model, dataset=dataset, bias_params=bias_params, min_segment_size=min_segment_size,
                          threshold_lower=threshold_lower, threshold_upper=threshold_upper,
                          threshold_lookup=threshold_lookup, ignore_upper=ignore_upper_threshold,
                          ignore_lower=ignore_lower_threshold, encoders=encoders, metric_filter=metric_filter,
                          find_most_granular=find_most_granular, split_on_features=split_on_features)
        chosen_store = root_cause_store(store, pipeline)
        chosen_store.dataset = dataset
        chosen_store.bias_params = bias_params
        chosen_store.model = model
        super().__init__(steps=[step], store=chosen_store, parent_pipeline=pipeline, **kwargs)
        warn_of_left_out_classes(self.log, dataset, bias_params)


class IdentifyAccuracyMetricIssuesRCA(_MetricIssuesRCA):
    TYPE = "accuracy-metrics-issue"
    _STEP = AccuracyMetricsSegmentsStep


class IdentifyBiasMetricIssuesRCA(_MetricIssuesRCA):
    TYPE = "bias-metrics-issue"
    _STEP = BiasMetricsSegmentsStep
