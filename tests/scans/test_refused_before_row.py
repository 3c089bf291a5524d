"""Arguments a scan refuses before its scan record opens: each refusal names the argument, the value
given and the remedy, and the store holds no new scan row."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import vorq

from helpers.gendered_loans import loans
from helpers.scan_records import refused, scan_count


def dataset(frame):
    return vorq.SimpleDatasetBuilder.dataset(features=frame, label="y", cat_col=["gender"])


@pytest.fixture
def drifting(snapshot_of):
    return snapshot_of(dataset=dataset(loans()), comparison_dataset=dataset(loans(seed=1)),
                       model=vorq.Model(model_architecture=LogisticRegression()))


# A misspelt keyword would reach pipelines and trees that pass over what they do not read.
MISSPELT_KEYWORDS = [
    ("scan_drift_metrics", {"drift_measure": ["psi"]}, "drift_measures"),
    ("scan_drift_metrics_rca", {"feature": ["x1"]}, "features"),
    ("scan_target_drift_metrics", {"thresholds": {}, "drift_measure": ["psi"]}, "drift_measures"),
    ("scan_concept_drift_metrics_rca", {"feature": ["x1"]}, "features"),
    ("scan_drift_metrics", {"number_of_bin": 5}, "number_of_bins"),
    ("scan_drift_metrics_rca", {"max_tree_dept": 3}, "max_tree_depth"),
]


@pytest.mark.parametrize("scan, arguments, nearest", MISSPELT_KEYWORDS)
def test_a_misspelt_keyword_is_refused_with_the_nearest_known_one(drifting, stored, scan, arguments, nearest):
    given, value = [(name, value) for name, value in arguments.items() if name != "thresholds"][0]
    message = refused(drifting, stored, scan, arguments, TypeError)
    assert message == (scan + " got the keyword argument " + given + "=" + repr(value) + ", which neither the scan "
                       "nor its pipeline reads: did you mean " + nearest + "=" + repr(value) + "?")


@pytest.mark.parametrize("scan, arguments", [
    ("scan_drift_metrics", {"number_of_bins": 5, "features": ["x1"]}),
    ("scan_drift_metrics_rca", {"max_tree_depth": 3, "features": ["x1"]}),
])
def test_a_keyword_the_pipeline_reads_still_reaches_it(drifting, stored, scan, arguments):
    before = scan_count(stored)
    getattr(drifting, scan)(**arguments)
    assert scan_count(stored) == before + 1


FEATURE_SCANS = ["scan_drift_metrics", "scan_drift_metrics_rca", "scan_concept_drift_metrics_rca"]


@pytest.mark.parametrize("scan", FEATURE_SCANS)
def test_a_text_in_place_of_the_feature_list_is_refused(drifting, stored, scan):
    message = refused(drifting, stored, scan, {"features": "x1"}, TypeError)
    assert message == "features is a list of feature names, as in features=['x1'], not the text 'x1'."


@pytest.mark.parametrize("scan", FEATURE_SCANS)
def test_an_empty_feature_list_is_refused(drifting, stored, scan):
    message = refused(drifting, stored, scan, {"features": []}, ValueError)
    assert message == ("features=[] names no feature, so the scan would test nothing: leave it out to test every "
                       "feature, or name those to test.")


@pytest.mark.parametrize("scan", ["scan_drift_metrics_rca", "scan_concept_drift_metrics_rca"])
@pytest.mark.parametrize("features", [["no_such_column"], ["x1", "no_such_column"]])
def test_a_feature_the_dataset_lacks_is_refused_by_the_root_cause_scans(drifting, stored, scan, features):
    message = refused(drifting, stored, scan, {"features": features}, ValueError)
    assert message == ("Unknown feature 'no_such_column' in features: the dataset's features are x1, x2, gender. "
                       "Name features of the dataset, or leave features out to scan every one.")


def test_a_feature_list_the_drift_scan_would_measure_none_of_is_refused_naming_it(drifting, stored):
    message = refused(drifting, stored, "scan_drift_metrics", {"features": ["no_such_column", "other"]}, ValueError)
    assert message == ("Cannot run feature drift as the datasets  have no features in common present in  specified "
                       "feature list. It names 'no_such_column', 'other', none of which both datasets hold: name "
                       "features of both, or leave features out to measure every common one.")


def test_the_drift_scan_passes_an_absent_feature_over_with_one_warning(drifting, stored):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _, issues, aggregates = drifting.scan_drift_metrics(features=["x1", "no_such_column", "gone"])
    texts = [str(warning.message) for warning in caught if "features names" in str(warning.message)]
    assert texts == ["features names 'no_such_column', 'gone', which the datasets do not both hold: the scan passes "
                     "them over and measures the others."]
    assert set(aggregates["features"].explode().dropna()) <= {"x1"}


@pytest.mark.parametrize("privileged, unprivileged, shared", [
    ("male", "male", "the value 'male'"),
    (["male", "other"], ["female", "other"], "the value 'other'"),
    ([1, 2], [2.0, 1], "the values 1, 2"),
])
def test_groups_that_share_a_value_are_refused_where_the_bias_parameters_are_made(privileged, unprivileged, shared):
    with pytest.raises(ValueError) as error:
        vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged=privileged, unprivileged=unprivileged,
                                            positive_outcome_label=1, negative_outcome_label=0)
    assert str(error.value) == ("privileged=" + repr(privileged) + " and unprivileged=" + repr(unprivileged)
                                + " share " + shared + ": a row of both groups counts in each, so every difference "
                                "between them would read 0.0. Give the groups distinct values of the protected "
                                "column 'gender'.")


def test_groups_made_to_share_a_value_later_are_refused_by_the_bias_scan(snapshot_of, stored):
    params = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                 positive_outcome_label=1, negative_outcome_label=0)
    data = vorq.BiasDatasetBuilder.dataset(features=loans(), label="y", bias_params=params)
    snapshot = snapshot_of(dataset=data, model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=params)
    params.unprivileged = ["female", "male"]
    message = refused(snapshot, stored, "scan_bias_metrics", {"thresholds": {}}, ValueError)
    assert message.startswith("privileged='male' and unprivileged=['female', 'male'] share the value 'male'")


def delete_project(session, project):
    from vorq.db.models import Project as ProjectRecord

    session.query(ProjectRecord).filter_by(id=project.id).delete()
    session.commit()


DELETED = ("The project 'scan tests' (id {!r}) is no longer stored: its row was deleted, and nothing made in it "
           "could be found again. Open or create it anew with vorq.projects.open('scan tests') and work in that one.")


def test_a_scan_on_a_project_whose_row_is_gone_is_refused(drifting, stored):
    delete_project(stored, drifting.project)
    message = refused(drifting, stored, "scan_drift_metrics", {}, ValueError)
    assert message == DELETED.format(drifting.project.id)


def test_a_snapshot_of_a_project_whose_row_is_gone_is_refused(drifting, stored):
    from vorq.db.models import Snapshot as SnapshotRecord

    project = drifting.project
    delete_project(stored, project)
    before = stored.query(SnapshotRecord).count()
    with pytest.raises(ValueError) as error:
        project.snapshots.create(name="late", dataset=drifting.dataset, model=drifting.model)
    assert str(error.value) == DELETED.format(project.id)
    assert stored.query(SnapshotRecord).count() == before


DRIFT_SCANS = [("scan_drift_metrics", {}), ("scan_target_drift_metrics", {"thresholds": {}}),
               ("scan_drift_metrics_rca", {}), ("scan_target_drift_metrics_rca", {})]


@pytest.mark.parametrize("scan, arguments", DRIFT_SCANS)
def test_a_drift_scan_without_comparison_dataset_is_refused(snapshot_of, stored, scan, arguments):
    snapshot = snapshot_of(dataset=dataset(loans()), model=None, name="alone")
    message = refused(snapshot, stored, scan, arguments, ValueError)
    assert message == ("Unable to scan for drift on this snapshot as it has no comparison dataset. The snapshot "
                       "'alone' has comparison_dataset=None: create it with comparison_dataset=, the dataset to "
                       "compare with, or set snapshot.comparison_dataset before scanning.")


@pytest.mark.parametrize("scan, name", [("scan_accuracy_metrics", "accuracy"), ("scan_drift_metrics", "psi"),
                                        ("scan_concept_drift_metrics_rca", "kl_divergence"),
                                        ("scan_target_drift_metrics_rca", "psi")])
def test_a_reversed_threshold_is_refused_before_the_model_is_fitted(drifting, stored, scan, name):
    message = refused(drifting, stored, scan, {"thresholds": {name: (1.0, 0.8)}}, ValueError)
    assert message == ("The lower threshold cannot be greater than the upper threshold. The threshold of " + repr(name)
                       + " is (1.0, 0.8): give it as (lower, upper), as in (0.8, 1.0).")
    assert drifting.model.model_fitted is None


@pytest.mark.parametrize("scan, arguments", [("scan_accuracy_metrics", {"thresholds": {}}),
                                             ("scan_bias_metrics", {"thresholds": {}}),
                                             ("scan_bias_sources", {"nr_groups": 3})])
def test_training_rows_without_a_label_are_refused_before_the_fit(snapshot_of, stored, scan, arguments):
    params = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                 positive_outcome_label=1, negative_outcome_label=0)
    frame = loans(rows=200).astype({"y": float})
    frame.loc[[3, 50, 120, 160], "y"] = np.nan
    data = vorq.BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=params, cat_col=["gender"])
    missing = int(pd.Series(data.target_training).isna().sum())
    assert missing > 0
    snapshot = snapshot_of(dataset=data, model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=params)
    message = refused(snapshot, stored, scan, arguments, ValueError)
    assert message == ("The target 'y' lacks a label on " + str(missing) + " of its "
                       + str(data.number_of_training_samples) + " training rows, on which the model is fitted: give "
                       "those rows a label, or leave them out of the data, before building the dataset.")


@pytest.mark.parametrize("scan, arguments", DRIFT_SCANS[:1] + DRIFT_SCANS[2:] + [
    ("scan_concept_drift_metrics", {"thresholds": {}}), ("scan_concept_drift_metrics_rca", {})])
def test_text_in_the_continuous_role_is_refused(snapshot_of, stored, scan, arguments):
    frame = loans().assign(city=lambda table: np.where(table["x2"] > 0, "north", "south"))
    snapshot = snapshot_of(dataset=dataset(frame), comparison_dataset=dataset(frame), model=None)
    message = refused(snapshot, stored, scan, arguments, TypeError)
    assert message.startswith("The column 'city' holds text but is in the continuous role")


@pytest.mark.parametrize("scan, fitting_scan", [("scan_accuracy_metrics_rca", "scan_accuracy_metrics"),
                                                ("scan_bias_metrics_rca", "scan_bias_metrics")])
def test_after_a_fit_failed_on_text_the_root_cause_scans_name_the_text(snapshot_of, stored, scan, fitting_scan):
    params = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                 positive_outcome_label=1, negative_outcome_label=0)
    frame = loans().assign(city=lambda table: np.where(table["x2"] > 0, "north", "south"))
    data = vorq.BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=params,
                                           cat_col=["gender", "city"])
    snapshot = snapshot_of(dataset=data, model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=params)
    with pytest.raises(ValueError, match="^The model's fit failed on the features"):
        getattr(snapshot, fitting_scan)(thresholds={})
    message = refused(snapshot, stored, scan, {}, ValueError)
    # The bias dataset keeps its protected column out of the features the model is fitted on.
    assert message.endswith("or run " + fitting_scan + " first, which fits it. The features hold text in the column "
                            "'city', on which a model that takes numbers only fails to fit: encode it as "
                            "numbers before building the dataset, naming the codes in cat_col to compare them as "
                            "categories, or give the snapshot a model that encodes text itself (for instance a "
                            "scikit-learn Pipeline with a OneHotEncoder).")
