"""The handlers that turn the library's events into records of the local database."""
from __future__ import annotations

import functools
import logging
from datetime import datetime
from typing import Any, Dict, List, Optional, Tuple

from vorq.config import get_config, get_function_config
from vorq.db.events import Events, handle_event, register_handler
from vorq.db.models import Base, Contributor, Data, DataConfig, Model, User
from vorq.db.models.base import new_text_id, new_text_ids
from vorq.db.models import Project as ProjectRecord
from vorq.db.models import Snapshot as SnapshotRecord
from vorq.db.models.scan import Issue, IssueAggregate, Metric, Scan as ScanRecord
from vorq.db.models.scan import ScanConfig, ScanStatus, ScanType, ScanType_, Segment
from vorq.db.models.session import get_session, on_failed_use, store_use
from vorq.db.models.session import write_unit as _write
from vorq.pipeline import PipelineState
from vorq.pipeline_output import find_segment_parent

__all__ = ["register_db_handlers"]

log = logging.getLogger(__name__)

_METRIC_TYPES = ("computed", "diff", "protected")


def register_db_handlers() -> None:
    register_handler(Events.PROJECT_CREATED, store_created_project)
    register_handler(Events.PROJECT_UPDATED, store_updated_project)
    register_handler(Events.PROJECT_KPIS_UPDATED, store_updated_kpis)
    register_handler(Events.DB_RECORD_CREATED, push_content_to_dashboard)
    register_handler(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE, validate_permissions_to_run_pipeline)
    register_handler(Events.SNAPSHOT_CREATED, store_created_snapshot)
    register_handler(Events.SNAPSHOT_CREATED, record_distributions)
    register_handler(Events.SNAPSHOT_CREATED, record_dataprofile)
    register_handler(Events.SCAN_STARTED, scan_started)
    register_handler(Events.SCAN_FINISHED, scan_finished)
    register_handler(Events.SCAN_FAILED, scan_failed)
    register_handler(Events.SUMMARY_CREATED, push_content_to_dashboard)
    register_handler(Events.DATA_PROFILE_CREATED, push_content_to_dashboard)
    register_handler(Events.DATASET_CREATED, store_created_dataset)


# ---------------------------------------------------------------------------------------------
# Record look-up and the shared write frame


def get_or_create(session, record_type, **kwargs) -> Base:
    """The one record whose columns equal `kwargs`, else a new record of them that is not added to the session."""
    record = get_record(session, record_type, **kwargs)
    if record is None:
        record = record_type(**kwargs)
    return record


def get_record(session, record_type, **kwargs) -> Optional[Base]:
    return session.query(record_type).filter_by(**kwargs).one_or_none()


@store_use()
def push_content_to_dashboard(record: Base) -> None:
    # Reached at call time: the dashboard client sits above the database layer.
    from vorq.saas import submit_record_to_dashboard

    submit_record_to_dashboard(record)


# ---------------------------------------------------------------------------------------------
# Projects, permissions and datasets


@store_use()
def store_created_project(project) -> None:
    session = get_session()
    with _write(session):
        record = ProjectRecord.to_db(session, project)
        session.add(record)
        session.commit()
        project.id = record.id
    handle_event(Events.DB_RECORD_CREATED, record)


@store_use()
def store_updated_project(project) -> None:
    session = get_session()
    with _write(session):
        record = session.get(ProjectRecord, project.id)
        if record is None:
            # Known only to the dashboard service: nothing is stored locally.
            session.commit()
            return
        record.name = project.name
        record.selection_criteria = project._selection_criteria
        session.commit()
    handle_event(Events.DB_RECORD_CREATED, record)


@store_use()
def store_updated_kpis(project, kpis) -> None:
    # The KPIs live in the project object: the table has no column for them, and the
    # dashboard is sent the project's stored columns again.
    session = get_session()
    with _write(session):
        record = session.get(ProjectRecord, project.id)
        session.commit()
        if record is None:
            return
    handle_event(Events.DB_RECORD_CREATED, record)


@store_use()
def validate_permissions_to_run_pipeline(project) -> None:
    """Set the project's `run_validated`: may the current user run pipelines in it?

    A project with a local record is open to its owner and to contributors that are not
    read-only. A project without a local record (known only to the dashboard service) has
    nothing here that restricts it, and a project without an id keeps its value.
    """
    session = get_session()
    # No lock: nothing is written here but the current user, which is committed at once.
    with _write(session, lock=False):
        user = User.get_current_user(session)
        if not project.id:
            return
        project.run_validated = False
        record = session.query(ProjectRecord).filter_by(id=project.id).first()
        if record is None:
            project.run_validated = True
            return
        owns = record.owner_id == user.id
        writers = (
            session.query(Contributor)
            .filter_by(project_id=record.id, user_id=user.id, read_only=False)
            .count()
        )
        project.run_validated = owns or writers > 0


