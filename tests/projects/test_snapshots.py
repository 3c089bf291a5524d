import dataclasses

import pytest
from sklearn.ensemble import RandomForestClassifier

import vorq.projects as projects
from vorq.config import vorq_pipeline_details
from vorq.datasets import DataBackend
from vorq.db.events import Events
from vorq.db.models import ChartSubmission, Data, Model as ModelRecord, Snapshot as SnapshotRecord
from vorq.db.models.scan import Scan as ScanRecord, ScanStatus
from vorq.scans import Scan
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus
from vorq.snapshots import Snapshot
from vorq.store import Store

FIELDS = [
    "id", "name", "dataset", "model", "project", "comparison_dataset", "bias_params", "stage", "status",
    "store", "significant_features", "generate_data_profiles", "enable_significance_calculation",
    "pipeline_id", "run_id",
]


@pytest.fixture
def project(stored):
    return projects.open(name="Loans")


def bare(**fields):
    """A snapshot of the six required fields, on whatever bus the test has."""
    values = dict(id="s1", name="bare", dataset=None, model=None, project=None, comparison_dataset=None)
    values.update(fields)
    return Snapshot(**values)


# ---------------------------------------------------------------------------------------------
# The record


def test_fields_and_defaults(bus):
    assert [field.name for field in dataclasses.fields(Snapshot)] == FIELDS
    first, second = bare(), bare()
    assert first.bias_params is None
    assert (first.stage, first.status) == (SnapshotStage.PRE_PRODUCTION, SnapshotStatus.INITIAL)
    assert (first.generate_data_profiles, first.enable_significance_calculation) == (False, False)
    assert (first.pipeline_id, first.run_id) == (None, None)
    first.store.note = 1
    first.significant_features.append("age")
    assert second.store.get("note", None) is None and second.significant_features == []
    given = Store()
    assert bare(store=given).store is given
    assert repr(first).startswith("Snapshot(id='s1', name='bare', dataset=None")
    assert repr(first).endswith("pipeline_id=None, run_id=None)")


def test_required_fields(bus):
    with pytest.raises(TypeError):
        Snapshot(id=None, name="x", dataset=None, model=None, project=None)


def test_identity_is_the_id(bus):
    first, again = bare(id="s1", name="a"), bare(id="s1", name="b")
    assert first == again and hash(first) == hash(again)
    assert first != "s1"
    unstored = bare(id=None)
    assert unstored != unstored
    assert len({first, again, bare(id="s2")}) == 2


def test_a_snapshot_with_an_id_is_neither_ranked_nor_announced(raised, dataset, model):
    snapshot = bare(dataset=dataset, model=model, enable_significance_calculation=True)
    assert raised == [] and snapshot.significant_features == [] and model.fit_calls == 0


# ---------------------------------------------------------------------------------------------
# Creating and storing


def test_create_stores_the_snapshot_with_its_datasets_model_and_summary_histograms(
    project, stored, raised, make_dataset, make_frame, model
):
    base = make_dataset(name="base")
    comparison = make_dataset(make_frame(seed=1), name="comparison")
    snapshot = project.snapshots.create(name="first", dataset=base, model=model, comparison_dataset=comparison)

    assert [event for event, _ in raised].count(Events.SNAPSHOT_CREATED) == 1
    assert snapshot.id
    record = stored.get(SnapshotRecord, snapshot.id)
    assert (record.name, record.project_id) == ("first", project.id)
    assert (record.data.name, record.data.hash) == ("base", base.overall_checksum)
    assert (record.comparison_data.name, record.comparison_data.hash) == ("comparison", comparison.overall_checksum)
    assert (record.model.architecture, record.model.label) == ("UserModel", "threshold model")
    assert (record.stage, record.status, record.significant_features) == (
        SnapshotStage.PRE_PRODUCTION, SnapshotStatus.INITIAL, "",
    )
    charts = {row.hash: row.summary for row in stored.query(ChartSubmission)}
    assert set(charts) == {base.overall_checksum, comparison.overall_checksum}
    assert set(charts[base.overall_checksum]) == {"age", "income", "noise", "label"}

    # The same data in a second snapshot reuses its data, model and chart rows.
    project.snapshots.create(name="second", dataset=base, model=model)
    assert stored.query(Data).count() == 2
    assert stored.query(ModelRecord).count() == 1
    assert stored.query(ChartSubmission).count() == 2


