"""Define the Vorq Snapshot class"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

import pandas as pd
from sklearn.inspection import permutation_importance

from vorq.biasparams import BiasParams
from vorq.config import get_pipeline_details
from vorq.datasets import AbstractDataset, DataBackend
from vorq.db.events import Events, handle_event
from vorq.db.models import Scan as ScanRecord
from vorq.db.models import Snapshot as SnapshotRecord
from vorq.db.models.scan import ScanType_
from vorq.db.models.session import get_session
from vorq.pipeline import Pipeline
from vorq.saas.fetch import fetch_item
from vorq.scans import Scan
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus
from vorq.store import Store

if TYPE_CHECKING:
    from vorq.model import BaseModel

__all__ = [
    "SegmentsType",
    "IssuesType",
    "AggregateIssuesType",
    "ScanResult",
    "output_to_dataframe",
    "Snapshot",
    "SnapshotManager",
    "open_scan",
    "close_scan",
    "pipeline_result",
    "run_scan",
]

SegmentsType = pd.DataFrame
IssuesType = pd.DataFrame
AggregateIssuesType = pd.DataFrame
ScanResult = Tuple[SegmentsType, IssuesType, AggregateIssuesType]

# The ranking keeps this many of the most significant features.
_MAX_SIGNIFICANT_FEATURES = 20


def output_to_dataframe(output: Tuple[Any, Any, Any]) -> ScanResult:
    segments, issues, aggregates = output
    return pd.DataFrame(segments), pd.DataFrame(issues), pd.DataFrame(aggregates)


def _feature_names_from_text(text: Optional[str]) -> List[str]:
    # Stored as the names joined by ",": an empty or absent text holds no feature at all, not
    # one feature with an empty name.
    return text.split(",") if text else []


@dataclass
class Snapshot:
    id: Optional[str]
    name: str
    dataset: AbstractDataset
    model: BaseModel
    project: "vorq.projects.Project"  # noqa: F821
    comparison_dataset: AbstractDataset
    bias_params: Optional[BiasParams] = None
    stage: SnapshotStage = SnapshotStage.PRE_PRODUCTION
    status: SnapshotStatus = SnapshotStatus.INITIAL
    store: Store = field(default_factory=Store)
    significant_features: list = field(default_factory=list)
    generate_data_profiles: bool = False
    enable_significance_calculation: bool = False
    pipeline_id: Optional[str] = None
    run_id: Optional[str] = None

    def __post_init__(self) -> None:
        """Update and store *new* snapshots to the database"""
        if self.id is not None:
            return
        if self.enable_significance_calculation:
            self.calculate_significant_features()
        # The handlers store the snapshot (setting its id) with its summary histograms and,
        # when asked, the data profiles of its datasets.
        handle_event(Events.SNAPSHOT_CREATED, self)

    def __eq__(self, other) -> bool:
        """Snapshots are the same if they have a non-none matching ID"""
        if not isinstance(other, Snapshot) or self.id is None:
            return False
        return self.id == other.id

    def __hash__(self) -> int:
        return hash(self.id)

    @classmethod
    def from_record(cls, record: SnapshotRecord, project: "vorq.projects.Project") -> "Snapshot":  # noqa: F821
        """Create a snapshot from a db record"""
        return cls(
            id=record.id,
            name=record.name,
            stage=record.stage,
            status=record.status,
            significant_features=_feature_names_from_text(record.significant_features),
            pipeline_id=record.pipeline_id,
            run_id=record.run_id,
            project=project,
            dataset=None,
            model=None,
            comparison_dataset=None,
            bias_params=None,
        )

    @classmethod
    def from_json(cls, record_json: Dict[str, Any], project: "vorq.projects.Project") -> "Snapshot":  # noqa: F821
        """Create a snapshot from json"""
        return cls(
            id=record_json["id"],
            name=record_json["name"],
            stage=record_json["stage"],
            status=record_json["status"],
            significant_features=_feature_names_from_text(record_json["significant_features"]),
            pipeline_id=record_json["pipeline_id"],
            run_id=record_json["run_id"],
            project=project,
            dataset=None,
            model=None,
            comparison_dataset=None,
        )

    def calculate_significant_features(self):
        if self.dataset.data_backend != DataBackend.PANDAS:
            return
        if self.model is None:
            return
        if self.model.model_fitted is None:
            self.model.fit(self.dataset.features_training, self.dataset.target_training)
        importance = permutation_importance(
            self.model,
            self.dataset.features_validation,
            self.dataset.target_validation,
            n_repeats=30,
            random_state=0,
        )
        feature_names = self.dataset.feature_names
        for position in importance.importances_mean.argsort()[::-1]:
            self.significant_features.append(feature_names[position])
        if len(self.significant_features) > _MAX_SIGNIFICANT_FEATURES:
            self.significant_features = self.significant_features[:_MAX_SIGNIFICANT_FEATURES]

    def get_all_scans(self) -> List["Scan"]:
        """List scans we've done on this snapshot"""
        if not self.id:
            return []
        session = get_session()
        records = session.query(ScanRecord).filter_by(snapshot_id=self.id).all()
        return [Scan.from_record(record) for record in records]


