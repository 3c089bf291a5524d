"""A thread that has used the store holds no database connection once the library's call returns."""
import threading
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import vorq.projects as projects
import vorq.telemetry as telemetry
from vorq.datasets.builders import SimpleDatasetBuilder

THRESHOLDS = {"accuracy": (0.5, 1.0)}


def held_by_this_thread(checked_out):
    return [thread for thread in list(checked_out.values()) if thread == threading.get_ident()]


def build_dataset(rows=40):
    frame = pd.DataFrame({"x": np.arange(rows, dtype=float), "y": [0, 1] * (rows // 2)})
    frame["p"] = frame["y"]
    return SimpleDatasetBuilder.from_dataframe(frame, target_feature="y", prediction_feature="p").build()


def _first_telemetry_check(world):
    # As at the package's import: the switch is not known yet and is read from the store.
    world.monkeypatch.setitem(vars(telemetry), "__enabled", None)
    return telemetry.is_telemetry_enabled()


@pytest.fixture
def world(handlers, checked_out, monkeypatch):
    """A stored project with a snapshot of a dataset with predictions, scanned once, its connections
    watched from the start. As after the package's import, telemetry (switched off) observes every
    event: it reads the ids of the records the handlers stored."""
    world = SimpleNamespace(monkeypatch=monkeypatch)
    _first_telemetry_check(world)
    world.project = projects.open("threads")
    world.snapshot = world.project.snapshots.create(name="first", dataset=build_dataset(), model=None)
    world.snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    return world


def _scan_without_comparison(world):
    with pytest.raises(ValueError, match="comparison dataset"):
        world.snapshot.scan_drift_metrics()


def _rename(world):
    world.project.name = "renamed"


PUBLIC_CALLS = {
    "open a new project": lambda world: projects.open("another"),
    "open a stored project": lambda world: projects.open("threads"),
    "list the projects": lambda world: projects.get_all_projects(),
    "build a dataset": lambda world: build_dataset(rows=20),
    "create a snapshot": lambda world: world.project.snapshots.create(name="more", dataset=build_dataset(), model=None),
    "find a snapshot by id": lambda world: world.project.snapshots.get_by_id(world.snapshot.id),
    "find a snapshot by name": lambda world: world.project.snapshots.get_by_name("first"),
    "list the snapshots": lambda world: world.project.snapshots.get_all(),
    "rename a project": _rename,
    "update the KPIs": lambda world: world.project.update_kpis(nr_issues_found=1),
    "summarise a frame": lambda world: world.project.submit_data_summary(pd.DataFrame({"a": range(20), "b": [0, 1] * 10})),
    "scan": lambda world: world.snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS),
    "a scan that fails": _scan_without_comparison,
    "read the scans back": lambda world: world.snapshot.get_all_scans(),
    "read the telemetry switch": _first_telemetry_check,
    "switch telemetry off": lambda world: telemetry.disable_telemetry(),
}


@pytest.mark.parametrize("call", PUBLIC_CALLS.values(), ids=PUBLIC_CALLS.keys())
def test_a_public_call_returns_holding_no_connection(world, checked_out, call):
    call(world)
    assert held_by_this_thread(checked_out) == []


def test_records_read_back_stay_readable_after_the_call(world):
    [scan] = world.snapshot.get_all_scans()
    assert (scan.name, scan.type, [issue.metric for issue in scan.issues]) == ("Scan 1", "ACCURACY METRICS", [])
    assert [segment.business_rule for segment in scan.segments] == ["all"]
    found = world.project.snapshots.get_by_name("first")
    assert (found.id, found.name) == (world.snapshot.id, "first")


def test_idle_threads_that_scanned_leave_the_pool_free(world, checked_out):
    threads = 32
    started, scanned, finish = threading.Barrier(threads), threading.Barrier(threads + 1), threading.Event()
    failures, still_held = [], []

    def scan_and_stay():
        try:
            started.wait()
            world.snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
            still_held.extend(held_by_this_thread(checked_out))
        except BaseException as error:
            failures.append(error)
        scanned.wait()
        finish.wait()

    workers = [threading.Thread(target=scan_and_stay) for _ in range(threads)]
    for worker in workers:
        worker.start()
    try:
        scanned.wait()
        assert failures == [] and still_held == []
        # Every thread is alive and none holds a connection: the next scan gets one without waiting
        # (a pool that had run out would make it wait, then fail).
        assert checked_out == {}
        world.snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
        assert held_by_this_thread(checked_out) == []
    finally:
        finish.set()
        for worker in workers:
            worker.join()
    assert len(world.snapshot.get_all_scans()) == threads + 2


def test_threads_of_one_process_scanning_at_once_all_get_their_turn_to_write(world):
    # Each thread's result writes wait for every other thread's: on SQLite they queue for one lock.
    threads, scans_each = 16, 3
    started = threading.Barrier(threads)
    failures = []

    def scan():
        try:
            started.wait()
            for _ in range(scans_each):
                world.snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
        except BaseException as error:
            failures.append(error)

    workers = [threading.Thread(target=scan) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert failures == []
    assert len(world.snapshot.get_all_scans()) == threads * scans_each + 1