def test_create_completes_on_columns_whose_span_the_floats_cannot_cut(project, stored, make_dataset, make_frame, model):
    import numpy as np

    frame = make_frame()
    rows = len(frame.index)
    frame.insert(0, "big_id", np.int64(1_500_000_000_000_000_000) + np.arange(rows))
    frame.insert(1, "tiny", np.where(np.arange(rows) % 2 == 0, 0.0, 5e-324))
    frame.insert(2, "huge", np.where(np.arange(rows) % 2 == 0, -1e308, 1e308))
    dataset = make_dataset(frame, name="extremes")
    project.snapshots.create(name="extremes", dataset=dataset, model=model)
    summary = stored.query(ChartSubmission).filter_by(hash=dataset.overall_checksum).one().summary
    assert summary["big_id"][1] == [rows] and summary["tiny"][1] == [rows]
    assert sum(summary["huge"][1]) == rows


def test_create_records_data_profiles_when_asked(project, stored, make_dataset, model):
    from vorq.db.models import DataFeatureProfile

    project.snapshots.create(name="plain", dataset=make_dataset(name="plain"), model=model)
    assert stored.query(DataFeatureProfile).count() == 0
    profiled = make_dataset(name="profiled")
    project.snapshots.create(name="profiled", dataset=profiled, model=model, generate_data_profiles=True)
    rows = stored.query(DataFeatureProfile).filter_by(hash=profiled.overall_checksum).all()
    assert {row.feature for row in rows} >= {"age", "income", "noise"}


def test_create_defaults_outside_any_pipeline_block(project, dataset, model):
    snapshot = project.snapshots.create(name="s", dataset=dataset, model=model)
    assert snapshot.comparison_dataset is None
    assert (snapshot.pipeline_id, snapshot.run_id) == (None, None)
    assert snapshot.project is project


def test_create_takes_missing_pipeline_ids_from_the_innermost_block(project, stored, dataset, model):
    with vorq_pipeline_details("outer", run_id="outer-run"):
        with vorq_pipeline_details("training") as details:
            from_block = project.snapshots.create(name="a", dataset=dataset, model=model)
            own_run = project.snapshots.create(name="b", dataset=dataset, model=model, pipeline_run_id="mine")
    assert (from_block.pipeline_id, from_block.run_id) == ("training", details.run_id)
    assert (own_run.pipeline_id, own_run.run_id) == ("training", "mine")
    record = stored.get(SnapshotRecord, own_run.id)
    assert (record.pipeline_id, record.run_id) == ("training", "mine")


def test_further_keywords_set_the_remaining_fields(project, stored, dataset, model):
    snapshot = project.snapshots.create(name="prod", dataset=dataset, model=model, stage=SnapshotStage.PRODUCTION)
    assert snapshot.stage is SnapshotStage.PRODUCTION
    assert stored.get(SnapshotRecord, snapshot.id).stage is SnapshotStage.PRODUCTION


@pytest.mark.parametrize("keyword", ["run_id", "id", "project", "no_such_field"])
def test_repeated_or_unknown_keywords_fail_and_store_nothing(project, stored, raised, dataset, model, keyword):
    with pytest.raises(TypeError):
        project.snapshots.create(name="bad", dataset=dataset, model=model, **{keyword: "x"})
    assert stored.query(SnapshotRecord).count() == 0
    assert Events.SNAPSHOT_CREATED not in [event for event, _ in raised]


@pytest.mark.parametrize("ranked", [False, True], ids=["plain", "ranked"])
@pytest.mark.parametrize("estimator", ["unfitted", "fitted"])
def test_a_bare_estimator_as_the_model_is_refused_naming_the_wrapper(project, stored, raised, dataset, estimator,
                                                                      ranked):
    bare_model = RandomForestClassifier(n_estimators=3)
    if estimator == "fitted":
        bare_model.fit(dataset.features_training, dataset.target_training)
    with pytest.raises(TypeError) as error:
        project.snapshots.create(name="bare", dataset=dataset, model=bare_model,
                                 enable_significance_calculation=ranked)
    assert str(error.value) == (
        "The snapshot's model is a bare RandomForestClassifier: wrap it, "
        "vorq.Model(model_architecture=RandomForestClassifier(...)) for one the scans fit, or "
        "vorq.Model(model_fitted=...) for one fitted already.")
    assert stored.query(SnapshotRecord).count() == 0
    assert Events.SNAPSHOT_CREATED not in [event for event, _ in raised]


