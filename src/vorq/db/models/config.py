"""Persistent settings of an installation, one row per key."""
from __future__ import annotations

from typing import Any, Optional

from sqlalchemy import JSON, Column, String
from sqlalchemy.exc import NoResultFound

from vorq.db.models.base import Base

__all__ = ["Config"]


class Config(Base):
    """Persistent user configuration lives in this database"""

    __tablename__ = "config"

    CURRENT_PROJECT = "current-project"
    UUID = "uuid"
    TELEMETRY_ENABLED = "telemetry-enabled"

    key = Column(String, primary_key=True)
    value = Column(JSON)

    @classmethod
    def get_current_project_id(cls, session) -> Optional[int]:
        """Get the current project id"""
        try:
            return session.query(cls).filter(cls.key == cls.CURRENT_PROJECT).one().value
        except NoResultFound:
            return None

    @classmethod
    def get(cls, session, key: str) -> Any:
        """Get configuration value

        :param session: db session
        :param key: Configuration item to fetch
        """
        entry = session.get(cls, key)
        return None if entry is None else entry.value

    @classmethod
    def set(cls, session, key: str, value: Optional[str]) -> None:
        """Set a configuration value and commit"""
        entry = session.get(cls, key)
        if entry is not None:
            entry.value = value
        else:
            session.add(cls(key=key, value=value))
        session.commit()

    def __str__(self) -> str:
        return "<VORQ:Config " + str(self.key) + "=" + str(self.value) + ">"
