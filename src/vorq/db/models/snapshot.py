"""The stored form of a snapshot."""
from __future__ import annotations

from sqlalchemy import JSON, Column, Enum, ForeignKey, String
from sqlalchemy.orm import relationship

from vorq.db.models.base import Base, created_column, text_id_column
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus

__all__ = ["Snapshot"]


class Snapshot(Base):
    __tablename__ = "snapshot"

    id = text_id_column()
    pipeline_id = Column(String)
    run_id = Column(String)
    created = created_column()
    name = Column(String)
    project_id = Column(String, ForeignKey("project.id"))
    model_id = Column(String, ForeignKey("model.id"))
    data_id = Column(String, ForeignKey("data.id"))
    comparison_data_id = Column(String, ForeignKey("data.id"))
    stage = Column(Enum(SnapshotStage))
    status = Column(Enum(SnapshotStatus))
    significant_features = Column(String)
    meta = Column(JSON)

    project = relationship("Project", foreign_keys=[project_id], back_populates="snapshots")
    scans = relationship("Scan", back_populates="snapshot", order_by="Scan.created")
    model = relationship("Model", foreign_keys=[model_id])
    data = relationship("Data", foreign_keys=[data_id])
    comparison_data = relationship("Data", foreign_keys=[comparison_data_id])

    def __json__(self):
        """Fields which are serialised to JSON"""
        return (
            "id", "pipeline_id", "run_id", "created", "name", "project_id", "model_id", "data_id",
            "comparison_data_id", "stage", "status", "significant_features", "meta",
        )
