import dataclasses
import json
import pickle
import types
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pytest

import vorq.projects as projects
from vorq.config import use_config_for_missing_args, vorq_config
from vorq.db.events import Events
from vorq.db.models import Contributor, User
from vorq.db.models.scan import Scan as ScanRecord, ScanStatus, ScanType_
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline, PipelineState, Step
from vorq.pipeline_output import Issue, IssueAggregate, IssueBuilder, Segment, SegmentBuilder
from vorq.snapshots import ScanResult, Snapshot, open_scan, output_to_dataframe, run_scan, scan_operation

SEGMENT_COLUMNS = [
    "name", "business_rule", "mask", "tags", "is_global", "number_of_samples", "total_number_of_samples",
    "raw_business_rule", "parent_segment_business_rule",
]
ISSUE_COLUMNS = [
    "name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold", "value", "record",
]
AGGREGATE_COLUMNS = [
    "name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found", "threshold",
]


class ReportAgeStep(Step):
    """Reports the rows of positive age as a segment of the whole data, with an accuracy issue on it."""

    def __init__(self, thresholds, fail=False):
        self.thresholds = thresholds
        self.fail = fail

    def execute(self, log, pipeline, **kwargs):
        if self.fail:
            raise RuntimeError("the step broke")
        dataset = pipeline.store.dataset
        mask = (dataset.features_training["age"] > 0).to_numpy()
        everything = np.ones(len(mask), dtype=bool)
        for name, rule, rows, parent in (("all", "all", everything, None), ("1", "`age` > 0", mask, "all")):
            builder = SegmentBuilder().reset().add_name(name).add_business_rule(rule).add_raw_business_rule(rule)
            if parent is not None:
                builder.add_parent_business_rule(parent)
            pipeline.add_segment(builder.add_mask(rows).add_tag({"accuracy"}).build())
        lower, upper = self.thresholds["accuracy"]
        aggregate = IssueAggregate(name="accuracy too low", threshold=(lower, upper))
        issue = (
            IssueBuilder().reset().add_issue_name("accuracy too low").add_feature_name("age").add_segment("1")
            .add_metric("accuracy", 0.4).add_threshold((lower, upper)).add_value(0.4).build()
        )
        pipeline.add_issue(issue)
        aggregate.add_issue_found(issue)
        aggregate.add_issue_tested()
        pipeline.add_aggregate_issue(aggregate)
        pipeline.store.metrics = {"accuracy": 0.4}
        pipeline.store.computed_metrics = {pipeline.name: [{"accuracy": 0.4}]}


class AgePipeline(Pipeline):
    def __init__(self, dataset, thresholds, fail=False, **kwargs):
        if not thresholds:
            raise ValueError("AgePipeline needs thresholds")
        super().__init__(name="AgePipeline", steps=[ReportAgeStep(thresholds, fail)], **kwargs)
        self.store.dataset = dataset


class ProbeSnapshot(Snapshot):
    """A snapshot with scan operations of the tests' own, declared as the library declares its scans."""

    @scan_operation
    @use_config_for_missing_args
    def scan_age(
        self, thresholds, ignore_lower_threshold=True, fail=False, issue_storage_limit=DEFAULT_ISSUE_LIMIT
    ) -> ScanResult:
        self.last_pipelines = []

        def make_pipeline():
            pipeline = AgePipeline(
                dataset=self.dataset, thresholds=thresholds, fail=fail, issue_storage_limit=issue_storage_limit
            )
            self.last_pipelines.append(pipeline)
            return pipeline

        return run_scan(self, ScanType_.BIAS_METRICS, make_pipeline, "scan_age")

    @scan_operation
    @use_config_for_missing_args
    def scan_age_unnamed(self, thresholds) -> ScanResult:
        return run_scan(self, ScanType_.DATA_ISSUES, lambda: AgePipeline(self.dataset, thresholds), None)


THRESHOLDS = {"accuracy": [0.5, 1.0]}


@pytest.fixture
def project(stored):
    return projects.open(name="Loans")


@pytest.fixture
def snapshot(project, dataset, model):
    return ProbeSnapshot(id=None, name="probe", dataset=dataset, model=model, project=project, comparison_dataset=None)


def scan_rows(session, snapshot):
    session.expire_all()
    return session.query(ScanRecord).filter_by(snapshot_id=snapshot.id).order_by(ScanRecord.name).all()


def test_output_to_dataframe_of_empty_lists():
    frames = output_to_dataframe(([], [], []))
    assert len(frames) == 3
    assert all(frame.shape == (0, 0) for frame in frames)


