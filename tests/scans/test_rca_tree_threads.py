"""The root-cause scans grow their trees on the scan's threads: whatever their number, a scan gives the
frames, the stored rows and the log lines of one thread, bit for bit, and a tree that fails raises as it
does on one thread, after the very findings and log lines."""
import io
import logging
import threading
import time

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqDriftDecisionTreePandas
from vorq.algorithms.concept_drift_decision_tree import VorqConceptDriftDecisionTree
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db.models import Scan as ScanRecord
from vorq.drift_measures import jensen_shannon, jensen_shannon_distance, kl_divergence, kolmogorov_smirnov, psi
from vorq.pipelines import IdentifyFeatureDriftIssuesRCA, IdentifyTargetDriftIssuesRCA
from vorq.pipelines.identify_rca_concept_drift_pipeline import IdentifyConceptDriftIssuesRCA
from vorq.pipelines._root_cause.planned_trees import TreePlan, failed_plan, record_in_order


def users_frame(rows, seed, shift):
    """A table as a user reads it from a CSV file writing `?` for a missing value: texts with float NaN
    among them, numbers with NaN; in the comparison rows (`shift` > 0) income and the label move where
    `age` > 50 and `town` is Lyon, and the towns' shares move a little."""
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 80, rows)
    town = rng.choice(np.array(["Bergen", "Lyon", None, "Turin"], dtype=object), rows,
                      p=[0.4, 0.3 + shift / 10, 0.1, 0.2 - shift / 10])
    income = rng.normal(50.0, 10.0, rows)
    income[rng.random(rows) < 0.05] = np.nan
    moved = (age > 50) & (town == "Lyon")
    income = np.where(moved, income + 15 * shift, income)
    label = (rng.random(rows) < np.where(moved, 0.5 + 0.4 * shift, 0.5)).astype(np.int64)
    frame = pd.DataFrame({"age": age, "town": town, "income": income,
                          "job": rng.choice(["clerk", "cook", "pilot", "nurse"], rows),
                          "hours": rng.integers(10, 60, rows), "label": label})
    return pd.read_csv(io.StringIO(frame.to_csv(index=False, na_rep="?")), na_values="?", keep_default_na=False)


def users_datasets(rows=1500):
    return [SimpleDatasetBuilder.dataset(users_frame(count, seed, shift), label="label", register_creation=False)
            for count, seed, shift in ((rows, 1, 0.0), (rows - 300, 2, 1.0))]


@pytest.fixture
def grown_on(monkeypatch):
    """Whether each tree grew on the main thread, one entry per tree as it is grown."""
    threads = []
    for tree_class in (VorqDriftDecisionTreePandas, VorqConceptDriftDecisionTree):
        def build(tree, grow=tree_class.build_decision_tree):
            grow(tree)
            threads.append(threading.current_thread() is threading.main_thread())
        monkeypatch.setattr(tree_class, "build_decision_tree", build)
    return threads


SCANS = {
    "drift": lambda shot: shot.scan_drift_metrics_rca(
        drift_measures=["psi", "jensen_shannon", "kolmogorov_smirnov"], ignore_lower_threshold=False,
        minimum_segment_size=40),
    "target drift": lambda shot: shot.scan_target_drift_metrics_rca(ignore_lower_threshold=False,
                                                                   minimum_segment_size=40),
    "concept drift": lambda shot: shot.scan_concept_drift_metrics_rca(minimum_segment_size=40),
}


def scanned(snapshot_of, stored, caplog, monkeypatch, scan, threads):
    base, comparison = users_datasets()
    snapshot = snapshot_of(dataset=base, comparison_dataset=comparison, model=None, name="threads " + threads)
    monkeypatch.setenv("VORQ_THREADS", threads)
    caplog.clear()
    with caplog.at_level("INFO", logger="vorq"):
        frames = SCANS[scan](snapshot)
    log = [record.getMessage() for record in caplog.records if record.name.startswith("vorq.pipeline")]
    record = stored.query(ScanRecord).order_by(ScanRecord.created.desc()).first()
    # The frames give the order; the stored rows are compared as sets of their fields.
    rows = (sorted(repr((s.name, s.business_rule, s.volume, s.volume_percent_total, s.metric_tag))
                   for s in record.segments),
            sorted(repr((i.issue, i.feature, i.measure, i.measure_value, i.lower_threshold, i.upper_threshold,
                         i.segment.name)) for i in record.issues))
    return frames, rows, log


