"""Define the database schema version"""
from __future__ import annotations

from sqlalchemy import Column, Integer

from vorq.db.models.base import Base

__all__ = ["SchemaVersion"]


class SchemaVersion(Base):
    __tablename__ = "schema_version"

    # The legacy schema number of databases older than the migration table.
    version = Column(Integer, primary_key=True)

    def __repr__(self) -> str:
        return "<VORQ:Schema version " + str(self.version) + ">"
