"""Root-cause drift pipelines: where in the data the drift of a feature or of the target concentrates."""
from __future__ import annotations

# The root-cause trees bin a continuous column on the same edges as the drift scans.
from vorq.pipelines.identify_drift_pipeline import calculate_breakpoints

__all__ = ["calculate_breakpoints"]
