"""Scans interrupted (Ctrl-C) at random points, the store's own statements among them: each leaves the
store as a finished call does, its connection given back, the thread's session usable and the scan's
row settled, and the next scan works."""
import logging
import random
import signal
import sqlite3
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

import vorq.projects as projects
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db.models.scan import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus

THRESHOLDS = {"accuracy": (0.5, 1.0)}
ATTEMPTS = 400
# The loop stops early rather than run long on a loaded machine; the interruptions counted must
# still be many.
TIME_BUDGET = 20.0
ENOUGH_INTERRUPTIONS = 50


SPARED = {logging.__file__, threading.__file__}


class Interrupt:
    """Sends this process a SIGINT, as Ctrl-C does, at its `after`-th profiled event (a call or a
    return of a Python or a C function) from now on, once; the interpreter's handler raises
    KeyboardInterrupt at the next step of whatever runs in the main thread."""

    def __init__(self, after):
        self.left = after

    def __call__(self, frame, _event, _arg):
        # Not inside the logging and threading modules: an interruption between their taking a lock
        # and their `try` leaves it held, and every later log record of any thread waits for ever.
        if frame.f_code.co_filename in SPARED or (frame.f_back and frame.f_back.f_code.co_filename in SPARED):
            return
        self.left -= 1
        if self.left == 0:
            sys.setprofile(None)
            signal.raise_signal(signal.SIGINT)

    def __enter__(self):
        sys.setprofile(self)
        return self

    def __exit__(self, *_exc):
        sys.setprofile(None)
        return False


@pytest.fixture
def ctrl_c_raises():
    """The interpreter's own Ctrl-C handler, for the time of a test: a run started in the background of a
    shell script inherits Ctrl-C ignored, and an ignored SIGINT interrupts nothing."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def snapshot(handlers, checked_out):
    frame = pd.DataFrame({"x": np.arange(200, dtype=float), "y": [0, 1] * 100})
    frame["p"] = frame["y"]
    dataset = SimpleDatasetBuilder.from_dataframe(frame, target_feature="y", prediction_feature="p").build()
    snapshot = projects.open("interrupted").snapshots.create(name="first", dataset=dataset, model=None)
    snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    return snapshot


def _events_of_one_scan(snapshot):
    counter = Interrupt(after=-1)
    with counter:
        snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    return -1 - counter.left


def _write_lock_is_free(fresh_store):
    """Whether another connection to the SQLite file gets its write lock at once."""
    connection = sqlite3.connect(fresh_store.get_engine().url.database, timeout=0)
    try:
        connection.execute("BEGIN IMMEDIATE")
        connection.rollback()
        return True
    except sqlite3.OperationalError:
        return False
    finally:
        connection.close()


# An interruption that lands in a finalizer the collector runs is only reported, as the interpreter does.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_scans_interrupted_anywhere_leave_the_store_as_a_finished_call_does(ctrl_c_raises, fresh_store, snapshot,
                                                                          checked_out):
    sqlite = fresh_store.get_engine().dialect.name == "sqlite"
    events = _events_of_one_scan(snapshot)
    rng = random.Random(20240501)
    interrupted, deadline = 0, time.monotonic() + TIME_BUDGET
    for _ in range(ATTEMPTS):
        if time.monotonic() > deadline:
            break
        try:
            with Interrupt(after=rng.randrange(1, events)):
                snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
        except KeyboardInterrupt:
            interrupted += 1
        assert list(checked_out.values()) == []
        assert not sqlite or _write_lock_is_free(fresh_store)
    assert interrupted >= ENOUGH_INTERRUPTIONS

    snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    session = fresh_store.get_session()
    try:
        statuses = [record.status for record in session.query(ScanRecord).filter_by(snapshot_id=snapshot.id)
                    .order_by(ScanRecord.start_time)]
    finally:
        fresh_store.close_session()
    assert ScanStatus.STARTED not in statuses
    assert statuses[-1] == ScanStatus.COMPLETED
    assert statuses.count(ScanStatus.FAILED) >= 1
