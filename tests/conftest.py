"""Test-run setup shared by every area."""
import os
import tempfile

# The run never touches the user's data directory: unless a database is given (the PostgreSQL
# run sets one), everything the package stores goes to a throw-away SQLite file.
if "VORQ_DSN" not in os.environ:
    _database_dir = tempfile.mkdtemp(prefix="vorq-tests-")
    os.environ["VORQ_DSN"] = "sqlite:///" + os.path.join(_database_dir, "vorq-tests.db")

import pytest  # noqa: E402

from helpers.shared_state import empty_bus, session_module_at  # noqa: E402

# The scan fixtures serve the scan-operation tests and the tests of the pipelines they run.
pytest_plugins = ["helpers.scan_fixtures"]


@pytest.fixture
def bus(monkeypatch):
    """An empty event bus, restored after the test."""
    return empty_bus(monkeypatch)


@pytest.fixture
def database(monkeypatch, tmp_path):
    """The session of an empty SQLite file of the test's own, migrated on first use."""
    with session_module_at(monkeypatch, "sqlite:///" + str(tmp_path / "vorqcore.db")) as db_session:
        yield db_session.get_session()
