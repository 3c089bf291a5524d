"""Stand-ins for the data objects whose events the database handlers answer: only the members
the handlers read and write."""
from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from types import SimpleNamespace
from typing import Any, Dict, List, Optional, Set, Tuple

from vorq.pipeline import PipelineState
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus


def dataset(name="loans", checksum="abc123", target="approved"):
    return SimpleNamespace(id=str(uuid.uuid4()), name=name, overall_checksum=checksum, target_name=target)


def project(name="credit", selection_criteria=None, project_id=None):
    return SimpleNamespace(id=project_id, name=name, _selection_criteria=selection_criteria, run_validated=False)


def model(name="UserModel", label="v1"):
    return SimpleNamespace(NAME=name, model_label=label)


def snapshot(project, base, comparison=None, model=None, features=(), profiles=False, name="snap"):
    return SimpleNamespace(
        id=None, name=name, project=project, dataset=base, comparison_dataset=comparison, model=model,
        pipeline_id="pipe", run_id="run-1", stage=SnapshotStage.PRODUCTION, status=SnapshotStatus.INITIAL,
        significant_features=list(features), generate_data_profiles=profiles,
    )


@dataclass(frozen=True)
class Segment:
    name: str
    business_rule: str
    tags: Set[str] = field(default_factory=set)
    raw_business_rule: Optional[str] = None
    parent_segment_business_rule: Optional[str] = None
    volume: int = 10
    volume_percent_total: float = 0.5


@dataclass(frozen=True)
class Issue:
    name: str
    feature: Optional[str] = None
    segment: Optional[str] = None
    measure: Any = None
    measure_value: float = float("nan")
    metric: Any = None
    metric_value: float = float("nan")
    threshold: Tuple[float, float] = (0.0, 1.0)
    value: Any = None
    record: Any = None


@dataclass
class IssueAggregate:
    name: str
    metric: Any = None
    measure: Any = None
    features: Set[str] = field(default_factory=set)
    segments: Set[str] = field(default_factory=set)
    total_issues_tested: int = 0
    issues_found: int = 0
    threshold: Tuple[float, float] = (0.0, 1.0)


class Store(dict):
    """A pipeline store read as `store.get(name, default)`."""


class Pipeline:
    def __init__(self, name="pipe", state=PipelineState.COMPLETE, segments=(), issues=(), aggregates=(), store=None):
        self.name = name
        self.state = state
        self.store = Store(store or {})
        self._segments: List[Segment] = list(segments)
        self._issues: List[Issue] = list(issues)
        self._aggregates: List[IssueAggregate] = list(aggregates)

    def get_segments(self):
        return self._segments

    def get_issues_output(self):
        return self._issues

    def get_aggregate_issues(self):
        return self._aggregates


def accuracy(*_args) -> float:
    return 1.0


def psi(*_args) -> float:
    return 0.0


def metric_store(pipeline_name: str, **entries: List[Dict[str, Any]]) -> Dict[str, Any]:
    """Store entries "<kind>_metrics" keyed by the pipeline's name."""
    return {kind + "_metrics": {pipeline_name: maps} for kind, maps in entries.items()}
