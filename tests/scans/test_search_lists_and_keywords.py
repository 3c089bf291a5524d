"""What a scan makes of the lists of features its trees may split on and of the further keywords it
hands its pipeline: a name the trees cannot split on, and a keyword the scan or its pipeline fills
itself, are refused before the scan record opens; the inputs a scan passes over are named in a
warning."""
import json
import logging
import warnings

import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression

import vorq
from vorq.algorithms.abstract_dataset_decision_tree import SplitMode
from vorq.config import load_config
from vorq.datasets import DatasetSegment

from helpers.gendered_loans import loans
from helpers.registries import restore_registries  # noqa: F401 - the open measure below is registered per test
from helpers.scan_records import refused, scan_count


pytestmark = pytest.mark.usefixtures("no_configuration")


def dataset(frame):
    return vorq.SimpleDatasetBuilder.dataset(features=frame, label="y", cat_col=["gender"])


PARAMS = dict(protected="gender", privileged="male", unprivileged="female", positive_outcome_label=1,
              negative_outcome_label=0)


def bias_dataset(frame):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=vorq.BiasDatasetBuilder.bias_params(
        **PARAMS), cat_col=["gender"])


@pytest.fixture
def drifting(snapshot_of):
    return snapshot_of(dataset=dataset(loans()), comparison_dataset=dataset(loans(seed=1)), model=None)


@pytest.fixture
def predicted(snapshot_of):
    """A bias dataset whose predictions stand in for a model: the root-cause metric scans run on it as
    they are, and it holds a column of each kind that is no feature."""
    frame = loans().assign(predicted=lambda table: (table["x1"] > 0).astype(int))
    data = vorq.BiasDatasetBuilder.dataset(features=frame, label="y", prediction="predicted",
                                           bias_params=vorq.BiasDatasetBuilder.bias_params(**PARAMS),
                                           cat_col=["gender"])
    return snapshot_of(dataset=data, model=None, bias_params=vorq.BiasDatasetBuilder.bias_params(**PARAMS))


# ---------------------------------------------------------------- the features the trees split on

NOT_FEATURES = [
    (["x_1"], "'x_1', which is no feature of the dataset (did you mean 'x1'?)"),
    (["x1", "zzz"], "'zzz', which is no feature of the dataset"),
    (["y"], "'y', the target, which no segment may be chosen by (one chosen by its value would hold one outcome "
            "alone)"),
    (["gender"], "'gender', the protected column, which the dataset keeps out of its features (the bias metrics "
                 "compare its groups within each segment, and a segment of one group has no other to compare "
                 "with)"),
    (["predicted"], "'predicted', the model's predictions, which the scan tests rather than splits on"),
    (["zzz", "y"], "'zzz', which is no feature of the dataset; 'y', the target, which no segment may be chosen by "
                   "(one chosen by its value would hold one outcome alone)"),
]


@pytest.mark.parametrize("scan", ["scan_accuracy_metrics_rca", "scan_bias_metrics_rca"])
@pytest.mark.parametrize("names, reason", NOT_FEATURES)
def test_a_search_list_naming_what_the_trees_cannot_split_on_is_refused(predicted, stored, scan, names, reason):
    # A tree given nothing to split on would report the whole data as one segment without an issue.
    message = refused(predicted, stored, scan, {"rca_search_features": names}, ValueError)
    assert message == ("rca_search_features names " + reason + ": the segment trees split the rows on the dataset's "
                       "features only, which are x1, x2. Name features of the dataset, or leave rca_search_features "
                       "out to search every one.")


@pytest.mark.parametrize("scan", ["scan_drift_metrics_rca", "scan_concept_drift_metrics_rca"])
def test_a_split_list_handed_on_to_the_drift_trees_is_checked_as_well(drifting, stored, scan):
    message = refused(drifting, stored, scan, {"split_on_features": ["x_1"]}, ValueError)
    assert message == ("split_on_features names 'x_1', which is no feature of the dataset (did you mean 'x1'?): the "
                       "segment trees split the rows on the dataset's features only, which are x1, x2, gender. Name "
                       "features of the dataset, or leave split_on_features out to search every one.")


