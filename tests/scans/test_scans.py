import dataclasses
from datetime import datetime
from types import SimpleNamespace

import pytest

from vorq.scans import Aggregate, Issue, Scan, Segment, populate_record

STARTED = datetime(2024, 1, 2, 10, 0, 0)


def segment_row(name):
    return SimpleNamespace(id="x", scan_id="y", parent_id=None, name=name, business_rule="all",
                           volume=5.0, volume_percent_total=1.0, metric_tag="::")


def issue_row():
    return SimpleNamespace(issue="proxy", feature="age", metric="accuracy", metric_value=0.4, measure="",
                           measure_value=None, lower_threshold=0.0, upper_threshold=0.5, value="", record="",
                           segment_id="z")


def aggregate_row():
    return SimpleNamespace(issue_name="proxy", feature_count=1.0, segment_count=2.0, issues_tested_count=3.0,
                           issues_found_count=2.0, metric="accuracy", measure="", lower_threshold=0.0,
                           upper_threshold=0.5, params=["age"])


def scan_row(segments=(), issues=(), aggregates=()):
    # Stands in for a stored scan: the conversion only reads attributes and relations.
    return SimpleNamespace(
        id="scan-id", name="Scan 1", created=STARTED, modified=None, start_time=STARTED, end_time=None,
        status="COMPLETED-member", log=None, meta={"k": 1}, scantype_id=4, snapshot_id="snap",
        type=SimpleNamespace(name="BIAS METRICS"), segments=list(segments), issues=list(issues),
        issuesaggregate=list(aggregates),
    )


def test_from_record_copies_columns_and_relations():
    scan = Scan.from_record(scan_row([segment_row("a"), segment_row("b")], [issue_row()], [aggregate_row()]))
    assert (scan.id, scan.name, scan.type, scan.end_time, scan.meta) == (
        "scan-id", "Scan 1", "BIAS METRICS", None, {"k": 1})
    assert [s.name for s in scan.segments] == ["a", "b"]
    assert scan.segments[0] == Segment(name="a", business_rule="all", volume=5.0, volume_percent_total=1.0,
                                       metric_tag="::")
    assert scan.issues == [Issue("proxy", "age", "accuracy", 0.4, "", None, 0.0, 0.5, "", "")]
    assert scan.aggregates == [Aggregate("proxy", 1.0, 2.0, 3.0, 2.0, "accuracy", "", 0.0, 0.5)]
    with pytest.raises(dataclasses.FrozenInstanceError):
        scan.name = "other"
    scan.segments.clear()  # the lists are the caller's own
    with pytest.raises(TypeError):
        hash(scan)
    assert hash(scan.issues[0]) == hash(Issue("proxy", "age", "accuracy", 0.4, "", None, 0.0, 0.5, "", ""))


def test_from_record_of_an_empty_scan_and_of_a_subclass():
    class MyScan(Scan):
        pass

    scan = MyScan.from_record(scan_row())
    assert type(scan) is MyScan and scan.segments == scan.issues == scan.aggregates == []


def test_from_record_without_a_type_fails():
    row = scan_row()
    row.type = None
    with pytest.raises(AttributeError):
        Scan.from_record(row)


def test_populate_record_extras():
    class Reads:
        name, business_rule, volume, volume_percent_total = "n", "r", 1.0, 0.5

        @property
        def metric_tag(self):
            raise AssertionError("an extra property is never read from the record")

    assert populate_record(Segment, Reads(), metric_tag=":t:").metric_tag == ":t:"
    with pytest.raises(TypeError):
        populate_record(Segment, Reads(), metric_tag="", unknown=1)
    with pytest.raises(AttributeError):
        populate_record(Segment, SimpleNamespace(name="n"))
    with pytest.raises(TypeError):
        populate_record(dict, Reads())


def test_from_record_reads_a_stored_scan(tmp_path, monkeypatch):
    # Keeps the database layer away from the user's data directory if this is its first import.
    monkeypatch.setenv("VORQ_DSN", "sqlite:///" + str(tmp_path / "unused.db"))
    import vorq.db.models as models
    from sqlalchemy import create_engine
    from sqlalchemy.orm import Session

    engine = create_engine("sqlite:///" + str(tmp_path / "scans.db"))
    models.Base.metadata.create_all(engine)
    with Session(engine) as session:
        row = models.Scan(name="Scan 1", start_time=STARTED, status=models.ScanStatus.COMPLETED,
                          type=models.ScanType(name="DRIFT METRICS RCA"))
        root = models.Segment(name="all", business_rule="all", volume=4.0, volume_percent_total=1.0,
                              metric_tag=":drift:")
        row.segments = [root]
        row.issues = [models.Issue(issue="drift", feature="age", metric="", metric_value=0.3, measure="psi",
                                   measure_value=0.3, segment=root, lower_threshold=0.0, upper_threshold=0.2,
                                   value="", record="")]
        row.issuesaggregate = [models.IssueAggregate(issue_name="drift", feature_count=1.0, segment_count=1.0,
                                                     issues_tested_count=2.0, issues_found_count=1.0, metric="",
                                                     measure="psi", lower_threshold=0.0, upper_threshold=0.2,
                                                     params=["age"])]
        session.add(row)
        session.commit()
        scan_id = row.id

    with Session(engine) as session:
        scan = Scan.from_record(session.get(models.Scan, scan_id))
    assert scan.status is models.ScanStatus.COMPLETED and scan.type == "DRIFT METRICS RCA"
    assert scan.end_time is None and scan.created is not None
    assert scan.segments == [Segment("all", "all", 4.0, 1.0, ":drift:")]
    assert scan.issues == [Issue("drift", "age", "", 0.3, "psi", 0.3, 0.0, 0.2, "", "")]
    assert scan.aggregates == [Aggregate("drift", 1.0, 1.0, 2.0, 1.0, "", "psi", 0.0, 0.2)]
