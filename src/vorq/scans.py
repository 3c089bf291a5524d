"""Objects to represent scan results to the end user"""
from __future__ import annotations

from dataclasses import dataclass, fields
from datetime import datetime
from typing import TYPE_CHECKING, Any, Dict, List

if TYPE_CHECKING:
    # Only for the annotations: a stored scan is read through its attributes, so this module loads
    # without the database layer.
    from vorq.db.models import Scan as ScanModel
    from vorq.db.models import ScanStatus

__all__ = ["Segment", "Issue", "Aggregate", "Scan", "populate_record"]


@dataclass(frozen=True)
class Segment:
    name: str
    business_rule: str
    volume: float
    volume_percent_total: float
    metric_tag: str


@dataclass(frozen=True)
class Issue:
    issue: str
    feature: str
    metric: str
    metric_value: float
    measure: str
    measure_value: float
    lower_threshold: float
    upper_threshold: float
    value: str
    record: str


@dataclass(frozen=True)
class Aggregate:
    issue_name: str
    feature_count: float
    segment_count: float
    issues_tested_count: float
    issues_found_count: float
    metric: str
    measure: str
    lower_threshold: float
    upper_threshold: float


def populate_record(record_type: Any, record: Any, **extra_properties: Any) -> Any:
    """Populate dataclass records from a sqlalchemy record

    Every field of `record_type` not given in `extra_properties` is read from the attribute of `record`
    with the same name.
    """
    values: Dict[str, Any] = {}
    for record_field in fields(record_type):
        if record_field.name not in extra_properties:
            values[record_field.name] = getattr(record, record_field.name)
    values.update(extra_properties)
    return record_type(**values)


@dataclass(frozen=True)
class Scan:
    id: str
    name: str
    created: datetime
    modified: datetime
    start_time: datetime
    end_time: datetime
    status: ScanStatus
    log: str
    meta: Dict[Any, Any]
    type: str
    segments: List[Segment]
    issues: List[Issue]
    aggregates: List[Aggregate]

    @classmethod
    def from_record(cls, scan_record: ScanModel) -> Scan:
        type_name = scan_record.type.name
        segments = [populate_record(Segment, row) for row in scan_record.segments]
        issues = [populate_record(Issue, row) for row in scan_record.issues]
        aggregates = [populate_record(Aggregate, row) for row in scan_record.issuesaggregate]
        return populate_record(
            cls, scan_record, type=type_name, segments=segments, issues=issues, aggregates=aggregates
        )