@pytest.mark.parametrize("names, error_type, message", [
    ([], ValueError, "rca_search_features=[] names no feature, so the scan would test nothing: leave it out to test "
                     "every feature, or name those to test."),
    ("x1", TypeError, "rca_search_features is a list of feature names, as in rca_search_features=['x1'], not the "
                      "text 'x1'."),
])
@pytest.mark.parametrize("scan", ["scan_accuracy_metrics_rca", "scan_bias_metrics_rca"])
def test_an_empty_or_text_search_list_is_refused(predicted, stored, scan, names, error_type, message):
    assert refused(predicted, stored, scan, {"rca_search_features": names}, error_type) == message


def rule_columns(segments):
    return {clause.split("`")[1] for rule in segments["business_rule"] for clause in rule.split(" and ")
            if "`" in clause}


def test_a_search_list_of_features_reaches_the_trees(predicted, snapshot_of, stored):
    segments, _, _ = predicted.scan_accuracy_metrics_rca(rca_search_features=["x2"],
                                                         thresholds={"accuracy": (0.9, 1.0)})
    assert len(segments) > 1 and rule_columns(segments) == {"x2"}
    # The comparison's x1 drifts where x2 is high: the drift trees split on x2, unless told otherwise.
    moved = loans(seed=1)
    moved.loc[moved["x2"] > 0, "x1"] += 2.0
    drifted = snapshot_of(name="drifted", dataset=dataset(loans()), comparison_dataset=dataset(moved), model=None)
    arguments = dict(features=["x1"], drift_measures=["psi"], thresholds={"psi": (0.0, 1.2)})
    assert "x2" in rule_columns(drifted.scan_drift_metrics_rca(**arguments)[0])
    segments, _, _ = drifted.scan_drift_metrics_rca(split_on_features=["gender"], **arguments)
    assert len(segments) > 1 and rule_columns(segments) == {"gender"}


# ---------------------------------------------------------------- further keywords

# Per scan: the keywords its pipelines declare that the scan fills itself, or that are filled on the way
# to the trees and measures, with the scan's own argument each stands for (None: none).
FILLED = {
    "scan_drift_metrics": {
        "ignore_lower": "ignore_lower_threshold", "ignore_upper": "ignore_upper_threshold",
        "threshold_lower": "thresholds", "threshold_upper": "thresholds", "threshold_lookup": "thresholds",
        "datasets": None, "pipeline": None, "store": None, "name": None, "steps": None, "parent_pipeline": None,
        "inherit_store": None, "record_to_db": None,
    },
    "scan_target_drift_metrics": {
        "ignore_lower": "ignore_lower_threshold", "ignore_upper": "ignore_upper_threshold",
        "threshold_lower": "thresholds", "threshold_upper": "thresholds", "threshold_lookup": "thresholds",
        "datasets": None, "pipeline": None, "store": None, "expected_dist": None, "new_dist": None,
        "is_categorical": None, "breakpoints": None,
    },
    "scan_drift_metrics_rca": {
        "ignore_lower": "ignore_lower_threshold", "ignore_upper": "ignore_upper_threshold",
        "threshold_lower": "thresholds", "threshold_upper": "thresholds", "threshold_lookup": "thresholds",
        "threshold": "thresholds", "min_segment_size": "minimum_segment_size", "min_samples": "minimum_segment_size",
        "drift_measures_list": "drift_measures", "measure": "drift_measures", "score_feature": "features",
        "base_dataset": None, "comparison_dataset": None, "pipeline": None, "store": None, "x": None, "y": None,
        "continuous": None, "categorical": None, "maximize": None, "split_codes": None, "disjoint_mask": None,
        "expected_dist": None, "new_dist": None, "is_categorical": None, "breakpoints": None,
    },
    "scan_concept_drift_metrics_rca": {
        "ignore_lower": "ignore_lower_threshold", "ignore_upper": "ignore_upper_threshold",
        "threshold_lower": "thresholds", "threshold_upper": "thresholds", "threshold_lookup": "thresholds",
        "threshold": "thresholds", "min_segment_size": "minimum_segment_size", "min_samples": "minimum_segment_size",
        "drift_measures": "concept_drift_measures", "drift_measures_list": "concept_drift_measures",
        "measure": "concept_drift_measures", "score_feature": "features",
        "base_dataset": None, "comparison_dataset": None, "pipeline": None, "store": None, "x": None, "y": None,
        "target_feature": None, "continuous": None, "categorical": None, "maximize": None, "column_codes": None,
        "disjoint_mask": None,
    },
}
REQUIRED = {"scan_target_drift_metrics": {"thresholds": {}}}
DATASET_KEYWORDS = {"datasets", "base_dataset", "comparison_dataset"}


