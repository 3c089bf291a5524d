import doctest
import json

import numpy as np
import pandas as pd
import pytest

import vorq.projects as projects
from vorq.db.events import Events
from vorq.db.models import ChartSubmission, Project as ProjectRecord, User


def names_of(events_seen):
    return [event for event, _ in events_seen]


def test_module_exports_open_and_listing():
    assert projects.__all__ == ["open", "get_all_projects"]


def test_open_creates_once_and_then_opens_the_stored_project(stored):
    created = projects.open(name="Loans")
    assert created.id
    record = stored.get(ProjectRecord, created.id)
    assert record.name == "Loans"
    assert record.owner.username == "demo"

    again = projects.open(name="Loans")
    assert again.id == created.id
    assert stored.query(ProjectRecord).count() == 1


@pytest.mark.parametrize("other_name", ["loans", "Loans "])
def test_open_matches_the_exact_name(stored, other_name):
    first = projects.open(name="Loans")
    other = projects.open(name=other_name)
    assert other.id != first.id
    assert other.name == other_name
    assert stored.query(ProjectRecord).count() == 2


def test_open_without_creation_of_a_missing_project_fails_and_stores_nothing(stored):
    with pytest.raises(FileNotFoundError) as error:
        projects.open(name="Nowhere", create_if_missing=False)
    assert str(error.value) == "No existing project 'Nowhere'"
    assert stored.query(ProjectRecord).count() == 0


@pytest.mark.parametrize("name, given", [(None, "None"), (42, "the int 42"), (b"Loans", "the bytes b'Loans'")])
@pytest.mark.parametrize("create_if_missing", [True, False])
def test_open_refuses_a_name_that_is_no_text_and_stores_nothing(stored, raised, name, given, create_if_missing):
    with pytest.raises(TypeError) as error:
        projects.open(name, create_if_missing=create_if_missing)
    assert str(error.value) == ("open takes the project's name as a text, as in vorq.projects.open('loan approvals'), "
                                "not " + given + ".")
    assert stored.query(ProjectRecord).count() == 0
    assert Events.PROJECT_CREATED not in names_of(raised)


def test_the_help_of_open_holds_an_example_that_runs(stored):
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder(recurse=False).find(projects.open, "open", globs={}):
        assert test.examples
        runner.run(test)
    assert runner.failures == 0
    assert "Raises" in projects.open.__doc__


def test_listing_keeps_the_first_record_of_a_name_and_includes_deleted_ones(stored):
    owner = User.get_current_user(stored)
    for deleted in (True, False):
        stored.add(ProjectRecord(name="Twice", owner=owner, deleted=deleted))
    stored.commit()
    first_id = stored.query(ProjectRecord).first().id
    listed = projects.get_all_projects()
    assert [(project.name, project.id) for project in listed] == [("Twice", first_id)]
    assert projects.open(name="Twice", create_if_missing=False).id == first_id


def test_dashboard_projects_join_the_list_and_a_local_name_wins(dashboard, stored):
    local = projects.open(name="Shared")
    dashboard.projects = [
        {"name": "Shared", "id": "remote-shared"},
        {"name": "Remote", "id": "remote-1"},
        {"name": "Remote", "id": "remote-2"},
    ]
    by_name = {project.name: project.id for project in projects.get_all_projects()}
    assert by_name == {"Shared": local.id, "Remote": "remote-1"}

    remote = projects.open(name="Remote")
    assert remote.id == "remote-1"
    # Known only to the dashboard: used with its id, not stored here.
    assert stored.query(ProjectRecord).filter_by(name="Remote").count() == 0


def test_logged_out_listing_asks_no_dashboard(stored):
    projects.open(name="Local")
    assert [project.name for project in projects.get_all_projects()] == ["Local"]


def test_a_dashboard_project_without_a_name_fails_the_listing(dashboard):
    dashboard.projects = [{"id": "remote-1"}]
    with pytest.raises(KeyError):
        projects.get_all_projects()


def test_identity_is_the_name(bus):
    first = projects.Project(name="A", _id="1")
    second = projects.Project(name="A", _id="2")
    assert first == second and hash(first) == hash(second)
    assert first != "A"
    assert len({first, second, projects.Project(name="B", _id="3")}) == 2


