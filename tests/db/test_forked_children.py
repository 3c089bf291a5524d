"""Processes forked from one that has used the store: each child works on connections of its own, and the
parent's pooled connections go on working after the children are done."""
import multiprocessing
import os
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pandas as pd
import pytest

import vorq.projects as projects
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db.models.scan import ScanStatus

THRESHOLDS = {"accuracy": (0.5, 1.0)}
CHILDREN = 3
# A child that waits on a connection another process drives may never return: the wait is bounded.
CHILD_TIMEOUT = 120

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")

# What the parent built before it forked: the children find it in the memory they inherit.
_parent = {}


def _scan_in_child(_number):
    snapshot = _parent["snapshot"]
    snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    return len(snapshot.get_all_scans())


def _with_executor(children):
    executor = ProcessPoolExecutor(max_workers=children, mp_context=multiprocessing.get_context("fork"))
    try:
        futures = [executor.submit(_scan_in_child, number) for number in range(children)]
        return [future.result(timeout=CHILD_TIMEOUT) for future in futures]
    except BaseException:
        # A child hung on a connection it shares with the parent never ends of itself.
        for process in list(executor._processes.values()):
            process.kill()
        raise
    finally:
        executor.shutdown(wait=True)


def _with_pool(children):
    pool = multiprocessing.get_context("fork").Pool(children)
    try:
        return pool.map_async(_scan_in_child, range(children)).get(timeout=CHILD_TIMEOUT)
    finally:
        pool.terminate()
        pool.join()


@pytest.fixture
def scanned_snapshot(handlers):
    frame = pd.DataFrame({"x": np.arange(200, dtype=float), "y": [0, 1] * 100})
    frame["p"] = frame["y"]
    dataset = SimpleDatasetBuilder.from_dataframe(frame, target_feature="y", prediction_feature="p").build()
    snapshot = projects.open("forks").snapshots.create(name="first", dataset=dataset, model=None)
    # The parent's pool now holds a connection that has run the scan's statements.
    snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    _parent["snapshot"] = snapshot
    yield snapshot
    _parent.clear()


@pytest.mark.parametrize("run_children", [_with_executor, _with_pool], ids=["process pool executor", "pool"])
def test_forked_children_scan_and_the_parent_scans_on(scanned_snapshot, run_children):
    counts = run_children(CHILDREN)
    assert len(counts) == CHILDREN and min(counts) >= 2
    scanned_snapshot.scan_accuracy_metrics(thresholds=THRESHOLDS)
    scans = scanned_snapshot.get_all_scans()
    assert len(scans) == CHILDREN + 2
    assert {scan.status for scan in scans} == {ScanStatus.COMPLETED}
