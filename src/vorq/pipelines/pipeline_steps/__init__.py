<<<<<<< HEAD
"""Pipeline steps that choose their correlation measure by the kinds of the columns they compare."""
from vorq.pipelines.pipeline_steps.leakage_steps import DemographicCustomMetricLeakageStep, TargetCustomMetricLeakageStep

__all__ = ["TargetCustomMetricLeakageStep", "DemographicCustomMetricLeakageStep"]
=======
"""Steps shared by the root-cause and leakage pipelines."""
>>>>>>> h22
