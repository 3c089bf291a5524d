"""vorq: testing machine-learning classifiers and their tabular data."""
import atexit
import sys

from vorq.config import get_config, get_pipeline_details, load_config, vorq_config, vorq_pipeline_details
from vorq.vorq_dataissues import DataIssue, get_data_issues
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus
from vorq.utils import load_sample

__version__ = "1.6.0"
__all__ = [
    "load_config",
    "get_config",
    "vorq_config",
    "load_sample",
    "SnapshotStage",
    "SnapshotStatus",
    "get_data_issues",
    "DataIssue",
    "vorq_pipeline_details",
    "get_pipeline_details",
]
