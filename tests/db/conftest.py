import os
import sys
import tempfile
import threading
import uuid

import pytest

# Nothing here may reach the user's data directory: the default database location is
# computed under a private folder before the session module is first imported.
os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="vorq-xdg-")

from helpers.db_subprocess import PRELUDE, python_environment  # noqa: E402
from helpers.shared_state import session_module_at  # noqa: E402

import sqlalchemy  # noqa: E402
from sqlalchemy import event  # noqa: E402


POSTGRESQL = os.environ.get("VORQ_DSN", "").startswith("postgresql")


@pytest.fixture(scope="session")
def server_database():
    """A database of our own on the PostgreSQL server that VORQ_DSN names, or None on SQLite."""
    if not POSTGRESQL:
        yield None
        return
    server_url = sqlalchemy.engine.make_url(os.environ["VORQ_DSN"])
    name = "vorq_test_" + uuid.uuid4().hex[:12]
    admin = sqlalchemy.create_engine(server_url, isolation_level="AUTOCOMMIT")
    with admin.connect() as connection:
        connection.exec_driver_sql('CREATE DATABASE "' + name + '"')
    yield server_url.set(database=name)
    with admin.connect() as connection:
        connection.exec_driver_sql('DROP DATABASE "' + name + '" WITH (FORCE)')
    admin.dispose()


@pytest.fixture
def database_url(server_database, tmp_path):
    """A URL of an empty database for one test."""
    if server_database is None:
        return "sqlite:///" + str(tmp_path / "vorqcore.db")
    engine = sqlalchemy.create_engine(server_database)
    with engine.begin() as connection:
        # Connections a previous test left open would hold locks that the drop waits for.
        connection.exec_driver_sql(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
            " WHERE datname = current_database() AND pid <> pg_backend_pid()"
        )
        connection.exec_driver_sql("DROP SCHEMA public CASCADE")
        connection.exec_driver_sql("CREATE SCHEMA public")
    engine.dispose()
    return server_database.render_as_string(hide_password=False)


@pytest.fixture
def fresh_store(monkeypatch, database_url):
    """The session module pointed at an empty database, with no engine, sessions or migration yet."""
    with session_module_at(monkeypatch, database_url) as store:
        yield store


@pytest.fixture
def session(fresh_store):
    """The migrated thread-scoped session of an empty database."""
    return fresh_store.get_session()


@pytest.fixture
def announced(monkeypatch):
    """The records handed to the dashboard client, in order."""
    import vorq.saas

    records = []
    monkeypatch.setattr(vorq.saas, "submit_record_to_dashboard", records.append)
    return records


@pytest.fixture
def handlers(bus, session, announced):
    from vorq.db import handlers as module

    module.register_db_handlers()
    return module



@pytest.fixture
def run_python(tmp_path):
    """Run code in a fresh interpreter (see `python_environment`); returns the finished process."""
    import subprocess

    def run(code, env=None, check=True):
        result = subprocess.run(
            [sys.executable, "-c", PRELUDE + code], env=python_environment(tmp_path / "data-home", **(env or {})),
            cwd=str(tmp_path), capture_output=True, text=True, timeout=120,
        )
        if check and result.returncode != 0:
            raise AssertionError(result.stderr)
        return result

    return run


@pytest.fixture
def checked_out(fresh_store):
    """The connections checked out of the engine's pool and not yet given back, by thread."""
    engine = fresh_store.get_engine()
    held = {}

    def on_checkout(_dbapi_connection, record, _proxy):
        held[id(record)] = threading.get_ident()

    def on_checkin(_dbapi_connection, record):
        held.pop(id(record), None)

    event.listen(engine, "checkout", on_checkout)
    event.listen(engine, "checkin", on_checkin)
    yield held
    event.remove(engine, "checkout", on_checkout)
    event.remove(engine, "checkin", on_checkin)
