"""A temporary local database for the dashboard, telemetry and charting tests.

It uses the package's schema (`vorq.db.models`); the schema's `get_session` is replaced so that
everything the code under test stores goes to a SQLite file of the test's own; the user's data
directory is never touched.
"""
from __future__ import annotations

import os
import sys
import tempfile
import uuid
from dataclasses import dataclass
from typing import Any, Callable

from sqlalchemy import create_engine
from sqlalchemy.orm import scoped_session, sessionmaker

from vorq.db.serializer import json_serializer

SCHEMA_MODULE = "vorq.db.models"


@dataclass
class LocalDatabase:
    models: Any
    session: Any
    installation_id: str
    engine: Any

    def close(self) -> None:
        self.session.remove()
        self.engine.dispose()


def open_database(path: str, setattr_: Callable[[Any, str, Any], None] = setattr) -> LocalDatabase:
    """Create the schema in a new SQLite file at `path` and point the schema's `get_session` at it.

    `setattr_` makes the replacement (pytest's monkeypatch undoes it after a test)."""
    models = _import_schema()
    engine = create_engine("sqlite:///" + path, json_serializer=json_serializer,
                           connect_args={"check_same_thread": False})
    models.Base.metadata.create_all(engine)
    session = scoped_session(sessionmaker(bind=engine))
    installation_id = str(uuid.uuid1())
    models.Config.set(session, models.Config.UUID, installation_id)
    setattr_(models, "get_session", lambda: session)
    return LocalDatabase(models, session, installation_id, engine)


def _import_schema():
    if SCHEMA_MODULE in sys.modules or "VORQ_DSN" in os.environ:
        import vorq.db.models as models

        return models
    # Importing the schema fixes the database location (read once): point it away from the user's data
    # directory while it loads.
    os.environ["VORQ_DSN"] = "sqlite:///" + os.path.join(tempfile.mkdtemp(), "unused.db")
    try:
        import vorq.db.models as models
    finally:
        del os.environ["VORQ_DSN"]
    return models
