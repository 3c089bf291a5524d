"""Slips a user makes in calling a scan, each refused before the scan's record opens with a message
that says what to do: a misspelt metric or measure name, outcome labels the target never holds, a
bias scan on a snapshot without bias parameters, a thread count out of range; and a model that fails
on text, named by its text columns."""
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

import vorq
from helpers.registries import restore_registries  # noqa: F401 - the registrations of a test are undone
from helpers.scan_records import scan_count
from vorq.metrics import accuracy_metric

ACCURACY = "accuracy, true_pos_rate, true_neg_rate"
BIAS = "demographic_parity, equal_odds_tpr, equal_odds_tnr, equal_opportunity, individual_fairness"
DRIFT = "psi, jensen_shannon, kolmogorov_smirnov"
CONCEPT_DRIFT = "earth_mover_distance, jensen_shannon_distance, kl_divergence"

ACCURACY_JOIN = "a metric of your own joins them once decorated with @vorq.metrics.accuracy_metric over @vorq.custom_metric"
BIAS_JOIN = "a metric of your own joins them once decorated with @vorq.metrics.bias_metric over @vorq.custom_metric"
DRIFT_JOIN = "a measure of your own joins them once decorated with @vorq.drift_measure"
CONCEPT_JOIN = "a measure of your own joins them once decorated with @vorq.concept_drift_measure"

# Every scan that takes a list of metric or measure names: its own arguments, the argument of the
# names, the word and kind of its names, the names it knows and how one joins them.
NAME_SCANS = [
    ("scan_accuracy_metrics", {"thresholds": {}}, "metric_filter", "metric", "accuracy metric", ACCURACY,
     ACCURACY_JOIN),
    ("scan_accuracy_metrics_rca", {}, "metric_filter", "metric", "accuracy metric", ACCURACY, ACCURACY_JOIN),
    ("scan_bias_metrics", {"thresholds": {}}, "metric_filter", "metric", "bias metric", BIAS, BIAS_JOIN),
    ("scan_bias_metrics_rca", {}, "metric_filter", "metric", "bias metric", BIAS, BIAS_JOIN),
    ("scan_drift_metrics", {}, "drift_measures", "measure", "drift measure", DRIFT, DRIFT_JOIN),
    ("scan_target_drift_metrics", {"thresholds": {}}, "drift_measures", "measure", "drift measure", DRIFT,
     DRIFT_JOIN),
    ("scan_drift_metrics_rca", {}, "drift_measures", "measure", "drift measure", DRIFT, DRIFT_JOIN),
    ("scan_target_drift_metrics_rca", {}, "drift_measures", "measure", "drift measure", DRIFT, DRIFT_JOIN),
    ("scan_concept_drift_metrics", {"thresholds": {}}, "concept_drift_measures", "measure", "concept drift measure",
     CONCEPT_DRIFT, CONCEPT_JOIN),
    ("scan_concept_drift_metrics_rca", {}, "concept_drift_measures", "measure", "concept drift measure",
     CONCEPT_DRIFT, CONCEPT_JOIN),
]

METRIC_SCANS = [case for case in NAME_SCANS if case[2] == "metric_filter"]


def loans(rows=80, seed=0, labels=(0, 1)):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x1": rng.normal(size=rows), "x2": rng.normal(size=rows),
                          "gender": rng.choice(["male", "female"], size=rows)})
    frame["y"] = np.where(frame["x1"] + rng.normal(size=rows) > 0, labels[1], labels[0])
    return frame


def bias_params(positive=1, negative=0):
    return vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                               positive_outcome_label=positive, negative_outcome_label=negative)


def bias_dataset(frame, params=None):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=params or bias_params())


def fitted_model(frame):
    return vorq.Model(model_fitted=LogisticRegression().fit(frame[["x1", "x2"]], frame["y"]))


@pytest.fixture
def snapshot(snapshot_of):
    """A bias snapshot and its comparison, its model fitted, so that every scan of names can run."""
    return snapshot_of(dataset=bias_dataset(loans()), comparison_dataset=bias_dataset(loans(seed=1)),
                       model=fitted_model(loans()), bias_params=bias_params())


