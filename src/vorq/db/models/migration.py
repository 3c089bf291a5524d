"""Define which migrations have been applied to this database"""
from __future__ import annotations

from datetime import datetime

from sqlalchemy import TIMESTAMP, Column, String

from vorq.db.models.base import Base

__all__ = ["Migration"]


class Migration(Base):
    __tablename__ = "migration"

    # The migration file's name, extension included: one row per applied file.
    name = Column(String, primary_key=True)
    date = Column(TIMESTAMP, default=datetime.utcnow)
