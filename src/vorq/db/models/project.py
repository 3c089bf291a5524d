"""The stored form of a user-facing project."""
from __future__ import annotations

from typing import Optional, Protocol

from sqlalchemy import Boolean, Column, ForeignKey, Integer, String
from sqlalchemy.orm import relationship

from vorq.db.models.base import Base, created_column, modified_column, text_id_column
from vorq.db.models.user import User

__all__ = ["Project"]


class _ProjectFields(Protocol):
    """What a record is made from: a user-facing project's name and selection criteria (the record
    needs nothing else of that class, which is built on the records)."""

    name: str
    _selection_criteria: Optional[str]


class Project(Base):
    __tablename__ = "project"

    id = text_id_column(index=True)
    name = Column(String)
    deleted = Column(Boolean, default=False)
    owner_id = Column(Integer, ForeignKey("users.id"))
    created = created_column()
    modified = modified_column()
    selection_criteria = Column(String)

    owner = relationship("User", foreign_keys=[owner_id], backref="projects")
    snapshots = relationship("Snapshot", order_by="Snapshot.created", back_populates="project")

    def __json__(self):
        return ("id", "name", "owner_id", "created", "modified", "owner", "selection_criteria", "deleted")

    @classmethod
    def to_db(cls, session, project: _ProjectFields) -> Project:
        """A new, not yet added record of `project`, owned by the current user."""
        name = project.name
        owner = User.get_current_user(session)
        selection_criteria = project._selection_criteria
        return cls(name=name, owner=owner, selection_criteria=selection_criteria)
