"""Processes that store the same thing at the same moment leave one row of it."""
import subprocess
import sys
import time

from helpers.db_subprocess import python_environment

PROCESSES = 4

# Each process builds the same small dataset, waits for the common moment, then does what the test names.
WORKER = """
import sys, time
import pandas as pd
import vorq

action, start_at = sys.argv[1], float(sys.argv[2])
frame = pd.DataFrame({"a": [1, 2, 3, 4, 5] * 4, "b": list("xyzwv") * 4, "y": [0, 1] * 10})
dataset = vorq.SimpleDatasetBuilder.from_dataframe(frame, target_feature="y").build()
project = vorq.projects.open("setup") if action == "snapshot" else None
time.sleep(max(0.0, start_at - time.time()))
if action == "open":
    vorq.projects.open("shared")
else:
    project.snapshots.create(name="same data", dataset=dataset, model=None, generate_data_profiles=True)
print(dataset.overall_checksum)
"""


def _run_at_once(tmp_path, dsn, action):
    environment = python_environment(tmp_path / "home", VORQ_DSN=dsn)
    # The package is imported (and the database migrated) first, so that the processes meet at the writes.
    subprocess.run([sys.executable, "-c", "import vorq"], env=environment, check=True, cwd=str(tmp_path))
    start_at = str(time.time() + 4)
    workers = [
        subprocess.Popen([sys.executable, "-c", WORKER, action, start_at], env=environment, cwd=str(tmp_path),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(PROCESSES)
    ]
    checksums = set()
    for worker in workers:
        output, errors = worker.communicate(timeout=180)
        assert worker.returncode == 0, errors
        checksums.add(output.split()[-1])
    [checksum] = checksums
    return checksum


def test_projects_opened_at_once_in_several_processes_are_one_project(tmp_path, fresh_store):
    _run_at_once(tmp_path, fresh_store._dsn, "open")
    from vorq.db.models import Project

    assert fresh_store.get_session().query(Project).filter_by(name="shared").count() == 1


def test_snapshots_of_the_same_data_at_once_store_one_summary_and_one_profile(tmp_path, fresh_store, bus):
    checksum = _run_at_once(tmp_path, fresh_store._dsn, "snapshot")
    from vorq.db.models import ChartSubmission, DataFeatureProfile

    session = fresh_store.get_session()
    assert session.query(ChartSubmission).filter_by(hash=checksum).count() == 1
    assert session.query(ChartSubmission).count() == 1
    profiled = [feature for (feature,) in session.query(DataFeatureProfile.feature).filter_by(hash=checksum)]
    assert sorted(profiled) == ["a", "b", "y"]


def test_summary_rows_that_older_versions_stored_twice_are_read_first_one_wins(fresh_store, bus):
    from vorq import charting
    from vorq.db.models import ChartSubmission

    session = fresh_store.get_session()
    session.add_all([ChartSubmission(hash="same", summary={"first": 1}), ChartSubmission(hash="same", summary={})])
    session.commit()

    class Stored:
        overall_checksum = "same"

    assert charting.generate_summary_histograms(Stored()) == {"first": 1}
    assert session.query(ChartSubmission).count() == 2


def test_local_projects_of_one_name_open_as_one(fresh_store, bus):
    import vorq.projects
    from vorq.db.models import Project

    session = fresh_store.get_session()
    session.add_all([Project(name="twice"), Project(name="twice")])
    session.commit()
    assert vorq.projects.open("twice").name == "twice"
    assert session.query(Project).count() == 2
