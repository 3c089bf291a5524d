"""Information and results about a scan"""
from __future__ import annotations

import enum

from sqlalchemy import JSON, Column, DateTime, Enum, Float, ForeignKey, Integer, String
from sqlalchemy.orm import relationship

from vorq.db.models.base import Base, created_column, modified_column, text_id_column

__all__ = [
    "ScanStatus", "ScanType_", "SCAN_TYPE_MAP", "Scan", "ScanConfig", "ScanType",
    "Issue", "IssueAggregate", "Segment", "Metric",
]


class ScanStatus(enum.Enum):
    """An indicator of scan state"""

    STARTED = "started"
    COMPLETED = "completed"
    FAILED = "failed"


class ScanType_(enum.Enum):
    ACCURACY_METRICS_RCA = "ACCURACY METRICS RCA"
    ACCURACY_METRICS = "ACCURACY METRICS"
    BIAS_METRICS_RCA = "BIAS METRICS RCA"
    BIAS_METRICS = "BIAS METRICS"
    BIAS_SOURCES = "BIAS SOURCES"
    CONCEPT_DRIFT_METRICS_RCA = "CONCEPT DRIFT METRICS RCA"
    CONCEPT_DRIFT_METRICS = "CONCEPT DRIFT METRICS"
    DATA_ISSUES = "DATA ISSUES"
    DRIFT_METRICS_RCA = "DRIFT METRICS RCA"
    DRIFT_METRICS = "DRIFT METRICS"
    LEAKAGE_SOURCES = "LEAKAGE SOURCES"


SCAN_TYPE_MAP = {
    "ACCURACY METRICS RCA": "Accuracy",
    "ACCURACY METRICS": "Accuracy",
    "BIAS METRICS RCA": "Bias",
    "BIAS METRICS": "Bias",
    "BIAS SOURCES": "Bias",
    "CONCEPT DRIFT METRICS RCA": "Drift",
    "CONCEPT DRIFT METRICS": "Drift",
    "DATA ISSUES": "Data",
    "DRIFT METRICS RCA": "Drift",
    "DRIFT METRICS": "Drift",
    "LEAKAGE SOURCES": "Leakage",
}


class Scan(Base):
    __tablename__ = "scan"

    id = text_id_column()
    scantype_id = Column(Integer, ForeignKey("scantype.id"))
    name = Column(String)
    created = created_column()
    modified = modified_column()
    snapshot_id = Column(String, ForeignKey("snapshot.id"))
    start_time = Column(DateTime)
    end_time = Column(DateTime)
    status = Column(Enum(ScanStatus))
    log = Column(String)
    meta = Column(JSON)

    snapshot = relationship("Snapshot", back_populates="scans")
    type = relationship("ScanType")
    config = relationship("ScanConfig", uselist=False)

    @property
    def duration(self) -> float:
        """The running time in seconds; 0 while either end is unknown."""
        if self.start_time is None or self.end_time is None:
            return 0
        return (self.end_time - self.start_time).total_seconds()


class ScanConfig(Base):
    __tablename__ = "scanconfig"

    id = text_id_column()
    scan_id = Column(String, ForeignKey("scan.id"))
    config = Column(JSON)


class ScanType(Base):
    __tablename__ = "scantype"

    id = Column(Integer, primary_key=True)
    name = Column(String)


class Issue(Base):
    """Issues found during a scan"""

    __tablename__ = "issue"

    id = text_id_column()
    scan_id = Column(String, ForeignKey("scan.id"))
    segment_id = Column(String, ForeignKey("segment.id"))
    issue = Column(String)
    feature = Column(String)
    metric = Column(String)
    metric_value = Column(Float)
    measure = Column(String)
    measure_value = Column(Float)

    scan = relationship("Scan", backref="issues")
    segment = relationship("Segment")

    lower_threshold = Column(Float)
    upper_threshold = Column(Float)
    value = Column(String)
    record = Column(String)


class IssueAggregate(Base):
    """Aggregate of same type of issues found during a scan"""

    __tablename__ = "issueaggregate"

    id = text_id_column()
    scan_id = Column(String, ForeignKey("scan.id"))
    issue_name = Column(String)
    feature_count = Column(Float)
    segment_count = Column(Float)
    issues_tested_count = Column(Float)
    issues_found_count = Column(Float)
    metric = Column(String)
    measure = Column(String)
    lower_threshold = Column(Float)
    upper_threshold = Column(Float)

    scan = relationship("Scan", backref="issuesaggregate")

    params = Column(JSON)


class Segment(Base):
    """Segments associated with issues"""

    __tablename__ = "segment"

    id = text_id_column()
    scan_id = Column(String, ForeignKey("scan.id"))
    name = Column(String)
    business_rule = Column(String)
    volume = Column(Float)
    volume_percent_total = Column(Float)
    parent_id = Column(String, ForeignKey("segment.id"), nullable=True)
    metric_tag = Column(String)

    parent = relationship("Segment", remote_side=[id], backref="children")
    scan = relationship("Scan", backref="segments")

    def __repr__(self) -> str:
        return (
            "<Segment " + str(self.id) + ": " + str(self.scan_id) + " " + str(self.business_rule)
            + " " + str(self.volume_percent_total) + ">"
        )


class Metric(Base):
    """Metric Results"""

    __tablename__ = "metric"

    id = text_id_column()
    scan_id = Column(String, ForeignKey("scan.id"))
    name = Column(String)
    value = Column(Float)
    privileged = Column(Float)
    unprivileged = Column(Float)

    scan = relationship("Scan", backref="metrics")
