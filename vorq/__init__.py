"""vorq: testing machine-learning classifiers and their tabular data."""
import atexit
import sys

from vorq.config import get_config, get_pipeline_details, load_config, vorq_config, vorq_pipeline_details
from vorq.datasets import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.vorq_dataissues import DataIssue, get_data_issues
from vorq.saas import login, login_using_token, logout
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus
from vorq.telemetry import disable_telemetry, enable_telemetry, is_telemetry_enabled, send_telemetry
from vorq.utils import load_sample

__version__ = "1.6.0"
__all__ = [
    "login",
    "logout",
    "login_using_token",
    "SimpleDatasetBuilder",
    "BiasDatasetBuilder",
    "load_config",
    "get_config",
    "vorq_config",
    "load_sample",
    "SnapshotStage",
    "SnapshotStatus",
    "get_data_issues",
    "DataIssue",
    "is_telemetry_enabled",
    "enable_telemetry",
    "disable_telemetry",
    "vorq_pipeline_details",
    "get_pipeline_details",
]