@pytest.mark.parametrize("scan", list(SCANS))
def test_trees_on_threads_give_the_frames_rows_and_log_lines_of_one_thread(snapshot_of, stored, caplog, monkeypatch,
                                                                           grown_on, scan):
    reference = scanned(snapshot_of, stored, caplog, monkeypatch, scan, "1")
    assert grown_on and all(grown_on)
    grown_on.clear()
    threaded = scanned(snapshot_of, stored, caplog, monkeypatch, scan, "8")
    assert not all(grown_on), "every tree grew on the main thread"
    for expected, got in zip(reference[0], threaded[0]):
        pd.testing.assert_frame_equal(got, expected, check_exact=True)
        assert repr(got.to_dict("list")) == repr(expected.to_dict("list"))
    assert threaded[1] == reference[1] and threaded[2] == reference[2]
    segments, issues, _ = threaded[0]
    assert len(segments) > 20 and len(issues)
    assert sum(line.startswith("Searching for segments ") for line in reference[2]) >= 3


def failing_pipeline(kind, base, comparison):
    """The pipeline of `kind` over the datasets, and the (score feature, measure) whose tree is to fail."""
    if kind == "drift":
        return IdentifyFeatureDriftIssuesRCA(
            base_dataset=base, comparison_dataset=comparison, drift_measures=[psi, kolmogorov_smirnov],
            ignore_lower_threshold=False, threshold_lower=0.0, threshold_upper=0.1, min_segment_size=40,
        ), ("job", kolmogorov_smirnov)
    if kind == "target drift":
        return IdentifyTargetDriftIssuesRCA(
            base_dataset=base, comparison_dataset=comparison, drift_measures=[psi, jensen_shannon, kolmogorov_smirnov],
            ignore_lower_threshold=False, threshold_lower=0.0, threshold_upper=0.1, min_segment_size=40,
        ), ("label", jensen_shannon)
    return IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[kl_divergence, jensen_shannon_distance],
        threshold_lower=0.0, threshold_upper=0.1, min_segment_size=40, ignore_upper_threshold=False,
    ), ("income", jensen_shannon_distance)


def failed_run(kind, threads, caplog, monkeypatch):
    """The failure of a run whose one tree raises, with the findings and log lines before it."""
    base, comparison = users_datasets(900)
    pipeline, (feature, measure) = failing_pipeline(kind, base, comparison)
    tree_class = VorqConceptDriftDecisionTree if kind == "concept drift" else VorqDriftDecisionTreePandas
    grow = tree_class.build_decision_tree

    def build(tree):
        if tree.score_feature == feature and tree.measure is measure:
            raise RuntimeError("no tree of " + feature)
        grow(tree)

    monkeypatch.setattr(tree_class, "build_decision_tree", build)
    monkeypatch.setenv("VORQ_THREADS", threads)
    caplog.clear()
    with caplog.at_level("INFO", logger="vorq"), pytest.raises(RuntimeError, match="^no tree of " + feature + "$"):
        pipeline.run()
    log = [record.getMessage() for record in caplog.records if record.name.startswith("vorq.pipeline")]
    segments = [(s.name, s.business_rule, s.number_of_samples, sorted(s.tags)) for s in pipeline.get_segments()]
    issues = [(i.name, i.feature, i.segment, i.measure_value) for i in pipeline.get_issues_output()]
    aggregates = [(a.name, a.issues_found, a.total_issues_tested, sorted(a.features)) for a in pipeline.get_aggregate_issues()]
    return log, segments, issues, aggregates


