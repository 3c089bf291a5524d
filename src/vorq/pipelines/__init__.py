# The ready-made pipelines and reusable steps, offered under one name. Each pipeline or step module
# adds its import here and its names to __all__ (kept sorted without regard to case) as it is written.
from vorq.pipelines._repair.binning import BinningStep
from vorq.pipelines._leakage.correlation_leakage_steps import DemographicLeakageStep, TargetLeakageStep
from vorq.pipelines.data_issues_pipeline import IdentifyDataIssuesPipeline, IdentifySoloDatasetIssuesPipeline
from vorq.pipelines.data_pipeline import DataPipeline
from vorq.pipelines.debias_pipeline import DebiasPipeline, EvaluateSourcesBiasStep
from vorq.pipelines._repair.derived_datasets import make_binned_dataset, make_repaired_dataset
from vorq.pipelines.eda_pipeline import BiasEDAPipeline
from vorq.pipelines.evaluate_debias_pipeline import EvaluateDebiasPipeline
from vorq.pipelines.ge_pipeline import GEPipeline
from vorq.pipelines._shared.group_label_step import GetGroupLabelStep
from vorq.pipelines.identify_concept_drift_pipeline import IdentifyConceptDriftPipeline
from vorq.pipelines.identify_drift_pipeline import IdentifyFeatureDriftPipeline, IdentifyTargetDriftPipeline
from vorq.pipelines.identify_metric_issues_pipeline import AccuracyMetricsScanPipeline, BiasMetricsScanPipeline
from vorq.pipelines.identify_metric_issues_rca_pipeline import (
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyBiasMetricIssuesRCA,
)
from vorq.pipelines.identify_pipeline import IdentifyBiasSources
from vorq.pipelines.identify_pipeline_auto import IdentifyBiasSourcesAuto
from vorq.pipelines.identify_rca_concept_drift_pipeline import IdentifyConceptDriftIssuesRCA
from vorq.pipelines.identify_rca_drift_pipeline import IdentifyFeatureDriftIssuesRCA, IdentifyTargetDriftIssuesRCA
from vorq.pipelines.infer_protected_pipeline import InferProtectedDataPipeline
from vorq.pipelines._repair.kpi_steps import DataPipelineKPIsStep, DebiasPipelineKPIsStep
from vorq.pipelines._leakage_pipelines import (
    IdentifyDemographicLeakagePipeline,
    IdentifyFeatureLeakPipelineAuto,
    IdentifyLeakagePipeline,
    IdentifyTargetLeakagePipeline,
)
from vorq.pipelines._repair.nearest_neighbors_step import NearestNeighborsStep
from vorq.pipelines._bias.profiler_step import ProfilerStep
from vorq.pipelines._bias.protected_stats_step import ProtectedStatsStep
from vorq.pipelines.repair_pipeline import RepairResamplePipeline
from vorq.pipelines._repair.repaired_model_steps import (
    CalculatePipelineChangeStatsStep,
    CalculateRepairedMetricsStep,
    FitRepairedModelStep,
)
from vorq.pipelines._repair.resampling import (
    ResampleBiasedSegmentsStep,
    ResampleCustomSegmentsStep,
    ResampleUnbiasedSegmentsStep,
    resample_group,
)
from vorq.pipelines._bias.segment_fit_step import FitSegmentStep
from vorq.pipelines.steps import CalculateMetricsStep, FitModelStep, RankBiasedSegmentsStep

__all__ = [
    "AccuracyMetricsScanPipeline",
    "BiasEDAPipeline",
    "BiasMetricsScanPipeline",
    "BinningStep",
    "CalculateMetricsStep",
    "CalculatePipelineChangeStatsStep",
    "CalculateRepairedMetricsStep",
    "DataPipeline",
    "DataPipelineKPIsStep",
    "DebiasPipeline",
    "DebiasPipelineKPIsStep",
    "DemographicLeakageStep",
    "EvaluateDebiasPipeline",
    "EvaluateSourcesBiasStep",
    "FitModelStep",
    "FitRepairedModelStep",
    "FitSegmentStep",
    "GEPipeline",
    "GetGroupLabelStep",
    "IdentifyAccuracyMetricIssuesRCA",
    "IdentifyBiasMetricIssuesRCA",
    "IdentifyBiasSources",
    "IdentifyBiasSourcesAuto",
    "IdentifyConceptDriftIssuesRCA",
    "IdentifyConceptDriftPipeline",
    "IdentifyDataIssuesPipeline",
    "IdentifyDemographicLeakagePipeline",
    "IdentifyFeatureDriftIssuesRCA",
    "IdentifyFeatureDriftPipeline",
    "IdentifyFeatureLeakPipelineAuto",
    "IdentifyLeakagePipeline",
    "IdentifySoloDatasetIssuesPipeline",
    "IdentifyTargetDriftIssuesRCA",
    "IdentifyTargetDriftPipeline",
    "IdentifyTargetLeakagePipeline",
    "InferProtectedDataPipeline",
    "make_binned_dataset",
    "make_repaired_dataset",
    "NearestNeighborsStep",
    "ProfilerStep",
    "ProtectedStatsStep",
    "RankBiasedSegmentsStep",
    "RepairResamplePipeline",
    "resample_group",
    "ResampleBiasedSegmentsStep",
    "ResampleCustomSegmentsStep",
    "ResampleUnbiasedSegmentsStep",
    "TargetLeakageStep",
]