def first_known(names):
    return names.split(", ")[0]


@pytest.mark.parametrize("typo", ["acuracy", "precision", "jensen_shanon", "pis", "PSI"])
@pytest.mark.parametrize("scan, arguments, argument, word, kind, names, join", NAME_SCANS)
def test_a_name_that_matches_no_metric_or_measure_is_refused_before_the_record(snapshot, stored, scan, arguments,
                                                                              argument, word, kind, names, join, typo):
    # Alone, and beside a name the scan knows: either way the scan would have run fewer than asked.
    for given in ([typo], [first_known(names), typo]):
        with pytest.raises(ValueError) as error:
            getattr(snapshot, scan)(**arguments, **{argument: given})
        assert str(error.value) == ("Unknown " + word + " " + repr(typo) + ": no " + kind + " has that name. The "
                                    "known names are " + names + "; " + join + ".")
    assert scan_count(stored) == 0


@pytest.mark.parametrize("scan, arguments, argument, word, kind, names, join", NAME_SCANS)
def test_a_text_in_place_of_the_list_of_names_is_refused(snapshot, stored, scan, arguments, argument, word, kind,
                                                         names, join):
    name = first_known(names)
    with pytest.raises(TypeError) as error:
        getattr(snapshot, scan)(**arguments, **{argument: name})
    assert str(error.value) == (argument + " is a list of names, as in ['" + name + "'], not the text '" + name
                                + "'.")
    assert scan_count(stored) == 0


@pytest.mark.parametrize("scan, arguments, argument, word, kind, names, join", METRIC_SCANS)
def test_an_empty_metric_filter_which_would_test_nothing_is_refused(snapshot, stored, scan, arguments, argument,
                                                                    word, kind, names, join):
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**arguments, metric_filter=[])
    assert str(error.value) == ("metric_filter=[] names no " + kind + ", so the scan would test nothing: leave it "
                                "out to test every " + kind + ", or name those to test.")
    assert scan_count(stored) == 0


def test_every_known_name_runs_its_metric_or_measure(snapshot, stored):
    _, _, aggregates = snapshot.scan_accuracy_metrics(thresholds={}, metric_filter=["true_pos_rate", "accuracy"])
    assert list(aggregates["name"]) == ["accuracy_below_threshold", "true_pos_rate_below_threshold"]
    _, _, aggregates = snapshot.scan_drift_metrics(drift_measures=["jensen_shannon", "psi"])
    assert [measure.__name__ for measure in aggregates["measure"]] == ["psi", "jensen_shannon"]
    _, _, aggregates = snapshot.scan_concept_drift_metrics(thresholds={}, concept_drift_measures=["kl_divergence"])
    assert [measure.__name__ for measure in aggregates["measure"]] == ["kl_divergence"]


def test_names_the_user_registered_stay_known(snapshot, stored):
    @accuracy_metric
    @vorq.custom_metric
    def precision(pred=None, label=None, positive_outcome_label=None, **kwargs):
        predicted = np.asarray(pred) == positive_outcome_label
        return float(np.mean(np.asarray(label)[predicted] == positive_outcome_label))

    @vorq.drift_measure
    def mean_shift(expected_dist, new_dist):
        return abs(float(np.mean(expected_dist)) - float(np.mean(new_dist)))

    _, _, aggregates = snapshot.scan_accuracy_metrics(thresholds={"precision": (0.99, 1.0)},
                                                      metric_filter=["accuracy", "precision"])
    assert list(aggregates["name"]) == ["accuracy_below_threshold", "precision_below_threshold"]
    assert aggregates["issues_found"].iloc[1] == 1
    _, _, aggregates = snapshot.scan_drift_metrics(drift_measures=["mean_shift"])
    assert [measure.__name__ for measure in aggregates["measure"]] == ["mean_shift"]
    assert scan_count(stored) == 2


def labels_message(role, value, values, remedy):
    return ("The " + role + " outcome label " + repr(value) + " never occurs in the target 'y', whose values are "
            + values + ": " + remedy + ".")