@pytest.mark.parametrize("kind", ["drift", "target drift", "concept drift"])
def test_a_failing_tree_raises_after_the_findings_and_lines_of_one_thread(caplog, monkeypatch, kind):
    reference = failed_run(kind, "1", caplog, monkeypatch)
    assert failed_run(kind, "8", caplog, monkeypatch) == reference
    log, segments, _, _ = reference
    # The failing tree is neither the first nor the last: trees were recorded before it, and its own
    # lines are the last ones.
    assert segments and log[-1].startswith("Searching for segments ")


@pytest.mark.parametrize("threads", ["1", "8"])
def test_while_debug_records_are_taken_the_trees_grow_one_after_the_other(caplog, monkeypatch, threads):
    # A tree never splits on its score feature: each tree's records come between its own scan line and
    # the next tree's, all of them in the main thread.
    monkeypatch.setenv("VORQ_THREADS", threads)
    base, comparison = users_datasets(600)
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                             min_segment_size=40, threshold_lower=0.0, threshold_upper=0.1,
                                             ignore_lower_threshold=False)
    caplog.set_level(logging.DEBUG)
    pipeline.run()
    scanned_feature = None
    tested = set()
    for record in caplog.records:
        message = record.getMessage()
        if message.startswith("RCA drift scan for feature "):
            scanned_feature = message.rsplit(" ", 1)[1]
        elif message.startswith("Testing split on "):
            column = message.rsplit(" ", 1)[1].strip('"')
            assert column != scanned_feature and record.threadName == threading.main_thread().name
            tested.add((scanned_feature, column))
    # The trees of the text score features write the records of every split they test.
    assert {"town", "job"} <= {feature for feature, _ in tested}


# ---------------------------------------------------------------- the plans handed out in order


def plans(count, failing=None, planning_fails_at=None, made=None):
    """`count` plans whose trees take a while inversely to their number, so that later trees finish
    first on threads; the tree of `failing` raises, and the planning fails before plan
    `planning_fails_at`. `made` collects each plan's number as the plan is made."""
    def grow(number):
        time.sleep(0.002 * (count - number))
        if number == failing:
            raise KeyError(number)
        return "tree %d" % number

    for number in range(count):
        if number == planning_fails_at:
            yield failed_plan(["line %d" % number], ValueError("plan %d" % number))
            return
        if made is not None:
            made.append(number)
        yield TreePlan(["line %d" % number, "more %d" % number], number, lambda number=number: grow(number))


@pytest.mark.parametrize("workers", [1, 3])
@pytest.mark.parametrize("failing, planning_fails_at, error", [
    (None, None, None), (4, None, KeyError), (None, 5, ValueError), (2, 5, KeyError),
])
def test_plans_are_recorded_in_order_and_a_failure_raises_in_its_place(caplog, workers, failing, planning_fails_at,
                                                                       error):
    log = logging.getLogger("vorq.pipeline.planned")
    caplog.set_level(logging.INFO, logger=log.name)
    recorded = []
    made = []

    def record(plan, grown):
        # A plan is made at most a few plans per thread ahead of the one being recorded.
        assert made[-1] <= plan.record + 4 * workers
        recorded.append((plan.record, grown()))

    run = lambda: record_in_order(plans(8, failing, planning_fails_at, made), workers, log, record)  # noqa: E731
    if error is None:
        run()
    else:
        with pytest.raises(error):
            run()
    last = min(number for number in (failing, planning_fails_at, 8) if number is not None)
    assert recorded == [(number, "tree %d" % number) for number in range(last)]
    lines = [line for number in range(last) for line in ("line %d" % number, "more %d" % number)]
    if failing is not None and failing == last:
        lines += ["line %d" % last, "more %d" % last]
    elif planning_fails_at is not None and planning_fails_at == last:
        lines += ["line %d" % last]
    assert [record.getMessage() for record in caplog.records] == lines
    # The pool is shut down when the call returns or raises.
    assert not [thread for thread in threading.enumerate() if thread.name.startswith("vorq-trees")]
