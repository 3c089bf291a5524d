from __future__ import annotations

from logging import Logger
from typing import Any, Callable, List

from vorq.metrics import true_pos_rate
from vorq.pipeline import Pipeline, Step
from vorq.pipelines._shared.metric_forms import metric_forms
from vorq.pipelines._shared.class_predictions import require_model_classes
from vorq.pipelines._shared.model_fitting import fit_on_rows
from vorq.utils import flag_biased_groups

# The segment labelling (by groups and by trees), segment fitting, profiling, protected statistics,
# resampling, repair, KPI, binning and neighbour steps live in modules of their own and are offered here
# as well, beside the other steps.
from vorq.pipelines._repair.binning import BinningStep as BinningStep
from vorq.pipelines._leakage.correlation_leakage_steps import DemographicLeakageStep as DemographicLeakageStep
from vorq.pipelines._leakage.correlation_leakage_steps import TargetLeakageStep as TargetLeakageStep
from vorq.pipelines._repair.derived_datasets import make_binned_dataset as make_binned_dataset
from vorq.pipelines._repair.derived_datasets import make_repaired_dataset as make_repaired_dataset
from vorq.pipelines._shared.group_label_step import GetGroupLabelStep as GetGroupLabelStep
from vorq.pipelines._shared.group_label_step import generate_cluster_labels as generate_cluster_labels
from vorq.pipelines._repair.kpi_steps import DataPipelineKPIsStep as DataPipelineKPIsStep
from vorq.pipelines._repair.kpi_steps import DebiasPipelineKPIsStep as DebiasPipelineKPIsStep
from vorq.pipelines._repair.nearest_neighbors_step import NearestNeighborsStep as NearestNeighborsStep
from vorq.pipelines._bias.profiler_step import ProfilerStep as ProfilerStep
from vorq.pipelines._bias.protected_stats_step import ProtectedStatsStep as ProtectedStatsStep
from vorq.pipelines._repair.repaired_model_steps import CalculatePipelineChangeStatsStep as CalculatePipelineChangeStatsStep
from vorq.pipelines._repair.repaired_model_steps import CalculateRepairedMetricsStep as CalculateRepairedMetricsStep
from vorq.pipelines._repair.repaired_model_steps import FitRepairedModelStep as FitRepairedModelStep
from vorq.pipelines._repair.resampling import ResampleBiasedSegmentsStep as ResampleBiasedSegmentsStep
from vorq.pipelines._repair.resampling import ResampleCustomSegmentsStep as ResampleCustomSegmentsStep
from vorq.pipelines._repair.resampling import ResampleUnbiasedSegmentsStep as ResampleUnbiasedSegmentsStep
from vorq.pipelines._repair.resampling import resample_group as resample_group
from vorq.pipelines._bias.segment_fit_step import FitSegmentStep as FitSegmentStep
from vorq.pipelines._shared.tree_segment_label_step import GetTreeSegmentLabelStep as GetTreeSegmentLabelStep


class FitModelStep(Step):
    """Step for training the model"""

    def __init__(self, x: Any, y: Any, refit: bool = True) -> None:
        self.x = x
        self.y = y
        self.refit = refit

    def execute(self, log: Logger, pipeline: Any, **kwargs: Any) -> None:
        model = pipeline.get_model()
        if model.model_fitted and not self.refit:
            return
        if not model.model_fitted:
            log.info("Fitting model")
        else:
            log.info("Refitting model")
        fit_on_rows(model, self.x, self.y)


class CalculateMetricsStep(Step):
    def __init__(self, x: Any = None, pred: Any = None, label: Any = None, protected: Any = None,
                 bias_params: Any = None,
                 metrics: List[Callable] = [true_pos_rate]) -> None:  # noqa: B006 - one shared default, only read
        self.x = x
        self.pred = pred
        self.label = label
        self.protected = protected
        self.bias_params = bias_params
        self.metrics = metrics

    def execute(self, log: Logger, pipeline: Any, **kwargs: Any) -> None:
        if self.pred is None:
            self.pred = pipeline.model.predict(self.x)
            require_model_classes(self.pred, pipeline.store.get("dataset", None), self.label)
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
    def __init__(self, cutoff: float = 0.4) -> None:
        self.cutoff = cutoff

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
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

