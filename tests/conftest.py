"""Test-run setup shared by every area."""
import os
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parent

# Test helpers (loopback stand-ins, temporary databases) are imported by folder name.
if str(TESTS) not in sys.path:
    sys.path.insert(0, str(TESTS))

# The run never touches the user's data directory: unless a database is given (the PostgreSQL
# run sets one), everything the package stores goes to a throw-away SQLite file.
if "VORQ_DSN" not in os.environ:
    _database_dir = tempfile.mkdtemp(prefix="vorq-tests-")
    os.environ["VORQ_DSN"] = "sqlite:///" + os.path.join(_database_dir, "vorq-tests.db")