def _data_identity(dataset) -> Dict[str, Any]:
    return {"name": dataset.name if dataset.name != "" else dataset.id, "hash": dataset.overall_checksum}


@store_use()
def store_created_dataset(dataset) -> None:
    session = get_session()
    with _write(session):
        record = get_or_create(session, Data, **_data_identity(dataset))
        details = get_function_config()
        if details is None:
            details = get_config()
        record.config = DataConfig(config_details=details)
        if details is not None:
            section = details.get("dataset") if isinstance(details, dict) else None
            if isinstance(section, dict) and section.get("label") is None:
                section["label"] = dataset.target_name
        session.add(record)
        session.commit()
    handle_event(Events.DB_RECORD_CREATED, record)


# ---------------------------------------------------------------------------------------------
# Snapshots


@store_use()
def store_created_snapshot(snapshot) -> None:
    session = get_session()
    with _write(session):
        base = get_or_create(session, Data, **_data_identity(snapshot.dataset))
        comparison = None
        if snapshot.comparison_dataset is not None:
            identity = _data_identity(snapshot.comparison_dataset)
            # A comparison dataset equal to the base one shares its record: a second, identical
            # new row would make every later look-up of that name and checksum fail.
            same = identity == {"name": base.name, "hash": base.hash}
            comparison = base if same else get_or_create(session, Data, **identity)
        model = None
        if snapshot.model is not None:
            model = get_or_create(
                session, Model, architecture=snapshot.model.NAME, label=snapshot.model.model_label
            )
        record = SnapshotRecord(
            name=snapshot.name,
            pipeline_id=snapshot.pipeline_id,
            run_id=snapshot.run_id,
            data=base,
            comparison_data=comparison,
            model=model,
            project_id=snapshot.project.id,
            stage=snapshot.stage,
            status=snapshot.status,
            significant_features=",".join(snapshot.significant_features),
        )
        session.add(record)
        session.commit()
        snapshot.id = record.id
    handle_event(Events.DB_RECORD_CREATED, record)


def _snapshot_datasets(snapshot) -> List[Any]:
    datasets = [snapshot.dataset]
    if snapshot.comparison_dataset is not None:
        datasets.append(snapshot.comparison_dataset)
    return datasets


@store_use()
def record_distributions(snapshot) -> None:
    if snapshot.dataset is None:
        log.warning("Snapshot has no base dataset")
        return
    # Reached at call time: charting sits above the database layer.
    from vorq.charting import generate_summary_histograms

    for dataset in _snapshot_datasets(snapshot):
        generate_summary_histograms(dataset)


@store_use()
def record_dataprofile(snapshot) -> None:
    if not snapshot.generate_data_profiles:
        return
    if snapshot.dataset is None:
        log.warning("Snapshot has no base dataset")
        return
    from vorq.charting import generate_data_profile

    generate_data_profile(snapshot.dataset)
    if snapshot.comparison_dataset is not None:
        log.info("Generating profile for comparison dataset")
        generate_data_profile(snapshot.comparison_dataset)


# ---------------------------------------------------------------------------------------------
# Scans


@store_use()
def scan_started(snapshot, scan_ref: Dict[str, Any], scan_type: ScanType_) -> None:
    session = get_session()
    with _write(session):
        scan_type_record = get_or_create(session, ScanType, name=scan_type.value)
        number = session.query(ScanRecord).filter_by(snapshot_id=snapshot.id).count() + 1
        record = ScanRecord(
            # Keyed here, so that the row can be found to close it should the scan not reach its end.
            id=new_text_id(),
            name="Scan " + str(number),
            snapshot_id=snapshot.id,
            start_time=datetime.utcnow(),
            status=ScanStatus.STARTED,
            type=scan_type_record,
        )
        session.add(record)
        # Before the commit: an interruption that lands in it, or after it before the scan operation
        # knows its record, would leave the row started for good.
        on_failed_use(functools.partial(_fail_if_started, record.id))
        session.commit()
    scan_ref["scan"] = record
    handle_event(Events.DB_RECORD_CREATED, record)


@store_use()
def scan_finished(snapshot, scan_record: ScanRecord, pipelines: List[Any], scan_function: Optional[str] = None) -> None:
    session = get_session()
    try:
        with _write(session):
            session.add(scan_record)
            _complete_scan(session, scan_record, pipelines, scan_function)
            session.commit()
    except BaseException:
        # The rollback has dropped every result row; the scan is closed as failed on its own,
        # so that it never reads as running, nor later as completed with part of its results.
        _mark_failed(session, scan_record)
        raise
    handle_event(Events.DB_RECORD_CREATED, scan_record)