def filled_message(scan, name, meant):
    given = scan + " got the keyword argument " + name + "=1, which the scan sets itself"
    if meant is not None:
        return given + " from its own argument " + meant + ": give " + meant + " instead."
    if name in DATASET_KEYWORDS:
        return given + " from the snapshot's datasets: leave it out."
    return given + ": leave it out."


def run_with_extras(snapshot, scan, extras, how, tmp_path):
    """The scan with `extras` given by hand or through the "extras" entry of its configuration section."""
    arguments = dict(REQUIRED.get(scan, {}))
    if how == "by hand":
        return getattr(snapshot, scan)(**arguments, **extras)
    document = tmp_path / "config.json"
    document.write_text(json.dumps({scan: dict(arguments, extras=extras)}))
    load_config(document)
    return getattr(snapshot, scan)()


@pytest.mark.parametrize("how", ["by hand", "extras"])
@pytest.mark.parametrize("scan, name, meant", [(scan, name, meant) for scan, names in FILLED.items()
                                               for name, meant in names.items()])
def test_a_keyword_the_scan_or_its_pipeline_fills_is_refused_before_the_record(drifting, stored, tmp_path, how,
                                                                               scan, name, meant):
    # Handed over, each of them failed once the scan row was open (a keyword given twice, a pipeline
    # unwired from its scan) or was overwritten unread.
    before = scan_count(stored)
    with pytest.raises(TypeError) as error:
        run_with_extras(drifting, scan, {name: 1}, how, tmp_path)
    assert str(error.value) == filled_message(scan, name, meant)
    assert scan_count(stored) == before


SETTABLE = [
    ("scan_drift_metrics", "number_of_bins", 4),
    ("scan_target_drift_metrics", "number_of_bins", 4),
    ("scan_target_drift_metrics", "bucket_type", "bins"),
    ("scan_drift_metrics_rca", "max_tree_depth", 3),
    ("scan_drift_metrics_rca", "max_depth", 1),
    ("scan_drift_metrics_rca", "split_on_features", ["x2"]),
    ("scan_drift_metrics_rca", "stop_min_threshold", 0.0),
    ("scan_drift_metrics_rca", "stop_max_threshold", 1.0),
    ("scan_drift_metrics_rca", "dataset_segment", DatasetSegment.ALL),
    ("scan_drift_metrics_rca", "cont_split_mode", SplitMode.PERCENTILES),
    ("scan_drift_metrics_rca", "number_of_bins", 4),
    ("scan_drift_metrics_rca", "bucket_type", "bins"),
    ("scan_concept_drift_metrics_rca", "max_tree_depth", 3),
    ("scan_concept_drift_metrics_rca", "max_depth", 1),
    ("scan_concept_drift_metrics_rca", "split_on_features", ["x2"]),
    ("scan_concept_drift_metrics_rca", "number_of_bins", 4),
]
# The root-cause scans on one feature and measure each, so that a tree is grown and reads the keyword.
NARROW = {"scan_drift_metrics_rca": {"features": ["x1"], "drift_measures": ["psi"]},
          "scan_concept_drift_metrics_rca": {"features": ["x1"], "concept_drift_measures": ["kl_divergence"]}}


