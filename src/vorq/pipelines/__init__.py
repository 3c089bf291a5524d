# The ready-made pipelines and reusable steps, offered under one name. Each pipeline or step module
# adds its import here and its names to __all__ (kept sorted without regard to case) as it is written.
from vorq.pipelines.eda_pipeline import BiasEDAPipeline
from vorq.pipelines.identify_drift_pipeline import IdentifyFeatureDriftPipeline, IdentifyTargetDriftPipeline
from vorq.pipelines.identify_metric_issues_pipeline import AccuracyMetricsScanPipeline, BiasMetricsScanPipeline
from vorq.pipelines.steps import CalculateMetricsStep, FitModelStep, RankBiasedSegmentsStep

__all__ = [
    "AccuracyMetricsScanPipeline",
    "BiasEDAPipeline",
    "BiasMetricsScanPipeline",
    "CalculateMetricsStep",
    "FitModelStep",
    "IdentifyFeatureDriftPipeline",
    "IdentifyTargetDriftPipeline",
    "RankBiasedSegmentsStep",
]
