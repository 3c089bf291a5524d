from __future__ import annotations

from logging import Logger
from typing import Callable, List

import numpy as np

from vorq.decisiontree import CorrelationIssueDecisionTree, ProxyIssueDecisionTree, SkewIssueDecisionTree
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial
from vorq.metrics import true_pos_rate
from vorq.pipeline import Step
from vorq.pipelines.metric_forms import metric_forms
from vorq.pipelines.segment_entries import first_segment_label, publish_segments
from vorq.utils import flag_biased_groups

# The segment labelling, segment fitting, profiling, protected statistics, resampling, repair, KPI,
# binning and neighbour steps live in modules of their own and are offered here as well, beside the
# other steps.
from vorq.pipelines.binning import BinningStep as BinningStep
from vorq.pipelines.correlation_leakage_steps import DemographicLeakageStep as DemographicLeakageStep
from vorq.pipelines.correlation_leakage_steps import TargetLeakageStep as TargetLeakageStep
from vorq.pipelines.derived_datasets import make_binned_dataset as make_binned_dataset
from vorq.pipelines.derived_datasets import make_repaired_dataset as make_repaired_dataset
from vorq.pipelines.group_label_step import GetGroupLabelStep as GetGroupLabelStep
from vorq.pipelines.group_label_step import generate_cluster_labels as generate_cluster_labels
from vorq.pipelines.kpi_steps import DataPipelineKPIsStep as DataPipelineKPIsStep
from vorq.pipelines.kpi_steps import DebiasPipelineKPIsStep as DebiasPipelineKPIsStep
from vorq.pipelines.nearest_neighbors_step import NearestNeighborsStep as NearestNeighborsStep
from vorq.pipelines.profiler_step import ProfilerStep as ProfilerStep
from vorq.pipelines.protected_stats_step import ProtectedStatsStep as ProtectedStatsStep
from vorq.pipelines.repaired_model_steps import CalculatePipelineChangeStatsStep as CalculatePipelineChangeStatsStep
from vorq.pipelines.repaired_model_steps import CalculateRepairedMetricsStep as CalculateRepairedMetricsStep
from vorq.pipelines.repaired_model_steps import FitRepairedModelStep as FitRepairedModelStep
from vorq.pipelines.resampling import ResampleBiasedSegmentsStep as ResampleBiasedSegmentsStep
from vorq.pipelines.resampling import ResampleCustomSegmentsStep as ResampleCustomSegmentsStep
from vorq.pipelines.resampling import ResampleUnbiasedSegmentsStep as ResampleUnbiasedSegmentsStep
from vorq.pipelines.resampling import resample_group as resample_group
from vorq.pipelines.segment_fit_step import FitSegmentStep as FitSegmentStep


class FitModelStep(Step):
    """Step for training the model"""

    def __init__(self, x, y, refit=True):
        self.x = x
        self.y = y
        self.refit = refit

    def execute(self, log, pipeline, **kwargs):
        model = pipeline.get_model()
        if model.model_fitted and not self.refit:
            return
        if not model.model_fitted:
            log.info("Fitting model")
        else:
            log.info("Refitting model")
        model.fit(self.x, self.y)


class CalculateMetricsStep(Step):
    def __init__(self, x=None, pred=None, label=None, protected=None, bias_params=None,
                 metrics: List[Callable] = [true_pos_rate]):  # noqa: B006 - one shared default, only read
        self.x = x
        self.pred = pred
        self.label = label
        self.protected = protected
        self.bias_params = bias_params
        self.metrics = metrics

    def execute(self, log, pipeline, **kwargs):
        if self.pred is None:
            self.pred = pipeline.model.predict(self.x)
        overall, per_group, differences = metric_forms(
            self.metrics, pred=self.pred, label=self.label, protected=self.protected, data=self.x,
            bias_params=self.bias_params,
        )
        name = pipeline.name
        pipeline.store.computed_metrics[name] = overall
        pipeline.store.protected_metrics[name] = per_group
        pipeline.store.diff_metrics[name] = differences
        log.info("Computed metrics for the initial dataset")