def test_text_form(bus):
    assert repr(projects.Project(name="Loans", _id="abc")) == '<VORQ:Project [abc] "Loans">'
    unstored = projects.Project(name="Loans")  # no handler on this bus: it stays unstored
    assert repr(unstored) == '<VORQ:Project [None] "Loans">'


def test_html_form_escapes_name_and_id(bus):
    project = projects.Project(name='<script>alert("x")</script> & co', _id="<b>1</b>")
    assert project._repr_html_() == (
        "\n<h3>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co</h3>\n"
        "<p>Project ID: &lt;b&gt;1&lt;/b&gt;</p>\n"
    )
    assert projects.Project(name="Plain", _id="7")._repr_html_() == "\n<h3>Plain</h3>\n<p>Project ID: 7</p>\n"


def test_rebuilt_projects_raise_no_creation_event(raised):
    projects.Project(name="Known", _id="1")
    projects.Project.from_json({"name": "Remote", "id": "r1", "selection_criteria": "ignored"})
    assert raised == []


def test_from_json_reads_only_name_and_id(bus):
    project = projects.Project.from_json({"name": "Remote", "id": "r1", "selection_criteria": "x"})
    assert (project.name, project.id, project.selection_criteria) == ("Remote", "r1", None)


def test_changes_are_written_to_the_record_only_when_they_change_something(stored, raised):
    project = projects.open(name="Loans")
    project.selection_criteria = "age > 30"
    project.name = "Loans"
    project.selection_criteria = "age > 30"
    project.name = "Credit"
    updates = [args for event, args in raised if event == Events.PROJECT_UPDATED]
    assert len(updates) == 2
    stored.expire_all()
    record = stored.get(ProjectRecord, project.id)
    assert (record.name, record.selection_criteria) == ("Credit", "age > 30")
    assert project._get_project_record(stored) is record


def test_from_record_keeps_the_selection_criteria(stored):
    project = projects.Project(name="Loans", selection_criteria="income > 0")
    rebuilt = projects.Project.from_record(stored.get(ProjectRecord, project.id))
    assert (rebuilt.id, rebuilt.name, rebuilt.selection_criteria) == (project.id, "Loans", "income > 0")


def test_submit_data_summary_stores_the_frames_summary_histograms(stored, raised):
    project = projects.open(name="Loans")
    frame = pd.DataFrame({"age": [21, 35, 47, 52, 64, 70], "city": list("ababab"), "label": [0, 1, 0, 1, 1, 0]})
    assert project.submit_data_summary(frame) is None
    record = stored.query(ChartSubmission).one()
    assert set(record.summary) == {"age", "city", "label"}
    assert Events.SUMMARY_CREATED in names_of(raised)

    # The same data again finds the stored summary.
    project.submit_data_summary(frame)
    assert stored.query(ChartSubmission).count() == 1


# ---------------------------------------------------------------------------------------------
# KPIs

KPI_KEYS = [
    "nr_issues_found", "nr_issues_tested", "nr_pipelines_run", "types_pipeline_run",
    "data_pipeline_kpis", "debias_pipeline_kpis", "percentage_fn_privileged", "percentage_fn_unprivileged",
    "diff_priv_unpriv_due_mislabel", "additional_good_customers_potential_gain",
    "decrease_in_diff_priv_unpriv_due_mislabel", "decrease_in_nr_customers_mislabeled_due_bias",
    "percentage_capture_additional_good_customers",
]

DATA_KPIS = {
    "percentage_fn_privileged": 0.1, "percentage_fn_unprivileged": 0.3,
    "diff_priv_unpriv_due_mislabel": 0.2, "additional_good_customers_potential_gain": 12, "extra": "a",
}
DEBIAS_KPIS = {
    "decrease_in_diff_priv_unpriv_due_mislabel": 0.05, "decrease_in_nr_customers_mislabeled_due_bias": 3,
    "percentage_capture_additional_good_customers": 0.4, "more": 1,
}


@pytest.fixture
def project(bus):
    return projects.Project(name="Loans", _id="p1")