def _measure(base, comparison):
    return 0.0


@dataclass
class _Nested:
    mask: np.ndarray
    pairs: dict


@pytest.mark.parametrize(
    "records",
    [
        [Segment("all", "", np.array([True, False, True]), {"a", "b"}, number_of_samples=np.int64(2)),
         Segment("x", "`x` > 1", [True, False], set(), parent_segment_business_rule="")],
        [Issue("i", "f", "all", metric_value=np.float64(0.25), threshold=(0.0, 0.5), value=[1, (2, 3)], record={"k": [4]})],
        [IssueAggregate("a", features={"f", ("g", 1)}, segments={"all"}, threshold=(0.1, 0.2))],
        [_Nested(np.array([1.5, np.nan]), {"k": _Nested(np.arange(2), {})})],
        [Issue("i", "f", "all", measure=_measure, metric=len, threshold=(0.0, 1.0))],
        [_Nested(np.asfortranarray(np.arange(6.0).reshape(2, 3)), {"objects": np.array([[1], "a", None], dtype=object)})],
    ],
)
def test_output_frames_hold_the_records_values_as_copies(records):
    """Each frame is the frame of its records' `asdict` dictionaries, equal value for value and type
    for type, and holds no mask, set, list or dictionary of the records themselves."""
    frame = output_to_dataframe((records, [], []))[0]
    expected = pd.DataFrame([dataclasses.asdict(record) for record in records])
    assert list(frame.columns) == list(expected.columns) and frame.shape == expected.shape
    for column in frame.columns:
        for got, want, record in zip(frame[column], expected[column], records):
            kept = getattr(record, column)
            # A None among texts stays None, where a frame of pandas 3 built from the dictionaries would
            # hold NaN in its text type.
            assert (pickle.dumps(got) == pickle.dumps(want) or (isinstance(got, (set, frozenset)) and got == want)
                    or (got is None and kept is None))
            assert got is not kept or type(kept) in (str, int, float, bool, type(None), tuple, types.FunctionType,
                                                     types.BuiltinFunctionType)


def test_a_scan_records_its_row_results_and_arguments_and_returns_three_frames(snapshot, stored, raised):
    segments, issues, aggregates = snapshot.scan_age(thresholds=THRESHOLDS)

    (row,) = scan_rows(stored, snapshot)
    assert (row.name, row.status, row.type.name) == ("Scan 1", ScanStatus.COMPLETED, "BIAS METRICS")
    assert row.end_time is not None and row.start_time <= row.end_time
    assert row.config.config == {
        "scan_age": {"thresholds": THRESHOLDS, "ignore_lower_threshold": True, "fail": False,
                     "issue_storage_limit": DEFAULT_ISSUE_LIMIT},
    }
    by_name = {segment.name: segment for segment in row.segments}
    assert set(by_name) == {"all", "1"}
    assert by_name["1"].parent is by_name["all"]
    (issue,) = row.issues
    assert (issue.issue, issue.metric, issue.segment, issue.lower_threshold) == ("accuracy too low", "accuracy", by_name["1"], 0.5)
    assert [(a.issue_name, a.issues_found_count) for a in row.issuesaggregate] == [("accuracy too low", 1)]
    assert sorted((m.name, m.value) for m in row.metrics) == [("accuracy", 0.4), ("accuracy", 0.4)]

    assert list(segments.columns) == SEGMENT_COLUMNS and list(segments["name"]) == ["all", "1"]
    assert segments.loc[1, "tags"] == {"accuracy"}
    assert list(issues.columns) == ISSUE_COLUMNS
    assert issues.loc[0, "threshold"] == (0.5, 1.0)
    assert list(aggregates.columns) == AGGREGATE_COLUMNS
    assert aggregates.loc[0, "features"] == {"age"}
    assert snapshot.last_pipelines[0].state == PipelineState.COMPLETE

    order = [event for event, _ in raised]
    assert order.index(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE) < order.index(Events.SCAN_STARTED)
    assert order.index(Events.SCAN_STARTED) < order.index(Events.SCAN_FINISHED)


def test_scans_are_numbered_per_snapshot_and_return_independent_frames(snapshot, stored):
    first = snapshot.scan_age(thresholds=THRESHOLDS)
    second = snapshot.scan_age(thresholds=THRESHOLDS)
    assert [row.name for row in scan_rows(stored, snapshot)] == ["Scan 1", "Scan 2"]
    assert first[0] is not second[0]
    pd.testing.assert_frame_equal(first[1], second[1])