class RankBiasedSegmentsStep(Step):
    def __init__(self, cutoff=0.4):
        self.cutoff = cutoff

    def execute(self, log: Logger, pipeline, **kwargs) -> None:
        pipeline.store.set_default("thresholds", [])
        pipeline.store.thresholds.append(("RankBiasedSegmentsStep", "cutoff", self.cutoff))
        try:
            segment_bias_metrics = pipeline.store.segment_bias_metrics
        except AttributeError:
            log.error(
                "There is no segment_bias_metrics in pipeline.store during the execution of the "
                "RankBiasedSegmentsStep",
                exc_info=True,
            )
            return
        pipeline.store.biased_segment_labels = flag_biased_groups(segment_bias_metrics, self.cutoff)


class GetTreeSegmentLabelStep(Step):
    """Step for generating cluster labels"""

    def __init__(
        self,
        proxy_threshold=0.5,
        skew_threshold=0.2,
        correlation_threshold=0.2,
        group_threshold=1000,
        max_tree_depth=5,
        continuous_continuous_measure=pearsons,
        categorical_categorical_measure=cramersv,
        binary_continuous_measure=pointbiserial,
        categorical_continuous_measure=rankbiserial,
    ):
        self.proxy_threshold = proxy_threshold
        self.skew_threshold = skew_threshold
        self.correlation_threshold = correlation_threshold
        self.group_threshold = group_threshold
        self.max_tree_depth = max_tree_depth
        self.continuous_continuous_measure = continuous_continuous_measure
        self.categorical_categorical_measure = categorical_categorical_measure
        self.binary_continuous_measure = binary_continuous_measure
        self.categorical_continuous_measure = categorical_continuous_measure

    def execute(self, log, pipeline):
        store = pipeline.store
        dataset = store.dataset
        bias_params = store.bias_params
        protected = bias_params.protected
        protected_values = np.asarray(dataset.protected_training)
        # The trees find the protected column in their frame: appended, or in place of a feature of that name.
        frame = dataset.features_training.copy()
        frame[protected] = protected_values
        pipeline.add_tag("IdentifyBiasSources - group by tree segmentation")
        continuous, categorical = dataset.continuous_features, dataset.categorical_features
        segment_labels = {}
        measure_dict = {"proxy": {}, "correlation": {}}
        groups = dict(
            privileged=bias_params.privileged,
            unprivileged=bias_params.unprivileged,
            positive_class=bias_params.positive_outcome_label,
            negative_class=bias_params.negative_outcome_label,
        )
        measures = dict(
            cont_cont_measure=self.continuous_continuous_measure,
            binary_cont_measure=self.binary_continuous_measure,
            cat_cat_measure=self.categorical_categorical_measure,
            cat_cont_measure=self.categorical_continuous_measure,
        )
        proxy_config = self._config(store, categorical, continuous, self.proxy_threshold, protected, **measures)
        correlation_config = self._config(
            store, categorical, continuous, self.correlation_threshold, protected, **measures, **groups
        )
        target = np.asarray(dataset.target_training)
        sizes = dict(min_samples=self.group_threshold, max_depth=self.max_tree_depth)
        for column in frame.columns:
            if column == protected:
                continue
            proxy_config["score_feature"] = correlation_config["score_feature"] = column
            for kind, tree_class, y, config in (
                ("proxy", ProxyIssueDecisionTree, protected_values, proxy_config),
                ("correlation", CorrelationIssueDecisionTree, target, correlation_config),
            ):
                log.info("Checking " + kind + " for feature " + str(column))
                tree = tree_class(x=frame, y=y, **sizes, **dict(config))
                log.info("Calculated " + kind + " using " + tree.score_measure.__name__)
                measure_dict[kind][column] = tree.score_measure
                segment_labels.update(tree.get_segments())
        skew_config = self._config(store, categorical, continuous, self.skew_threshold, protected, **groups)
        log.info("Checking Skew")
        skew_tree = SkewIssueDecisionTree(x=frame, y=target, min_samples=self.group_threshold, **skew_config)
        segment_labels.update(skew_tree.get_segments())
        store.segmentation_function = "tree_segmentation"
        store.measure_dict = measure_dict
        if not segment_labels:
            segment_labels["All"] = [True] * len(target)
        first = first_segment_label(store)
        labels = list(range(first, first + len(segment_labels)))
        publish_segments(
            store,
            dict(zip(labels, segment_labels.values())),
            dict(zip(labels, segment_labels.keys())),
            labels,
        )

    @staticmethod
    def _config(store, categorical, continuous, threshold, protected, **entries):
        return dict(
            categorical=categorical,
            continuous=continuous,
            threshold=threshold,
            protected=protected,
            encoders=store.encoder,
            **entries,
        )
