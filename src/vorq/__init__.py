"""vorq: testing machine-learning classifiers and their tabular data."""
import atexit
import sys

from vorq import projects
from vorq._version import __version__  # noqa: F401 - the package attribute `vorq.__version__`
from vorq.calculation_handlers import get_histogram_calculator, proxy_calculation_for_type, register_histogram_handler
from vorq.config import vorq_config, vorq_pipeline_details, get_config, get_pipeline_details, load_config
from vorq.custom_metrics import (
    actual_values,
    custom_metric,
    data_values,
    negative_outcome,
    positive_outcome,
    prediction_values,
    privileged_class,
    unprivileged_class,
)
from vorq.datasets import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.db.handlers import register_db_handlers
from vorq.drift_measures import concept_drift_measure, drift_measure
from vorq.vorq_dataissues import DataIssue, get_data_issues
from vorq.measures import correlation_measure
from vorq.model import Model
from vorq.saas import login, login_using_token, logout
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus
from vorq.telemetry import disable_telemetry, enable_telemetry, is_telemetry_enabled, send_telemetry
from vorq.utils import load_sample

register_db_handlers()

IS_INTERACTIVE = hasattr(sys, "ps1")
if IS_INTERACTIVE and not is_telemetry_enabled():
    print("Help improve our product: Call `vorq.enable_telemetry()` to provide\nanonymous library usage statistics.\n        ")

send_telemetry("library-startup")
atexit.register(send_telemetry, "library-exit")

__all__ = [
    "login",
    "logout",
    "login_using_token",
    "projects",
    "SimpleDatasetBuilder",
    "BiasDatasetBuilder",
    "load_config",
    "get_config",
    "vorq_config",
    "Model",
    "load_sample",
    "SnapshotStage",
    "SnapshotStatus",
    "custom_metric",
    "prediction_values",
    "actual_values",
    "positive_outcome",
    "negative_outcome",
    "data_values",
    "correlation_measure",
    "drift_measure",
    "concept_drift_measure",
    "privileged_class",
    "unprivileged_class",
    "get_data_issues",
    "DataIssue",
    "is_telemetry_enabled",
    "enable_telemetry",
    "disable_telemetry",
    "register_histogram_handler",
    "get_histogram_calculator",
    "vorq_pipeline_details",
    "get_pipeline_details",
    "proxy_calculation_for_type",
]
