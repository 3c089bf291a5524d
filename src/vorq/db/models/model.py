"""The stored form of the model a snapshot was taken with."""
from __future__ import annotations

from sqlalchemy import Column, String

from vorq.db.models.base import Base, created_column, text_id_column

__all__ = ["Model"]


class Model(Base):
    __tablename__ = "model"

    id = text_id_column()
    architecture = Column(String)
    label = Column(String)
    created = created_column()
