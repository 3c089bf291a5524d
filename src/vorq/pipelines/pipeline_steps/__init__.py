"""Steps shared by the root-cause and leakage pipelines."""
from vorq.pipelines.pipeline_steps.leakage_steps import DemographicCustomMetricLeakageStep, TargetCustomMetricLeakageStep

__all__ = ["TargetCustomMetricLeakageStep", "DemographicCustomMetricLeakageStep"]
