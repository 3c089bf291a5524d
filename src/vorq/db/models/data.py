"""Datasets, known by name and content hash, with the configuration they were built under."""
from __future__ import annotations

from typing import Optional

from sqlalchemy import JSON, Column, ForeignKey, String
from sqlalchemy.orm import Mapped, relationship

from vorq.db.models.base import Base, text_id_column

__all__ = ["Data", "DataConfig"]


class DataConfig(Base):
    __tablename__ = "dataconfig"

    id = text_id_column()
    data_id = Column(String, ForeignKey("data.id"))
    config_details = Column(JSON)

    data = relationship("Data", back_populates="config")


class Data(Base):
    __tablename__ = "data"

    id = text_id_column()
    name = Column(String)
    hash = Column(String)

    # Profiles belong to the checksum, not to one data record (see DataFeatureProfile.hash).
    feature_profiles = relationship("DataFeatureProfile", backref="data")
    config: Mapped[Optional[DataConfig]] = relationship("DataConfig", uselist=False, back_populates="data")

    # Not a column: a place for a summary that is never stored.
    summary = None