@store_use()
def scan_failed(snapshot, scan_record: ScanRecord) -> None:
    """A scan that raised after its start: stored as failed with its end time and no results, so
    that it does not read as running for ever."""
    session = get_session()
    _close_as_failed(session, scan_record)
    handle_event(Events.DB_RECORD_CREATED, scan_record)


def _fail_if_started(scan_id: str, session) -> None:
    """Close the scan's row as failed unless it was settled (completed, or failed) already."""
    session.query(ScanRecord).filter_by(id=scan_id, status=ScanStatus.STARTED).update(
        {"end_time": datetime.utcnow(), "status": ScanStatus.FAILED}, synchronize_session=False
    )


def _mark_failed(session, scan_record: ScanRecord) -> None:
    try:
        _close_as_failed(session, scan_record)
    except Exception:
        log.error("Could not mark scan %s as failed", scan_record.id, exc_info=True)


def _close_as_failed(session, scan_record: ScanRecord) -> None:
    with _write(session):
        scan_record.end_time = datetime.utcnow()
        scan_record.status = ScanStatus.FAILED
        session.add(scan_record)
        session.commit()


def _complete_scan(session, scan_record: ScanRecord, pipelines: List[Any], scan_function: Optional[str]) -> None:
    scan_record.end_time = datetime.utcnow()
    complete = all(pipeline.state == PipelineState.COMPLETE for pipeline in pipelines)
    scan_record.status = ScanStatus.COMPLETED if complete else ScanStatus.FAILED

    segment_rows: List[Dict[str, Any]] = []
    for pipeline in pipelines:
        segment_rows.extend(_segment_rows(pipeline.get_segments()))
    segment_ids_by_name: Dict[str, Any] = {}
    for row in segment_rows:
        segment_ids_by_name.setdefault(row["name"], row["id"])

    metric_records: List[Metric] = []
    issue_rows: List[Dict[str, Any]] = []
    aggregate_records: List[IssueAggregate] = []
    for pipeline in pipelines:
        for name, value in pipeline.store.get("metrics", {}).items():
            metric_records.append(Metric(name=name, value=value))
        for metric_type in _METRIC_TYPES:
            for metric_dict in get_metric_from_pipeline(pipeline, metric_type):
                metric_records.append(create_metric_record(metric_dict))
        for issue in pipeline.get_issues_output():
            # Linked by the key of the first segment named like the issue's, as `create_issue_record` links.
            issue_rows.append(_row_of(Issue, segment_id=segment_ids_by_name.get(str(issue.segment)),
                                      **_issue_values(issue)))
        for aggregate in pipeline.get_aggregate_issues():
            aggregate_records.append(create_issueaggregate_record(aggregate))

    config = get_function_config() if scan_function is not None else None
    if config is None:
        config = get_config()
    scan_record.config = ScanConfig(config=config)
    _insert_results(session, str(scan_record.id), segment_rows, issue_rows, aggregate_records, metric_records)


def _row_of(record_type: Any, **values: Any) -> Dict[str, Any]:
    """A row of the record type's table: every column, None where `values` gives none, as a record
    made of the values would be read column by column."""
    row: Dict[str, Any] = dict.fromkeys(_column_keys(record_type))
    row.update(values)
    return row


@functools.lru_cache(maxsize=None)
def _column_keys(record_type: Any) -> Tuple[str, ...]:
    """The keys of the record type's columns: a table's columns are fixed once its model is declared,
    and listing them anew for each of a scan's thousands of rows cost more than writing the rows."""
    return tuple(record_type.__table__.columns.keys())


def _insert_results(session, scan_id: str, segments: List[Dict[str, Any]], issues: List[Dict[str, Any]],
                    aggregates: List[IssueAggregate], metrics: List[Metric]) -> None:
    """The scan's result records written one statement per table: through the scan's collections the
    session would track, order and flush every record on its own, thousands of segments a root-cause
    scan. The segments and the issues come as their rows, the segments keyed and linked to their
    parents; the few aggregates and metrics as records. A segment is written after its parent, an
    issue after its segment."""
    groups = [(Issue.__table__, issues),
              (IssueAggregate.__table__, [_row_read(record) for record in aggregates]),
              (Metric.__table__, [_row_read(record) for record in metrics])]
    keyed = [row for _, rows in groups for row in rows]
    for row, key in zip(keyed, new_text_ids(len(keyed))):
        row["id"] = key
    for row in [*segments, *keyed]:
        row["scan_id"] = scan_id
    if segments:
        session.execute(Segment.__table__.insert(), _parents_first(segments))
    for table, rows in groups:
        if rows:
            session.execute(table.insert(), rows)


