"""Blank Template for new models

Copy this module to start a new record class. Name record classes after what they
record, without a "Record" suffix (`Model`, not `ModelRecord`). This module is not
imported by the package, so its table is not part of the schema.
"""
from __future__ import annotations

from sqlalchemy import Column, Integer, String

from vorq.db.models.base import Base, created_column, modified_column


class Template(Base):
    __tablename__ = "template"

    id = Column(Integer, primary_key=True)
    name = Column(String)
    created = created_column()
    modified = modified_column()