OF_BIAS_PARAMS = "give the snapshot's bias_params the labels as the target holds them"
BIAS_SCANS = [
    ("scan_bias_metrics", {"thresholds": {}}),
    ("scan_bias_metrics_rca", {}),
    ("scan_bias_sources", {}),
    ("scan_leakage", {}),
]


@pytest.mark.parametrize("positive, negative, role, value", [
    ("yes", "no", "positive", "yes"),
    (1, "no", "negative", "no"),
    ("1", 0, "positive", "1"),
])
@pytest.mark.parametrize("scan, arguments", BIAS_SCANS + [("scan_accuracy_metrics", {"thresholds": {}})])
def test_outcome_labels_the_target_never_holds_are_refused(snapshot_of, stored, scan, arguments, positive, negative,
                                                           role, value):
    params = bias_params(positive, negative)
    snapshot = snapshot_of(dataset=bias_dataset(loans(), params), model=fitted_model(loans()), bias_params=params)
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**arguments)
    assert str(error.value) == labels_message(role, value, "0, 1", OF_BIAS_PARAMS)
    assert scan_count(stored) == 0


@pytest.mark.parametrize("scan, positive_argument, negative_argument", [
    ("scan_accuracy_metrics", "positive_outcome_label", "negative_outcome_label"),
    ("scan_accuracy_metrics_rca", "positive_outcome_class", "negative_outcome_class"),
])
def test_an_accuracy_scan_without_bias_parameters_counts_with_labels_the_target_holds(
        snapshot_of, stored, scan, positive_argument, negative_argument):
    frame = loans(labels=("no", "yes"))
    dataset = vorq.SimpleDatasetBuilder.dataset(features=frame.drop(columns=["gender"]), label="y")
    snapshot = snapshot_of(dataset=dataset, model=fitted_model(frame))
    # The default labels 1 and 0 are not the target's: every rate they count would be NaN.
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(thresholds={})
    assert str(error.value) == labels_message(
        "positive", 1, "'no', 'yes'", "pass " + positive_argument + " and " + negative_argument
        + " as the target holds them")
    assert scan_count(stored) == 0
    _, _, aggregates = getattr(snapshot, scan)(thresholds={}, **{positive_argument: "yes", negative_argument: "no"})
    assert not aggregates.empty and scan_count(stored) == 1
    # Accuracy alone counts no outcome label: it runs with any.
    _, _, aggregates = getattr(snapshot, scan)(thresholds={}, metric_filter=["accuracy"])
    assert not aggregates.empty and scan_count(stored) == 2


def test_a_bias_scan_of_metrics_that_count_no_outcome_label_runs_with_any(snapshot_of, stored):
    params = bias_params("yes", "no")
    snapshot = snapshot_of(dataset=bias_dataset(loans(), params), model=fitted_model(loans()), bias_params=params)
    _, _, aggregates = snapshot.scan_bias_metrics(thresholds={}, metric_filter=["individual_fairness"])
    assert list(aggregates["name"]) == ["individual_fairness_above_threshold"]
    with pytest.raises(ValueError, match="^The positive outcome label 'yes' never occurs"):
        snapshot.scan_bias_metrics(thresholds={}, metric_filter=["individual_fairness", "demographic_parity"])
    assert scan_count(stored) == 1


NO_BIAS_PARAMS = ("The snapshot 'snapshot' has no bias_params, which a bias scan reads: create it with "
                  "bias_params=vorq.BiasDatasetBuilder.bias_params(protected=..., privileged=..., unprivileged=..., "
                  "positive_outcome_label=..., negative_outcome_label=...), or set snapshot.bias_params.")


@pytest.mark.parametrize("scan, arguments", BIAS_SCANS)
def test_a_bias_scan_on_a_snapshot_without_bias_parameters_names_the_missing_argument(snapshot_of, stored, scan,
                                                                                      arguments):
    snapshot = snapshot_of(dataset=bias_dataset(loans()), model=fitted_model(loans()))
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**arguments)
    assert str(error.value) == NO_BIAS_PARAMS
    assert scan_count(stored) == 0
    snapshot.bias_params = bias_params()
    getattr(snapshot, scan)(**arguments)
    assert scan_count(stored) == 1