def _row_read(record: Base) -> Dict[str, Any]:
    """The record's row, read column by column."""
    return {column.key: getattr(record, column.key) for column in type(record).__table__.columns}


def _parents_first(segments: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """The segment rows in their order, each parent moved ahead of its first child."""
    by_id = {row["id"]: row for row in segments}
    ordered: List[Dict[str, Any]] = []
    placed = set()
    for row in segments:
        chain: List[Dict[str, Any]] = []
        ancestor: Optional[Dict[str, Any]] = row
        while ancestor is not None and ancestor["id"] not in placed:
            chain.append(ancestor)
            placed.add(ancestor["id"])
            ancestor = by_id.get(ancestor["parent_id"])
        ordered.extend(reversed(chain))
    return ordered


def _segment_rows(segments: List[Any]) -> List[Dict[str, Any]]:
    """The rows of one pipeline's segments, every column of the segment table given, keyed ahead of
    their insert, each linked to its parent within that pipeline by the parent's key. Rows rather than
    records: a root-cause scan stores thousands of segments, and a record would track each value set."""
    rows: List[Dict[str, Any]] = []
    by_rule: Dict[Any, Dict[str, Any]] = {}
    for segment, key in zip(segments, new_text_ids(len(segments))):
        row = _row_of(Segment, **_segment_values(segment))
        row["id"] = key
        by_rule[segment.business_rule] = row
        rows.append(row)
    for segment in segments:
        parent = find_segment_parent(segment, segments)
        by_rule[segment.business_rule]["parent_id"] = None if parent is None else by_rule[parent.business_rule]["id"]
    return rows


def get_metric_from_pipeline(pipeline, metric_type: str) -> List[Dict[str, Any]]:
    if pipeline is None:
        return []
    metrics = pipeline.store.get(metric_type + "_metrics", {})
    if pipeline.name not in metrics:
        return []
    return metrics[pipeline.name]


# ---------------------------------------------------------------------------------------------
# Result records


def metric_name(issue_metric) -> str:
    """The stored name of a metric or a measure: given as a function or as its name."""
    if not issue_metric:
        return ""
    if isinstance(issue_metric, str):
        return issue_metric
    return issue_metric.__name__


def _segment_values(asegment) -> Dict[str, Any]:
    """The columns a segment gives its record."""
    return {
        "name": str(asegment.name),
        "business_rule": str(asegment.business_rule),
        "volume": asegment.volume,
        "volume_percent_total": asegment.volume_percent_total,
        "metric_tag": ":" + ":".join(asegment.tags) + ":",
    }


def create_segment_record(asegment) -> Segment:
    return Segment(**_segment_values(asegment))


def create_issue_record(segments: List[Segment], aissue) -> Issue:
    """The issue's record, linked to the first segment record named like the issue's segment."""
    wanted = str(aissue.segment)
    segment = next((record for record in segments if str(record.name) == wanted), None)
    return Issue(segment=segment, **_issue_values(aissue))


def _issue_values(aissue) -> Dict[str, Any]:
    """The columns an issue gives its record, its segment aside."""
    return {
        "issue": str(aissue.name),
        "feature": aissue.feature if aissue.feature else "",
        "metric": metric_name(aissue.metric),
        "metric_value": aissue.metric_value,
        "measure": metric_name(aissue.measure),
        "measure_value": aissue.measure_value,
        "lower_threshold": aissue.threshold[0],
        "upper_threshold": aissue.threshold[1],
        "value": "" if aissue.value is None else str(aissue.value),
        "record": "" if aissue.record is None else str(aissue.record),
    }


def create_issueaggregate_record(aissue_aggregate) -> IssueAggregate:
    return IssueAggregate(
        issue_name=str(aissue_aggregate.name),
        feature_count=len(aissue_aggregate.features),
        segment_count=len(aissue_aggregate.segments),
        issues_tested_count=aissue_aggregate.total_issues_tested,
        issues_found_count=aissue_aggregate.issues_found,
        metric=metric_name(aissue_aggregate.metric),
        measure=metric_name(aissue_aggregate.measure),
        lower_threshold=aissue_aggregate.threshold[0],
        upper_threshold=aissue_aggregate.threshold[1],
        params=list(aissue_aggregate.features),
    )


def create_metric_record(metric_dict: Dict[str, Any]) -> Metric:
    if not metric_dict:
        raise ValueError("Empty Metric: " + str(metric_dict))
    name, value = next(iter(metric_dict.items()))
    record = Metric(name=name)
    if isinstance(value, float):
        record.value = value
    elif isinstance(value, tuple) and len(value) == 4:
        record.privileged = value[1]
        record.unprivileged = value[3]
    else:
        raise ValueError("Metric " + str(name) + " has unknown value: " + repr(value) + " (expected float or tuple)")
    return record