def test_a_failing_pipeline_stores_its_row_failed_and_raises_its_own_exception(snapshot, stored, raised,
                                                                                monkeypatch):
    broken = RuntimeError("the step broke")
    report = ReportAgeStep.execute

    def execute(self, log, pipeline, **kwargs):
        if self.fail:
            raise broken
        report(self, log, pipeline, **kwargs)

    monkeypatch.setattr(ReportAgeStep, "execute", execute)
    with pytest.raises(RuntimeError) as caught:
        snapshot.scan_age(thresholds=THRESHOLDS, fail=True)
    # The very exception, its traceback still reaching down to the step that raised it.
    assert caught.value is broken and caught.value.__cause__ is None
    assert caught.traceback[-1].name == "execute"
    assert snapshot.last_pipelines[0].state == PipelineState.FAILED
    events = [event for event, _ in raised]
    assert Events.SCAN_FINISHED not in events and events.index(Events.SCAN_STARTED) < events.index(Events.SCAN_FAILED)
    snapshot.scan_age(thresholds=THRESHOLDS)
    rows = scan_rows(stored, snapshot)
    assert [(row.name, row.status) for row in rows] == [("Scan 1", ScanStatus.FAILED), ("Scan 2", ScanStatus.COMPLETED)]
    assert rows[0].start_time <= rows[0].end_time <= rows[1].start_time
    assert rows[0].segments == [] and rows[0].config is None


@pytest.mark.parametrize("interruption", [ValueError("AgePipeline needs thresholds"), KeyboardInterrupt()])
def test_a_scan_stopped_before_its_pipeline_runs_is_stored_failed(snapshot, stored, monkeypatch, interruption):
    def refuse(self, *args, **kwargs):
        raise interruption

    monkeypatch.setattr(AgePipeline, "__init__", refuse)
    with pytest.raises(type(interruption)) as caught:
        snapshot.scan_age(thresholds=THRESHOLDS)
    assert caught.value is interruption and snapshot.last_pipelines == []
    (row,) = scan_rows(stored, snapshot)
    assert row.status == ScanStatus.FAILED and row.end_time is not None


def test_a_failure_to_store_the_failed_state_does_not_hide_the_scans_exception(snapshot, stored, monkeypatch, caplog):
    from vorq.db import handlers

    def unwritable(session, scan_record):
        raise OSError("disk full")

    monkeypatch.setattr(handlers, "_close_as_failed", unwritable)
    # The store's own second try, at the end of the scan's use of the store, fails alike.
    monkeypatch.setattr(handlers, "_fail_if_started", lambda scan_id, session: unwritable(session, None))
    with pytest.raises(RuntimeError, match="^the step broke$"):
        snapshot.scan_age(thresholds=THRESHOLDS, fail=True)
    assert "Could not store scan" in caplog.text and "disk full" in caplog.text
    assert [row.status for row in scan_rows(stored, snapshot)] == [ScanStatus.STARTED]


def test_a_scan_run_by_another_fails_only_its_own_row(snapshot, stored):
    """The outer scan opens no row of its own: the inner one's failure closes the inner row once."""

    @scan_operation
    def outer(self):
        self.scan_age(thresholds=THRESHOLDS)
        self.scan_age(thresholds=THRESHOLDS, fail=True)

    with pytest.raises(RuntimeError):
        outer(snapshot)
    assert [row.status for row in scan_rows(stored, snapshot)] == [ScanStatus.COMPLETED, ScanStatus.FAILED]


@pytest.fixture
def document(tmp_path):
    def write(content):
        path = tmp_path / "config.json"
        path.write_text(json.dumps(content))
        return str(path)

    return write


def test_missing_arguments_come_from_the_scans_section_and_given_ones_win(snapshot, stored, document):
    path = document({"scan_age": {"thresholds": {"accuracy": [0.1, 0.9]}, "issue_storage_limit": 7}})
    with vorq_config(path):
        _, issues, _ = snapshot.scan_age()
        snapshot.scan_age(thresholds=THRESHOLDS)
    first, second = scan_rows(stored, snapshot)
    assert issues.loc[0, "threshold"] == (0.1, 0.9)
    assert first.config.config["scan_age"]["thresholds"] == {"accuracy": [0.1, 0.9]}
    assert first.config.config["scan_age"]["issue_storage_limit"] == 7
    assert second.config.config["scan_age"]["thresholds"] == THRESHOLDS


def test_a_missing_required_argument_fails_before_anything_is_stored(snapshot, stored, raised):
    raised.clear()
    with pytest.raises(TypeError):
        snapshot.scan_age()
    assert raised == [] and scan_rows(stored, snapshot) == []


