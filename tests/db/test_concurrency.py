import subprocess
import sys
import time

from helpers.db_subprocess import PRELUDE, python_environment
from vorq.db import migrate as migrations

# Each process waits for the same moment, then migrates the new file and writes through the
# handlers: projects, a dataset that both build, datasets of its own, a snapshot and a scan.
WORKER = """
import sys, time
from helpers import db_objects as objects
from vorq.db.events import Events, handle_event
from vorq.db.handlers import register_db_handlers
from vorq.db.models.scan import ScanType_

tag, start_at = sys.argv[1], float(sys.argv[2])
time.sleep(max(0.0, start_at - time.time()))
register_db_handlers()
for number in range(15):
    handle_event(Events.PROJECT_CREATED, objects.project(name=tag + str(number)))
    handle_event(Events.DATASET_CREATED, objects.dataset(name="shared", checksum="same"))
    handle_event(Events.DATASET_CREATED, objects.dataset(name=tag, checksum=str(number)))
project = objects.project(name=tag)
handle_event(Events.PROJECT_CREATED, project)
snapshot = objects.snapshot(project, objects.dataset(name="shared", checksum="same"))
handle_event(Events.SNAPSHOT_CREATED, snapshot)
scan_ref = {}
handle_event(Events.SCAN_STARTED, snapshot, scan_ref, ScanType_.DRIFT_METRICS)
handle_event(Events.SCAN_FINISHED, snapshot, scan_ref["scan"], [objects.Pipeline()], None)
"""


def test_two_processes_on_one_new_database_lose_nothing(tmp_path, fresh_store):
    # On SQLite both processes open the same new file.
    environment = python_environment(tmp_path / "home", VORQ_DSN=fresh_store._dsn)
    start_at = str(time.time() + 3)
    code = PRELUDE + WORKER
    workers = [
        subprocess.Popen([sys.executable, "-c", code, tag, start_at], env=environment, cwd=str(tmp_path),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for tag in ("a", "b")
    ]
    for worker in workers:
        _, errors = worker.communicate(timeout=120)
        assert worker.returncode == 0, errors

    from vorq.db.models import Config, Data, DataConfig, Migration, Project, Scan, ScanStatus, ScanType, Snapshot, User

    session = fresh_store.get_session()
    shipped = [m.name for m in migrations.get_available_migrations(str(migrations._get_sample_data_path("db/migrations")))]
    assert sorted(name for (name,) in session.query(Migration.name)) == sorted(shipped)
    assert session.query(Config).filter_by(key="uuid").count() == 1
    assert session.query(User).count() == 1
    assert session.query(Project).count() == 32
    assert session.query(Data).filter_by(name="shared").count() == 1
    assert {(d.name, d.hash) for d in session.query(Data).filter(Data.name != "shared")} == {
        (tag, str(number)) for tag in "ab" for number in range(15)}
    assert session.query(DataConfig).count() == 60
    assert session.query(Snapshot).count() == 2 and session.query(ScanType).count() == 1
    assert [scan.status for scan in session.query(Scan)] == [ScanStatus.COMPLETED] * 2
