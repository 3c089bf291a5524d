"""Chart summaries and feature profiles of datasets, keyed by the dataset's checksum."""
from __future__ import annotations

from datetime import datetime

from sqlalchemy import TIMESTAMP, JSON, Column, Float, ForeignKeyConstraint, Integer, String

from vorq.db.models.base import Base

__all__ = ["ChartSubmission", "DataFeatureProfile"]


class ChartSubmission(Base):
    """Record whether chart summary data has been submitted for a given dataset"""

    __tablename__ = "chartsubmission"

    id = Column(Integer, primary_key=True)
    hash = Column(String)
    created = Column(TIMESTAMP, default=datetime.now)
    summary = Column(JSON)


class DataFeatureProfile(Base):
    """Record data profile for a feature in a dataset"""

    __tablename__ = "datafeatureprofile"
    # The reference to data.hash links a profile to every data record of its checksum. That
    # column is not unique (one checksum may be stored under several names), which SQLite
    # accepts and PostgreSQL refuses in DDL, so the constraint is written on SQLite only; the
    # mapping uses it everywhere.
    __table_args__ = (ForeignKeyConstraint(["hash"], ["data.hash"]).ddl_if(dialect="sqlite"),)

    id = Column(Integer, primary_key=True)
    hash = Column(String)
    created = Column(TIMESTAMP, default=datetime.now)
    feature = Column(String)
    condition = Column(String)
    type = Column(Integer)
    distinct_values = Column(Integer)
    maximum_value = Column(Float)
    minimum_value = Column(Float)
    num_missing_values = Column(Integer, default=0)
    percentage_missing_values = Column(Float, default=0.0)