def test_a_scan_closed_without_its_name_stores_the_whole_document(snapshot, stored, document):
    content = {"scan_age_unnamed": {"thresholds": THRESHOLDS}, "other": {"x": 1}}
    with vorq_config(document(content)):
        snapshot.scan_age_unnamed()
    (row,) = scan_rows(stored, snapshot)
    assert (row.type.name, row.status, row.config.config) == ("DATA ISSUES", ScanStatus.COMPLETED, content)


# ---------------------------------------------------------------------------------------------
# Permission to run scans


def test_a_user_who_may_not_write_the_project_is_refused_before_the_scan_starts(
    snapshot, stored, raised, monkeypatch, project
):
    monkeypatch.setenv("VORQ_USER", "visitor")
    raised.clear()
    with pytest.raises(PermissionError, match="may not run scans in project 'Loans'"):
        snapshot.scan_age(thresholds=THRESHOLDS)
    assert [event for event, _ in raised] == [Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE]
    assert scan_rows(stored, snapshot) == []

    visitor = User.get_current_user(stored)
    stored.add(Contributor(user_id=visitor.id, project_id=project.id, read_only=True))
    stored.commit()
    with pytest.raises(PermissionError):
        snapshot.scan_age(thresholds=THRESHOLDS)

    stored.add(Contributor(user_id=visitor.id, project_id=project.id, read_only=False))
    stored.commit()
    snapshot.scan_age(thresholds=THRESHOLDS)
    assert [row.name for row in scan_rows(stored, snapshot)] == ["Scan 1"]


class Holder:
    """A project as the permission check sees it, with no handler deciding, and whose row is stored."""

    def __init__(self, id, run_validated):
        self.id, self.run_validated, self.name = id, run_validated, "P"

    def require_stored(self):
        pass


@pytest.mark.parametrize("project_id, run_validated, refused", [
    (None, False, False), ("", False, False), ("p1", True, False), ("p1", False, True),
])
def test_only_a_project_with_an_id_is_held_back(bus, project_id, run_validated, refused):
    def started(snapshot, scan_ref, scan_type):
        scan_ref["scan"] = "row"

    bus.register_handler(Events.SCAN_STARTED, started)
    snapshot = Snapshot(id="s1", name="s", dataset=None, model=None, project=Holder(project_id, run_validated),
                        comparison_dataset=None)
    if refused:
        with pytest.raises(PermissionError):
            open_scan(snapshot, ScanType_.DATA_ISSUES)
    else:
        assert open_scan(snapshot, ScanType_.DATA_ISSUES) == "row"


def test_without_a_scan_started_handler_the_scan_cannot_open(bus):
    snapshot = Snapshot(id="s1", name="s", dataset=None, model=None, project=Holder(None, False),
                        comparison_dataset=None)
    with pytest.raises(KeyError):
        open_scan(snapshot, ScanType_.DATA_ISSUES)


def test_frame_rows_follow_the_record_types_fields():
    segment = Segment(name="s", business_rule="all", mask=[True], tags=set())
    issue = Issue(name="i", feature="f", segment="s", threshold=(0.0, 1.0))
    aggregate = IssueAggregate(name="i")
    segments, issues, aggregates = output_to_dataframe(([segment], [issue], [aggregate]))
    assert list(segments.columns) == SEGMENT_COLUMNS and "volume" not in segments.columns
    assert list(issues.columns) == ISSUE_COLUMNS
    assert list(aggregates.columns) == AGGREGATE_COLUMNS


class QuietStep(Step):
    def execute(self, log, pipeline, **kwargs):
        pass


def test_a_scan_whose_pipeline_reports_nothing_completes(snapshot, stored):
    frames = run_scan(snapshot, ScanType_.DRIFT_METRICS, lambda: Pipeline(steps=[QuietStep()]), "scan_quiet")
    assert all(frame.shape == (0, 0) for frame in frames)
    (row,) = scan_rows(stored, snapshot)
    assert (row.name, row.status, row.type.name) == ("Scan 1", ScanStatus.COMPLETED, "DRIFT METRICS")


def test_result_frames_keep_a_missing_text_as_the_records_hold_it():
    rows = [{"name": "0", "parent_segment_business_rule": None, "number": 3},
            {"name": "1", "parent_segment_business_rule": "all", "number": 4}]
    segments, _, _ = output_to_dataframe((rows, [], []))
    column = segments["parent_segment_business_rule"]
    assert column.dtype == np.dtype(object) and column.tolist() == [None, "all"]
    assert segments["name"].tolist() == ["0", "1"] and segments["number"].tolist() == [3, 4]