def test_create_takes_keywords_only(project, dataset, model):
    with pytest.raises(TypeError):
        project.snapshots.create("s", dataset, model)


@pytest.mark.parametrize("bias_params, kind", [({"protected": "sex"}, "dict"), (("sex", 1, 0, 1, 0), "tuple")])
def test_bias_parameters_that_are_no_record_are_refused_before_anything_is_stored(project, stored, raised, dataset,
                                                                                  model, bias_params, kind):
    with pytest.raises(TypeError, match=r"^bias_params is a BiasParams, as vorq\.BiasDatasetBuilder\.bias_params\("
                                        r".* not a " + kind + r"\."):
        project.snapshots.create(name="s", dataset=dataset, model=model, bias_params=bias_params)
    assert stored.query(SnapshotRecord).count() == 0
    assert Events.SNAPSHOT_CREATED not in [event for event, _ in raised]


def test_create_without_a_dataset_is_refused_before_anything_is_stored(project, stored, raised, model):
    with pytest.raises(ValueError) as error:
        project.snapshots.create(name="s", dataset=None, model=model)
    assert str(error.value) == ("create needs a dataset, not None: pass dataset=, a dataset built with "
                                "vorq.SimpleDatasetBuilder or vorq.BiasDatasetBuilder.")
    assert stored.query(SnapshotRecord).count() == 0
    assert Events.SNAPSHOT_CREATED not in [event for event, _ in raised]


# ---------------------------------------------------------------------------------------------
# Significant features


def test_ranking_fits_an_unfitted_model_and_stores_the_ranked_names(project, stored, make_dataset, make_frame, model):
    dataset = make_dataset(make_frame(rows=200))
    snapshot = project.snapshots.create(name="s", dataset=dataset, model=model, enable_significance_calculation=True)
    assert model.fit_calls == 1
    assert snapshot.significant_features[0] == "age"
    assert sorted(snapshot.significant_features) == ["age", "income", "noise"]
    assert stored.get(SnapshotRecord, snapshot.id).significant_features == ",".join(snapshot.significant_features)


def test_ranking_keeps_at_most_twenty_and_appends_on_a_second_call(bus, make_dataset, make_frame, model):
    wide = make_dataset(make_frame(rows=80, features=tuple("f%02d" % i for i in range(25))))
    snapshot = bare(dataset=wide, model=model)
    snapshot.calculate_significant_features()
    assert len(snapshot.significant_features) == 20 and snapshot.significant_features[0] == "f00"

    narrow = make_dataset(make_frame(rows=80, features=tuple("g%02d" % i for i in range(12))))
    model.fit(narrow.features_training, narrow.target_training)
    snapshot = bare(dataset=narrow, model=model)
    snapshot.calculate_significant_features()
    first = list(snapshot.significant_features)
    assert len(first) == 12 and model.fit_calls == 2  # already fitted: not fitted again
    snapshot.calculate_significant_features()
    assert snapshot.significant_features == first + first[:8]


def test_ranking_skips_other_back_ends_and_snapshots_without_model(bus, dataset, model, monkeypatch):
    monkeypatch.setattr(type(dataset), "data_backend", property(lambda self: DataBackend.SPARK))
    snapshot = bare(dataset=dataset, model=model)
    snapshot.calculate_significant_features()
    assert snapshot.significant_features == [] and model.fit_calls == 0
    monkeypatch.undo()
    without_model = bare(dataset=dataset, model=None)
    without_model.calculate_significant_features()
    assert without_model.significant_features == []


# ---------------------------------------------------------------------------------------------
# Rebuilding and finding


@pytest.mark.parametrize("text, names", [("", []), (None, []), ("age", ["age"]), ("income,age", ["income", "age"])])
def test_significant_features_read_back_from_their_stored_text(bus, text, names):
    record = SnapshotRecord(id="s1", name="n", significant_features=text)
    assert Snapshot.from_record(record, None).significant_features == names
    as_json = {"id": "s1", "name": "n", "stage": "PRODUCTION", "status": "FINAL",
               "significant_features": text, "pipeline_id": None, "run_id": None}
    assert Snapshot.from_json(as_json, None).significant_features == names