def test_fresh_kpis_as_json(project):
    kpis = json.loads(project.get_kpis())
    assert list(kpis) == KPI_KEYS
    assert project.get_kpis().splitlines()[:5] == [
        "{", '  "nr_issues_found": 0,', '  "nr_issues_tested": 0,', '  "nr_pipelines_run": 0,',
        '  "types_pipeline_run": [],',
    ]
    assert not project.get_kpis().endswith("\n")


def test_given_kpis_are_adopted_and_completed(bus):
    given = {"nr_issues_found": 4}
    project = projects.Project(name="Loans", _id="p1", _kpis=given)
    assert project.kpis is given
    assert list(given) == KPI_KEYS and given["nr_issues_found"] == 4
    empty = {}
    assert projects.Project(name="Other", _id="p2", _kpis=empty).kpis is not empty
    # Each project has lists of its own.
    lists = [projects.Project(name=name, _id=name).kpis["data_pipeline_kpis"] for name in "BC"]
    assert lists[0] is not lists[1]


def test_update_kpis_without_arguments_announces_and_changes_nothing_else(project, raised):
    before = json.loads(project.get_kpis())
    project.update_kpis()
    assert json.loads(project.get_kpis()) == before
    assert raised == [(Events.PROJECT_KPIS_UPDATED, (project, project.kpis))]


def test_update_kpis_adds_counts_and_keeps_each_type_once(project):
    project.update_kpis(types_pipeline_run=["data", "debias"], nr_pipelines_run=2, nr_issues_found=3, nr_issues_tested=0)
    project.update_kpis(types_pipeline_run=["data"], nr_pipelines_run=1, nr_issues_tested=5)
    kpis = project.kpis
    assert sorted(kpis["types_pipeline_run"]) == ["data", "debias"]
    assert (kpis["nr_pipelines_run"], kpis["nr_issues_found"], kpis["nr_issues_tested"]) == (3, 3, 5)


def test_headline_figures_follow_the_latest_maps(project):
    second = dict(DATA_KPIS, percentage_fn_privileged=0.9)
    project.update_kpis(data_pipeline_kpis=DATA_KPIS)
    project.update_kpis(data_pipeline_kpis=second, debias_pipeline_kpis=DEBIAS_KPIS)
    kpis = project.kpis
    assert kpis["data_pipeline_kpis"] == [DATA_KPIS, second]
    assert kpis["data_pipeline_kpis"][1] is second
    assert kpis["percentage_fn_privileged"] == 0.9
    assert kpis["additional_good_customers_potential_gain"] == 12
    assert kpis["decrease_in_nr_customers_mislabeled_due_bias"] == 3
    assert "extra" not in kpis


class FinalPipeline:
    def __init__(self):
        self.marked = 0

    def assign_final(self):
        self.marked += 1


@pytest.mark.parametrize("pipeline_object", [None, object(), FinalPipeline()])
def test_debias_kpis_mark_only_a_pipeline_that_can_be_marked(project, pipeline_object):
    project.update_kpis(debias_pipeline_kpis=DEBIAS_KPIS, pipeline_object=pipeline_object)
    assert project.kpis["decrease_in_diff_priv_unpriv_due_mislabel"] == 0.05
    if isinstance(pipeline_object, FinalPipeline):
        assert pipeline_object.marked == 1


def test_a_map_without_a_copied_key_fails_before_the_announcement(project, raised):
    with pytest.raises(KeyError):
        project.update_kpis(nr_pipelines_run=1, data_pipeline_kpis={"percentage_fn_privileged": 1})
    assert project.kpis["nr_pipelines_run"] == 1
    assert raised == []


def test_kpis_dataframe(project):
    assert project.get_kpis_dataframe().empty
    project.update_kpis(data_pipeline_kpis=DATA_KPIS)
    project.update_kpis(data_pipeline_kpis=DATA_KPIS, debias_pipeline_kpis=DEBIAS_KPIS)
    frame = project.get_kpis_dataframe()
    assert list(frame.index) == [0, 1, 2]
    assert list(frame.columns) == list(DATA_KPIS) + list(DEBIAS_KPIS)
    assert frame.loc[0, "extra"] == "a"
    assert np.isnan(frame.loc[0, "more"]) and frame.loc[2, "more"] == 1
    assert pd.isna(frame.loc[2, "extra"])
