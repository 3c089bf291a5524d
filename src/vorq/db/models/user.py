"""Defines the user record"""
from __future__ import annotations

import os
from typing import List, Optional

from sqlalchemy import Boolean, Column, Integer, String

from vorq.db.models.base import Base, created_column, modified_column

__all__ = ["User", "current_username", "USERNAME_ENV", "DEFAULT_USERNAME"]

# The local user the library works as; the environment can name another one.
USERNAME_ENV = "VORQ_USER"
DEFAULT_USERNAME = "demo"


def current_username() -> str:
    """The user name of the local user: `VORQ_USER` when set and not empty, else "demo"."""
    return os.environ.get(USERNAME_ENV) or DEFAULT_USERNAME


class User(Base):
    __tablename__ = "users"

    id = Column(Integer, primary_key=True, index=True)
    username = Column(String, nullable=True)
    password = Column(String, nullable=True)
    full_name = Column(String, nullable=True)
    is_active = Column(Boolean, nullable=True, default=True, server_default="true")
    roles = Column(String, nullable=True)
    created = created_column()
    modified = modified_column()

    def __json__(self):
        return ("id", "username", "full_name", "is_active", "roles")

    @classmethod
    def get_current_user(cls, session) -> "User":
        """Default user is 'demo'"""
        username = current_username()
        # The user name carries no unique constraint: two processes that created the user at
        # the same moment leave two rows, and the oldest one stays the current user.
        user = session.query(cls).filter_by(username=username).order_by(cls.id).first()
        if user is None:
            user = cls(username=username)
            session.add(user)
            session.commit()
        return user

    @property
    def rolenames(self) -> List[str]:
        if self.roles is None:
            return []
        return self.roles.split(",")

    @classmethod
    def lookup(cls, username: str) -> Optional["User"]:
        from vorq.db.models.session import get_session

        return get_session().query(cls).filter_by(username=username).one_or_none()

    @classmethod
    def identify(cls, user_id) -> Optional["User"]:
        from vorq.db.models.session import get_session

        return get_session().get(cls, user_id)

    @property
    def identity(self):
        return self.id

    def __repr__(self) -> str:
        return "<User [" + str(self.id) + "] " + str(self.username) + ' "' + str(self.full_name) + '">'
