"""Define user facing project API"""
from __future__ import annotations

import html
import json
from typing import Any, Dict, List, Optional

import pandas as pd

from vorq.charting import generate_summary_histograms
from vorq.db.events import Events, handle_event
from vorq.db.models import Project as ProjectRecord
from vorq.db.models import User as UserRecord
from vorq.db.models.session import get_session, store_use, write_unit
from vorq.saas.fetch import fetch_item
from vorq.snapshots import SnapshotManager

__all__ = ["open", "get_all_projects"]

# Every project's KPI map holds these keys, in this order; the list defaults are made anew for
# each project.
_KPI_DEFAULTS = (
    ("nr_issues_found", int),
    ("nr_issues_tested", int),
    ("nr_pipelines_run", int),
    ("types_pipeline_run", list),
    ("data_pipeline_kpis", list),
    ("debias_pipeline_kpis", list),
    ("percentage_fn_privileged", int),
    ("percentage_fn_unprivileged", int),
    ("diff_priv_unpriv_due_mislabel", int),
    ("additional_good_customers_potential_gain", int),
    ("decrease_in_diff_priv_unpriv_due_mislabel", int),
    ("decrease_in_nr_customers_mislabeled_due_bias", int),
    ("percentage_capture_additional_good_customers", int),
)

# The headline figures copied from the latest data pipeline's and debias pipeline's KPI maps.
_DATA_PIPELINE_FIGURES = (
    "percentage_fn_privileged",
    "percentage_fn_unprivileged",
    "diff_priv_unpriv_due_mislabel",
    "additional_good_customers_potential_gain",
)
_DEBIAS_PIPELINE_FIGURES = (
    "decrease_in_diff_priv_unpriv_due_mislabel",
    "decrease_in_nr_customers_mislabeled_due_bias",
    "percentage_capture_additional_good_customers",
)


class Project:
    """VORQ Project object"""

    def __init__(
        self,
        name: str,
        _id: Optional[str] = None,
        _kpis: Optional[Dict[str, Any]] = None,
        selection_criteria: Optional[str] = None,
    ):
        self._name = name
        self.id = _id
        self.snapshots = SnapshotManager(self)
        self.run_validated = False
        self.kpis = _kpis if isinstance(_kpis, dict) and _kpis else {}
        for key, make_default in _KPI_DEFAULTS:
            if key not in self.kpis:
                self.kpis[key] = make_default()
        self._selection_criteria = selection_criteria
        # Whether the project had a row in the local database: a project known only to the dashboard
        # service has none to lose.
        self._stored_locally = False
        if _id is None:
            # The handler stores the project and gives it its id before the constructor returns.
            handle_event(Events.PROJECT_CREATED, self)
            self._stored_locally = self.id is not None

    @property
    def name(self) -> str:
        return self._name

    @name.setter
    def name(self, new_value: str) -> None:
        if new_value == self._name:
            return
        self._name = new_value
        handle_event(Events.PROJECT_UPDATED, self)

    @property
    def selection_criteria(self) -> Optional[str]:
        return self._selection_criteria

    @selection_criteria.setter
    def selection_criteria(self, new_value: str) -> None:
        if new_value == self._selection_criteria:
            return
        self._selection_criteria = new_value
        handle_event(Events.PROJECT_UPDATED, self)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Project) and self._name == other._name

    def __hash__(self) -> int:
        return hash(self._name)

    def __repr__(self) -> str:
        return '<VORQ:Project [' + str(self.id) + '] "' + str(self._name) + '">'

    def _repr_html_(self) -> str:
        # Names and ids come from users and from the dashboard service: shown as text, never markup.
        return (
            "\n<h3>" + html.escape(str(self._name)) + "</h3>\n"
            "<p>Project ID: " + html.escape(str(self.id)) + "</p>\n"
        )

    @classmethod
    def from_record(cls, record: ProjectRecord) -> "Project":
        project = cls(name=record.name, _id=record.id, selection_criteria=record.selection_criteria)
        project._stored_locally = True
        return project

    @classmethod
    def from_json(cls, record: Dict[str, Any]) -> "Project":
        return cls(name=record["name"], _id=record["id"])

    def require_stored(self) -> None:
        """Refuse to store anything more under a project whose row is gone from the local database
        since it was read or made: the rows would name a project that exists nowhere."""
        if not self._stored_locally or not self.id:
            return
        if get_session().query(ProjectRecord).filter_by(id=self.id).count() == 0:
            raise ValueError(
                "The project " + repr(self.name) + " (id " + repr(self.id) + ") is no longer stored: its row was "
                "deleted, and nothing made in it could be found again. Open or create it anew with "
                "vorq.projects.open(" + repr(self.name) + ") and work in that one."
            )

    def _get_project_record(self, session) -> Optional[ProjectRecord]:
        return session.get(ProjectRecord, self.id)

    @store_use()
    def submit_data_summary(self, data: pd.DataFrame) -> None:
        """Create histogram data and submit to remote dashboard"""
        # Reached at call time: the builders sit on the dataset layer, which the snapshots
        # already load, and are needed only here.
        from vorq.datasets.builders import SimpleDatasetBuilder

        # The summary is computed from a dataset (its checksum keys the stored summary and its
        # column roles choose the charts), so the frame becomes one first, its last column the target.
        dataset = SimpleDatasetBuilder.from_dataframe(data).build()
        generate_summary_histograms(dataset)

    # -----------------------------------------------------------------------------------------
    # KPIs

    def get_initial_pipeline(self) -> None:
        return None

    def get_final_pipeline(self) -> None:
        return None

    def update_kpis(
        self,
        types_pipeline_run: Optional[List[str]] = None,
        nr_pipelines_run: Optional[int] = None,
        nr_issues_found: Optional[int] = None,
        nr_issues_tested: Optional[int] = None,
        data_pipeline_kpis: Optional[Dict[str, Any]] = None,
        debias_pipeline_kpis: Optional[Dict[str, Any]] = None,
        pipeline_object: Any = None,
    ) -> None:
        # A zero count or an empty list or map counts as not given.
        kpis = self.kpis
        if types_pipeline_run:
            kpis["types_pipeline_run"].extend(types_pipeline_run)
        kpis["types_pipeline_run"] = list(set(kpis["types_pipeline_run"]))
        for key, count in (
            ("nr_pipelines_run", nr_pipelines_run),
            ("nr_issues_found", nr_issues_found),
            ("nr_issues_tested", nr_issues_tested),
        ):
            if count:
                kpis[key] += count
        if data_pipeline_kpis:
            kpis["data_pipeline_kpis"].append(data_pipeline_kpis)
        if debias_pipeline_kpis:
            kpis["debias_pipeline_kpis"].append(debias_pipeline_kpis)

        if debias_pipeline_kpis and self.get_final_pipeline() is None:
            # Only a pipeline that can be marked as the final one is marked.
            assign_final = getattr(pipeline_object, "assign_final", None)
            if callable(assign_final):
                assign_final()
            for key in _DEBIAS_PIPELINE_FIGURES:
                kpis[key] = debias_pipeline_kpis[key]
        if data_pipeline_kpis and self.get_initial_pipeline() is None:
            for key in _DATA_PIPELINE_FIGURES:
                kpis[key] = data_pipeline_kpis[key]
        handle_event(Events.PROJECT_KPIS_UPDATED, self, kpis)

    def get_kpis(self) -> str:
        """Get all KPIs from the project"""
        return json.dumps(self.kpis, indent=2)

    def get_kpis_dataframe(self) -> pd.DataFrame:
        """Return a DataFrame with kpis from the DataPipelines and DebiasPipelines"""
        frames = [
            pd.DataFrame(self.kpis.get(key) or [])
            for key in ("data_pipeline_kpis", "debias_pipeline_kpis")
        ]
        # Empty frames are left out of the stacking: they add no row and no column.
        frames = [frame for frame in frames if not frame.empty]
        if not frames:
            return pd.DataFrame()
        return pd.concat(frames, ignore_index=True, sort=False)