@pytest.mark.parametrize("scan, name, value", SETTABLE)
def test_every_keyword_a_user_may_set_still_reaches_the_pipeline(drifting, stored, scan, name, value):
    before = scan_count(stored)
    getattr(drifting, scan)(**REQUIRED.get(scan, {}), **NARROW.get(scan, {}), **{name: value})
    assert scan_count(stored) == before + 1


def test_a_measure_that_takes_any_keyword_still_lets_no_filled_one_through(drifting, stored):
    @vorq.drift_measure
    def open_measure(expected_dist, new_dist, **kwargs):
        return 0.0

    # A name only such a measure may read passes; one the scan fills is refused all the same.
    drifting.scan_target_drift_metrics(thresholds={}, drift_measures=["open_measure"], smoothing=0.5)
    message = refused(drifting, stored, "scan_target_drift_metrics",
                      {"thresholds": {}, "drift_measures": ["open_measure"], "ignore_lower": True}, TypeError)
    assert message == filled_message("scan_target_drift_metrics", "ignore_lower", "ignore_lower_threshold").replace(
        "=1,", "=True,")


# ---------------------------------------------------------------- inputs passed over, named once

def drift_warnings(caught):
    return [str(warning.message) for warning in caught if "comparison dataset lacks" in str(warning.message)]


def test_the_drift_scan_names_the_features_the_comparison_lacks_once(snapshot_of, stored):
    snapshot = snapshot_of(dataset=dataset(loans()), comparison_dataset=dataset(loans(seed=1).drop(columns=["x2"])),
                           model=None)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _, _, aggregates = snapshot.scan_drift_metrics()
    assert drift_warnings(caught) == ["The comparison dataset lacks the feature 'x2' of the dataset: the scan passes "
                                      "it over and measures the others."]
    assert set().union(*aggregates["features"]) <= {"x1", "gender"}


def test_the_drift_scan_of_datasets_with_the_same_features_warns_of_none(drifting, stored):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        drifting.scan_drift_metrics()
    assert drift_warnings(caught) == []


@pytest.fixture
def pipeline_warnings(caplog):
    caplog.set_level(logging.WARNING)
    caplog.clear()
    return lambda: [record.getMessage() for record in caplog.records
                    if record.levelno == logging.WARNING and "in neither the privileged" in record.getMessage()]


def test_the_bias_scans_name_the_rows_in_neither_group_once_each(snapshot_of, stored, pipeline_warnings):
    frame = loans(rows=400)
    frame["gender"] = frame["gender"].astype(object)
    frame.loc[frame.index[::4], "gender"] = np.nan
    frame.loc[frame.index[1::10], "gender"] = "other"
    data = bias_dataset(frame)
    protected = data.protected_validation
    missing, other = int(protected.isna().sum()), int((protected == "other").sum())
    assert missing > other > 0
    snapshot = snapshot_of(dataset=data, model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=vorq.BiasDatasetBuilder.bias_params(**PARAMS))
    expected = ("The protected column 'gender' puts " + str(missing + other) + " of the " + str(len(protected))
                + " rows the metrics are measured on in neither the privileged group 'male' nor the unprivileged "
                "group 'female': missing on " + str(missing) + " rows, 'other' on " + str(other) + " rows. The bias "
                "metrics compare the two groups and leave those rows out.")
    snapshot.scan_bias_metrics(thresholds={})
    assert pipeline_warnings() == [expected]
    snapshot.scan_bias_metrics_rca(metric_filter=["demographic_parity"])
    assert pipeline_warnings() == [expected, expected]


def test_the_bias_scans_of_rows_all_in_a_group_warn_of_none(snapshot_of, stored, pipeline_warnings):
    snapshot = snapshot_of(dataset=bias_dataset(loans()), model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=vorq.BiasDatasetBuilder.bias_params(**PARAMS))
    snapshot.scan_bias_metrics(thresholds={})
    snapshot.scan_bias_metrics_rca(metric_filter=["demographic_parity"])
    assert pipeline_warnings() == []
