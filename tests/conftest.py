"""Test-run setup shared by every area."""
import os
import tempfile

# Threads are capped for the whole run, before any library starts its pools: the suite is many small
# fits and scans, and on a machine running other work a pool sized to every core stalls each of them
# (a gradient-boosting fit on eight OpenMP threads took minutes on an oversubscribed machine, a second
# on one thread). The package's own threaded steps keep two threads, so their parallel paths still run.
# A value the caller set wins.
for _variable, _threads in (("OMP_NUM_THREADS", "1"), ("OPENBLAS_NUM_THREADS", "1"), ("MKL_NUM_THREADS", "1"),
                            ("LOKY_MAX_CPU_COUNT", "1"), ("VORQ_THREADS", "2")):
    os.environ.setdefault(_variable, _threads)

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
