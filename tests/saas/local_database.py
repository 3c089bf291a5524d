"""A temporary local database for the dashboard, telemetry and charting tests.

It uses the package's schema (`vorq.db.models`) when that exists, else the stand-in schema installed
under the same module name. `get_session` of the schema is replaced so that everything the code under
test stores goes to a SQLite file of the test's own; the user's data directory is never touched.
"""
from __future__ import annotations

import json
import os
import sys
import tempfile
import uuid
from dataclasses import dataclass
from typing import Any, Callable

from sqlalchemy import create_engine
from sqlalchemy.orm import scoped_session, sessionmaker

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


def open_database(path: str, setattr_: Callable[[Any, str, Any], None] = setattr,
                  setitem: Callable[[Any, str, Any], None] = None) -> LocalDatabase:
    """Create the schema in a new SQLite file at `path` and point the schema's `get_session` at it.

    `setattr_` and `setitem` make the replacements (pytest's monkeypatch undoes them after a test)."""
    models = _schema(setitem or (lambda mapping, key, value: mapping.__setitem__(key, value)))
    engine = create_engine("sqlite:///" + path, json_serializer=_json_serializer(),
                           connect_args={"check_same_thread": False})
    models.Base.metadata.create_all(engine)
    session = scoped_session(sessionmaker(bind=engine))
    installation_id = str(uuid.uuid1())
    models.Config.set(session, models.Config.UUID, installation_id)
    setattr_(models, "get_session", lambda: session)
    return LocalDatabase(models, session, installation_id, engine)


def _schema(setitem):
    try:
        models = _import_schema()
    except ModuleNotFoundError as error:
        if error.name != SCHEMA_MODULE:
            raise
        from saas import standin_models as models

        setitem(sys.modules, SCHEMA_MODULE, models)
    return models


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


def _json_serializer():
    try:
        from vorq.db.serializer import json_serializer
    except ModuleNotFoundError:
        return lambda value: json.dumps(value, default=lambda item: item.item())
    return json_serializer
