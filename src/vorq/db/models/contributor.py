"""A user's part in a project, read-only or not."""
from __future__ import annotations

from sqlalchemy import Boolean, Column, ForeignKey, Integer, String
from sqlalchemy.orm import relationship

from vorq.db.models.base import Base

__all__ = ["Contributor"]


class Contributor(Base):
    __tablename__ = "contributor"

    id = Column(Integer, primary_key=True, index=True)
    user_id = Column(Integer, ForeignKey("users.id"), nullable=True)
    project_id = Column(String, ForeignKey("project.id"), nullable=True)
    read_only = Column(Boolean, nullable=True, default=False)

    user = relationship("User", foreign_keys=[user_id], backref="users")
    project = relationship("Project", foreign_keys=[project_id], backref="contributors")

    def __json__(self):
        return ("id", "user_id", "project_id", "read_only")