# ---------------------------------------------------------------------------------------------
# The frame every scan operation runs in. A scan operation is a method of `Snapshot` wrapped by
# `use_config_for_missing_args`; after its own checks it opens the scan record, builds and runs its
# pipelines, closes the record with every pipeline it ran and returns the frames of the one that
# reports. It catches nothing: a failure after the opening leaves the scan row "started".


def _require_run_permission(project: "vorq.projects.Project") -> None:  # noqa: F821
    handle_event(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE, project)
    # The check decides only for a project with an id; one without is not held back here.
    if project.id and not project.run_validated:
        raise PermissionError(
            "The current user may not run scans in project '" + str(project.name) + "': it is neither "
            "the project's owner nor a contributor with write access."
        )


def open_scan(snapshot: Snapshot, scan_type: ScanType_) -> ScanRecord:
    """Check that the current user may scan in the snapshot's project, then announce the scan's
    start; returns the stored scan record that the scan-started handler hands back."""
    _require_run_permission(snapshot.project)
    scan_ref: Dict[str, Any] = {}
    handle_event(Events.SCAN_STARTED, snapshot, scan_ref, scan_type)
    return scan_ref["scan"]


def close_scan(
    snapshot: Snapshot, scan_record: ScanRecord, pipelines: Sequence[Pipeline], scan_function: Optional[str]
) -> None:
    """Announce the end of a scan with every pipeline it ran. With the scan method's name the
    stored configuration is that method's effective arguments; without it, the whole
    configuration document in force."""
    if scan_function is None:
        handle_event(Events.SCAN_FINISHED, snapshot, scan_record, list(pipelines))
    else:
        handle_event(Events.SCAN_FINISHED, snapshot, scan_record, list(pipelines), scan_function)


def pipeline_result(pipeline: Pipeline) -> ScanResult:
    return output_to_dataframe(
        (pipeline.get_segments(), pipeline.get_issues_output(), pipeline.get_aggregate_issues())
    )


def run_scan(
    snapshot: Snapshot,
    scan_type: ScanType_,
    make_pipeline: Callable[[], Pipeline],
    scan_function: Optional[str],
) -> ScanResult:
    """The frame of a scan operation with one pipeline, once its checks have passed. The pipeline is
    made only after the scan record is open, so that a failing constructor leaves the row started."""
    scan_record = open_scan(snapshot, scan_type)
    pipeline = make_pipeline()
    pipeline.run()
    close_scan(snapshot, scan_record, [pipeline], scan_function)
    return pipeline_result(pipeline)


class SnapshotManager:
    def __init__(self, _project: "vorq.projects.Project"):  # noqa: F821
        self._project = _project

    def create(
        self,
        *,
        name: str,
        dataset: AbstractDataset,
        model: BaseModel,
        comparison_dataset: Optional[AbstractDataset] = None,
        generate_data_profiles: bool = False,
        enable_significance_calculation: bool = False,
        pipeline_id: Optional[str] = None,
        pipeline_run_id: Optional[str] = None,
        **params: Any,
    ) -> Snapshot:
        """Create a snapshot instance"""
        details = get_pipeline_details()
        if pipeline_id is None and details is not None:
            pipeline_id = details.name
        if pipeline_run_id is None and details is not None:
            pipeline_run_id = details.run_id
        return Snapshot(
            id=None,
            name=name,
            dataset=dataset,
            comparison_dataset=comparison_dataset,
            model=model,
            project=self._project,
            generate_data_profiles=generate_data_profiles,
            enable_significance_calculation=enable_significance_calculation,
            pipeline_id=pipeline_id,
            run_id=pipeline_run_id,
            **params,
        )

    def get_by_id(self, snapshot_id: str) -> Optional[Snapshot]:
        """Get a snapshot by ID"""
        record = get_session().get(SnapshotRecord, snapshot_id)
        if record is None:
            return None
        return Snapshot.from_record(record, self._project)

    def get_by_name(self, name: str) -> Optional[Snapshot]:
        """Get a snapshot by name"""
        record = get_session().query(SnapshotRecord).filter_by(name=name).first()
        if record is None:
            return None
        return Snapshot.from_record(record, self._project)

    def get_all(self) -> List[Snapshot]:
        """List all snapshots"""
        project_id = self._project.id
        records = get_session().query(SnapshotRecord).filter_by(project_id=project_id).all()
        snapshots = {Snapshot.from_record(record, self._project) for record in records}
        if project_id:
            remote = fetch_item("/api/sync/snapshot", "snapshots", [], args={"project": project_id})
            for record_json in remote:
                snapshot = Snapshot.from_json(record_json, self._project)
                # A set keeps the member it holds: local snapshots win over the dashboard's.
                snapshots.add(snapshot)
        return list(snapshots)