@store_use()
def get_all_projects() -> List[Project]:
    session = get_session()
    # A set of projects holds one per name: the first one added of each name stays.
    projects = {Project.from_record(record) for record in session.query(ProjectRecord).all()}
    for record in fetch_item("/api/sync/project", "projects", []):
        projects.add(Project.from_json(record))
    return list(projects)


@store_use()
def open(name: str, create_if_missing: bool = True) -> Project:
    """The project of that name, made and stored when there is none yet.

    Parameters
    ----------
    name : str
        The project's name, matched exactly (letter case and blanks count) against the projects of the
        local database and, when logged in, of the dashboard.
    create_if_missing : bool, default True
        Make and store a new project of that name when none has it; False raises instead.

    Returns
    -------
    Project
        The project found, else the new one, stored with its id. A local project wins over a dashboard
        project of the same name.

    Raises
    ------
    TypeError
        When ``name`` is not a text (None or a number, say), which would make a project named after it.
    FileNotFoundError
        When no project has that name and ``create_if_missing`` is False.

    Examples
    --------
    >>> import vorq
    >>> project = vorq.projects.open("loan approvals")
    >>> project.name
    'loan approvals'
    >>> vorq.projects.open("loan approvals").id == project.id
    True
    """
    if not isinstance(name, str):
        # Taken as it is, None or 42 would give a project named "None" or "42".
        raise TypeError(
            "open takes the project's name as a text, as in vorq.projects.open('loan approvals'), not "
            + ("None" if name is None else "the " + type(name).__name__ + " " + repr(name)) + "."
        )
    for project in get_all_projects():
        if project.name == name:
            return project
    if create_if_missing:
        return _stored_once(name)
    raise FileNotFoundError("No existing project '" + name + "'")


def _stored_once(name: str) -> Project:
    """A new project of that name, unless another process stored one since the listing: the look-up
    and the storing of the new project hold the database's write lock together."""
    session = get_session()
    # The owner is looked up (and on first use stored and committed) before the unit: that commit
    # inside it would release the lock between the look-up and the storing.
    UserRecord.get_current_user(session)
    with write_unit(session):
        record = session.query(ProjectRecord).filter_by(name=name).first()
        project = Project(name=name) if record is None else Project.from_record(record)
        # Ends the unit when no handler stored the project (and so released the lock) itself.
        session.commit()
    return project