def test_from_json_keeps_stage_and_status_as_sent_and_needs_every_key(raised):
    as_json = {"id": "r1", "name": "remote", "stage": "PRODUCTION", "status": "FINAL",
               "significant_features": "a,b", "pipeline_id": "p", "run_id": "r"}
    snapshot = Snapshot.from_json(as_json, None)
    assert (snapshot.stage, snapshot.status, snapshot.bias_params, snapshot.dataset) == ("PRODUCTION", "FINAL", None, None)
    assert (snapshot.pipeline_id, snapshot.run_id) == ("p", "r")
    assert raised == []
    del as_json["run_id"]
    with pytest.raises(KeyError):
        Snapshot.from_json(as_json, None)


def test_find_by_id_and_by_name(project, stored, dataset, model):
    created = project.snapshots.create(name="first", dataset=dataset, model=model, stage=SnapshotStage.PRODUCTION)
    by_id = project.snapshots.get_by_id(created.id)
    by_name = project.snapshots.get_by_name("first")
    for found in (by_id, by_name):
        assert found == created and found is not created
        assert (found.name, found.stage, found.project) == ("first", SnapshotStage.PRODUCTION, project)
        assert (found.dataset, found.model, found.comparison_dataset) == (None, None, None)
    assert project.snapshots.get_by_id("unknown") is None
    assert project.snapshots.get_by_name("unknown") is None


def test_find_holds_to_the_projects_own_snapshots(project, dataset, model):
    other = projects.open(name="Other")
    created = other.snapshots.create(name="elsewhere", dataset=dataset, model=model)
    mine = project.snapshots.create(name="shared name", dataset=dataset, model=model)
    theirs = other.snapshots.create(name="shared name", dataset=dataset, model=model)
    assert project.snapshots.get_by_name("elsewhere") is None
    assert project.snapshots.get_by_id(created.id) is None
    assert other.snapshots.get_by_name("elsewhere") == created
    assert project.snapshots.get_by_name("shared name") == mine
    assert other.snapshots.get_by_name("shared name") == theirs


def test_listing_holds_the_projects_snapshots_only(project, dataset, model):
    mine = [project.snapshots.create(name=name, dataset=dataset, model=model) for name in ("a", "b")]
    projects.open(name="Other").snapshots.create(name="c", dataset=dataset, model=model)
    assert set(project.snapshots.get_all()) == set(mine)


def test_listing_merges_the_dashboards_snapshots_and_a_local_one_wins(dashboard, project, dataset, model):
    local = project.snapshots.create(name="local", dataset=dataset, model=model)
    remote = {"name": "remote", "stage": "PRODUCTION", "status": "FINAL", "significant_features": "",
              "pipeline_id": None, "run_id": None}
    dashboard.snapshots[project.id] = [
        dict(remote, id=local.id, name="shadow"), dict(remote, id="r1"), dict(remote, id="r1", name="later"),
    ]
    listed = {snapshot.id: snapshot for snapshot in project.snapshots.get_all()}
    assert set(listed) == {local.id, "r1"}
    assert (listed[local.id].name, listed[local.id].stage) == ("local", SnapshotStage.PRE_PRODUCTION)
    assert (listed["r1"].name, listed["r1"].stage) == ("remote", "PRODUCTION")
    assert dashboard.bodies("/api/sync/snapshot")[-1]["project"] == project.id


def test_listing_of_a_project_without_id_asks_no_dashboard(dashboard, bus):
    bus.EVENT_HANDLERS.clear()  # nothing stores the project
    unstored = projects.Project(name="Unstored")
    assert unstored.id is None
    before = len(dashboard.bodies("/api/sync/snapshot"))
    assert unstored.snapshots.get_all() == []
    assert len(dashboard.bodies("/api/sync/snapshot")) == before


def test_stored_scans_of_a_snapshot(project, stored, dataset, model):
    snapshot = project.snapshots.create(name="s", dataset=dataset, model=model)
    assert snapshot.get_all_scans() == []
    assert bare(id="").get_all_scans() == []
    from vorq.db.models.scan import ScanType

    stored.add(ScanRecord(name="Scan 1", snapshot_id=snapshot.id, status=ScanStatus.STARTED, type=ScanType(name="X")))
    stored.commit()
    scans = snapshot.get_all_scans()
    assert [type(scan) for scan in scans] == [Scan]
    assert (scans[0].name, scans[0].type, scans[0].segments) == ("Scan 1", "X", [])
