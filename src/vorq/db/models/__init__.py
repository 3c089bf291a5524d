"""The record classes of the local database and its sessions."""
from vorq.db.models.base import Base
from vorq.db.models.charting import ChartSubmission, DataFeatureProfile
from vorq.db.models.config import Config
from vorq.db.models.contributor import Contributor
from vorq.db.models.data import Data, DataConfig
from vorq.db.models.model import Model
from vorq.db.models.migration import Migration
from vorq.db.models.project import Project
from vorq.db.models.scan import Scan, ScanType, Metric, ScanStatus, Issue, IssueAggregate, Segment, ScanConfig
from vorq.db.models.schemaversion import SchemaVersion
from vorq.db.models.snapshot import Snapshot
from vorq.db.models.user import User
from vorq.db.models.session import get_session, get_engine, get_session_factory

__all__ = [
    "Base", "ChartSubmission", "DataFeatureProfile", "Config", "Contributor", "Data", "DataConfig",
    "Issue", "IssueAggregate", "Metric", "Migration", "Model", "Project", "Scan", "ScanStatus",
    "ScanConfig", "ScanType", "SchemaVersion", "Segment", "Snapshot", "User",
    "get_engine", "get_session", "get_session_factory",
]