THREADS_MESSAGE = ("VORQ_THREADS must be a positive integer of at most 4096, not {!r}: set it to the number of "
                   "threads the scans may use, or unset it for the cores this process may run on.")


@pytest.mark.parametrize("value", ["99999999999999999999", "4097", "0", "four"])
@pytest.mark.parametrize("scan, arguments", [
    ("scan_accuracy_metrics", {"thresholds": {}}),
    ("scan_drift_metrics", {"drift_measures": ["psi"]}),
    ("scan_bias_sources", {}),
    ("scan_data_issues", {}),
    ("scan_fingerprints", {"other": None}),
])
def test_a_thread_count_out_of_range_is_refused_before_any_scan_record(snapshot, stored, monkeypatch, scan,
                                                                       arguments, value):
    monkeypatch.setenv("VORQ_THREADS", value)
    given = {name: snapshot if argument is None else argument for name, argument in arguments.items()}
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**given)
    assert str(error.value) == THREADS_MESSAGE.format(value)
    assert scan_count(stored) == 0


def with_day(frame):
    """The frame with a date written as text, which a model of numbers cannot take."""
    return frame.assign(day=pd.Series(pd.date_range("2023-03-01", periods=len(frame))).dt.strftime("%Y-%m-%d"))


TEXT_FIT = ("The model's {} failed on the features (ValueError: {}), which "
            "hold text in the column 'day': encode it as numbers before building the dataset, naming the codes in "
            "cat_col to compare them as categories, or give the snapshot a model that encodes text itself (for "
            "instance a scikit-learn Pipeline with a OneHotEncoder).")


@pytest.mark.parametrize("scan, arguments", [("scan_accuracy_metrics", {"thresholds": {}}),
                                             ("scan_bias_metrics", {"thresholds": {}})])
def test_a_model_that_cannot_take_text_is_told_which_columns_hold_it(snapshot_of, stored, scan, arguments):
    frame = with_day(loans())
    snapshot = snapshot_of(dataset=bias_dataset(frame), model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=bias_params())
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**arguments)
    cause = error.value.__cause__
    assert isinstance(cause, ValueError) and str(cause).startswith("could not convert string to float: '2023-")
    assert str(error.value) == TEXT_FIT.format("fit", cause)


def test_a_fitted_model_that_cannot_take_text_is_told_at_its_prediction(snapshot_of, stored):
    frame = with_day(loans())
    numbers = LogisticRegression().fit(frame[["x1", "x2", "x1"]].to_numpy(), frame["y"])
    snapshot = snapshot_of(dataset=bias_dataset(frame), model=vorq.Model(model_fitted=numbers),
                           bias_params=bias_params())
    with pytest.raises(ValueError) as error:
        snapshot.scan_accuracy_metrics(thresholds={})
    cause = error.value.__cause__
    assert str(cause).startswith("could not convert string to float: '2023-")
    assert str(error.value) == TEXT_FIT.format("prediction", cause)


def test_a_model_that_encodes_text_itself_is_scanned_and_other_failures_keep_their_own_error(snapshot_of, stored):
    frame = with_day(loans())
    encoding = make_pipeline(make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["day"]),
                                                     remainder="passthrough"), LogisticRegression())
    snapshot = snapshot_of(dataset=bias_dataset(frame), model=vorq.Model(model_architecture=encoding),
                           bias_params=bias_params())
    _, _, aggregates = snapshot.scan_accuracy_metrics(thresholds={})
    assert not aggregates.empty
    # Without text among the features, the model's own error reaches the caller as it is.
    snapshot = snapshot_of(name="numbers", dataset=bias_dataset(loans()),
                           model=vorq.Model(model_architecture=LogisticRegression(C=-1.0)), bias_params=bias_params())
    with pytest.raises(ValueError) as error:
        snapshot.scan_accuracy_metrics(thresholds={})
    assert error.value.__cause__ is None and "day" not in str(error.value)
