"""Define the Vorq Snapshot class"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, Optional

from sklearn.inspection import permutation_importance

from vorq.biasparams import BiasParams, require_bias_params
from vorq.config import get_pipeline_details
from vorq.datasets import AbstractDataset, DataBackend
from vorq._scans import bias_sources, concept_drift, data_checks, drift, fingerprints, leakage, metric
from vorq._scans.frame import (
    AggregateIssuesType,
    IssuesType,
    ScanResult,
    SegmentsType,
    close_scan,
    open_scan,
    output_to_dataframe,
    pipeline_result,
    run_scan,
    scan_operation,
)
from vorq.db.events import Events, handle_event
from vorq.db.models import Scan as ScanRecord
from vorq.db.models import Snapshot as SnapshotRecord
from vorq.db.models.session import get_session, store_use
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
    "scan_operation",
]

# The ranking keeps this many of the most significant features.
_MAX_SIGNIFICANT_FEATURES = 20


def _require_wrapped_model(model: Any) -> None:
    """Refuse an estimator handed over as the snapshot's model without the wrapper whose kind and label
    the stored snapshot names, before anything is stored; any object that has both is taken as it is."""
    if model is None or all(hasattr(model, name) for name in ("NAME", "model_label")):
        return
    kind = type(model).__name__
    raise TypeError(
        "The snapshot's model is a bare " + kind + ": wrap it, vorq.Model(model_architecture=" + kind + "(...)) "
        "for one the scans fit, or vorq.Model(model_fitted=...) for one fitted already."
    )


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
        _require_wrapped_model(self.model)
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

    scan_accuracy_metrics = scan_operation(metric.scan_accuracy_metrics)
    scan_bias_metrics = scan_operation(metric.scan_bias_metrics)
    scan_accuracy_metrics_rca = scan_operation(metric.scan_accuracy_metrics_rca)
    scan_bias_metrics_rca = scan_operation(metric.scan_bias_metrics_rca)
    scan_drift_metrics = scan_operation(drift.scan_drift_metrics)
    scan_target_drift_metrics = scan_operation(drift.scan_target_drift_metrics)
    scan_bias_sources = scan_operation(bias_sources.scan_bias_sources)
    scan_leakage = scan_operation(leakage.scan_leakage)
    scan_target_leakage = scan_operation(leakage.scan_target_leakage)
    scan_demographic_leakage = scan_operation(leakage.scan_demographic_leakage)
    scan_concept_drift_metrics = scan_operation(concept_drift.scan_concept_drift_metrics)
    scan_concept_drift_metrics_rca = scan_operation(concept_drift.scan_concept_drift_metrics_rca)
    scan_drift_metrics_rca = scan_operation(drift.scan_drift_metrics_rca)
    scan_target_drift_metrics_rca = scan_operation(drift.scan_target_drift_metrics_rca)
    scan_data_issues = scan_operation(data_checks.scan_data_issues)
    scan_expectations = scan_operation(data_checks.scan_expectations)
    scan_data_changes = scan_operation(data_checks.scan_data_changes)
    get_validator = data_checks.get_validator
    scan_fingerprints = scan_operation(fingerprints.scan_fingerprints)

    @store_use()
    def get_all_scans(self) -> List["Scan"]:
        """List scans we've done on this snapshot"""
        if not self.id:
            return []
        session = get_session()
        records = session.query(ScanRecord).filter_by(snapshot_id=self.id).all()
        return [Scan.from_record(record) for record in records]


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
        self._project.require_stored()
        # Refused before anything is stored: the handlers would store a snapshot of no data and fail on it.
        if dataset is None:
            raise ValueError(
                "create needs a dataset, not None: pass dataset=, a dataset built with vorq.SimpleDatasetBuilder "
                "or vorq.BiasDatasetBuilder."
            )
        # A mapping stored as the parameters would fail only in the bias scans, on its first field.
        require_bias_params(params.get("bias_params"))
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

    @store_use()
    def get_by_id(self, snapshot_id: str) -> Optional[Snapshot]:
        """Get a snapshot by ID"""
        # Only the project's own: another project's snapshot attached to this one would store its
        # scans on that project's snapshot.
        record = get_session().get(SnapshotRecord, snapshot_id)
        if record is None or record.project_id != self._project.id:
            return None
        return Snapshot.from_record(record, self._project)

    @store_use()
    def get_by_name(self, name: str) -> Optional[Snapshot]:
        """Get a snapshot by name"""
        record = get_session().query(SnapshotRecord).filter_by(name=name, project_id=self._project.id).first()
        if record is None:
            return None
        return Snapshot.from_record(record, self._project)

    @store_use()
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
