"""The stored form of a user-facing project."""
from __future__ import annotations

from typing import TYPE_CHECKING

from sqlalchemy import Boolean, Column, ForeignKey, Integer, String
from sqlalchemy.orm import relationship

from vorq.db.models.base import Base, created_column, modified_column, text_id_column
from vorq.db.models.user import User

if TYPE_CHECKING:  # the user-facing project module imports this package
    import vorq.projects

__all__ = ["Project"]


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
    def to_db(cls, session, project: vorq.projects.Project) -> Project:
        """A new, not yet added record of `project`, owned by the current user."""
        name = project.name
        owner = User.get_current_user(session)
        selection_criteria = project._selection_criteria
        return cls(name=name, owner=owner, selection_criteria=selection_criteria)
