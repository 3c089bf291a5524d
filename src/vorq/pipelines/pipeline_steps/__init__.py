"""Steps shared by several pipelines, and what turns a root-cause tree's findings into results."""
from vorq.pipelines.pipeline_steps.leakage_steps import DemographicCustomMetricLeakageStep, TargetCustomMetricLeakageStep

__all__ = ["TargetCustomMetricLeakageStep", "DemographicCustomMetricLeakageStep"]
