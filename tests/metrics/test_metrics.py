import math

import numpy as np
import pandas as pd
import pytest

from vorq import metrics
from vorq.calculation_handlers import proxy_calculation_for_type
from vorq.custom_metrics import custom_metric
from vorq.metrics import (
    ACCURACY_METRICS,
    BIAS_METRICS,
    METRIC_LABELS,
    _confusion_counts,
    _confusion_counts_reference,
    _group_values,
    _group_values_reference,
    accuracy,
    bias_metric,
    demographic_parity,
    equal_odds_tnr,
    equal_odds_tpr,
    equal_opportunity,
    individual_fairness,
    individual_fairness_cf,
    metric_diff,
    metric_protected,
    predictions_changed,
    reset_metric_lists,
    true_neg_rate,
    true_pos_rate,
)

STANDARD = [accuracy, true_pos_rate, true_neg_rate, demographic_parity, equal_odds_tpr, equal_odds_tnr,
            equal_opportunity]


def same(a, b):
    return (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b)) or a == b


def test_registries_and_labels_after_load():
    assert [f.__name__ for f in ACCURACY_METRICS] == ["accuracy", "true_pos_rate", "true_neg_rate"]
    assert [f.__name__ for f in BIAS_METRICS] == [
        "demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity", "individual_fairness"]
    assert ACCURACY_METRICS[0] is accuracy and BIAS_METRICS[-1] is individual_fairness
    assert list(METRIC_LABELS) == [f.__name__ for f in STANDARD]
    assert "individual_fairness" not in METRIC_LABELS


def test_user_metric_registration_and_reset():
    @bias_metric
    @custom_metric
    def mine(pred=None, **kwargs):
        return 1.0

    assert len(BIAS_METRICS) == 6 and BIAS_METRICS[-1] is mine
    reset_metric_lists()
    assert len(BIAS_METRICS) == 5 and mine not in BIAS_METRICS


def test_reset_does_not_restore_a_removed_metric():
    BIAS_METRICS.remove(equal_opportunity)
    bias_metric(custom_metric(lambda **kwargs: 0.0))
    reset_metric_lists()
    assert len(BIAS_METRICS) == 5 and equal_opportunity not in BIAS_METRICS


@pytest.mark.parametrize("metric, kwargs, expected", [
    (accuracy, dict(pred=[1, 0, 1], label=[1, 1, 1]), 0.67),
    (true_pos_rate, dict(pred=[1, 0, 1], label=[1, 1, 1], positive_outcome_label=1), 2 / 3),
    (true_pos_rate, dict(pred=[1, 0, 1], label=[0, 0, 0], positive_outcome_label=1), math.nan),
    (true_pos_rate, dict(pred=[1, 0, 1], label=[1, 1, 1]), math.nan),
    (true_neg_rate, dict(pred=[0, 0, 1], label=[0, 0, 0], negative_outcome_label=0), 2 / 3),
    (demographic_parity, dict(pred=[], positive_outcome_label=1, label="ignored"), math.nan),
    (demographic_parity, dict(pred=[1, 1, 0, 1], positive_outcome_label=1), 0.75),
    (accuracy, dict(pred=[], label=[]), math.nan),
    (accuracy, dict(pred=[1, 0], label=[1, 1]), 0.5),
    (accuracy, dict(pred=[1] * 125 + [0] * 875, label=[1] * 1000), 0.12),  # 0.125 rounds to even
    (accuracy, dict(pred=[1] + [0] * 39, label=[1] * 40), 0.02),  # NumPy's rounding of 0.025; Python's gives 0.03
    (equal_odds_tpr, dict(pred=["yes", "no"], label=["yes", "yes"], positive_outcome_label="yes"), 0.5),
    (equal_opportunity, dict(pred=np.array([1.0, np.nan]), label=np.array([1.0, 1.0]), positive_outcome_label=1),
     0.5),
    (equal_odds_tnr, dict(pred=pd.Series(["n", "y"]), label=pd.Series(["n", "n"]), negative_outcome_label="n"),
     0.5),
])
def test_standard_metrics(metric, kwargs, expected):
    result = metric(**kwargs)
    assert list(result) == [metric.__name__]
    assert same(result[metric.__name__], expected)


def test_handler_gets_the_named_parameters_as_passed(frame_like):
    calls = []

    @proxy_calculation_for_type("accuracy", frame_like)
    def handler(**kwargs):
        calls.append(kwargs)
        return 0.5

    data = frame_like()
    assert accuracy(pred=[1], label=[0], data=data, extra=3) == {"accuracy": 0.5}
    assert calls == [{"pred": [1], "label": [0], "data": data, "extra": 3}]


def test_handler_lookup_goes_by_pred_without_data():
    proxy_calculation_for_type("true_neg_rate", list)(lambda **kwargs: "by pred")
    assert true_neg_rate(pred=[1], label=[1]) == {"true_neg_rate": "by pred"}
    assert true_neg_rate(pred=np.array([1]), label=[1], negative_outcome_label=1) == {"true_neg_rate": 1.0}


def test_equal_odds_consults_its_own_name_not_the_inner_rate(frame_like):
    proxy_calculation_for_type("true_pos_rate", frame_like)(lambda **kwargs: "inner")
    arguments = dict(pred=[1, 0], label=[1, 1], positive_outcome_label=1, data=frame_like())
    assert equal_odds_tpr(**arguments) == {"equal_odds_tpr": 0.5}
    proxy_calculation_for_type("equal_odds_tpr", frame_like)(lambda **kwargs: "outer")
    assert equal_odds_tpr(**arguments) == {"equal_odds_tpr": "outer"}


def test_inner_rate_lookup_goes_by_the_type_of_pred():
    proxy_calculation_for_type("true_pos_rate", np.ndarray)(lambda **kwargs: "inner")
    assert equal_opportunity(pred=np.array([1]), label=np.array([1]), positive_outcome_label=1,
                             data=pd.DataFrame({"a": [1]})) == {"equal_opportunity": "inner"}


def test_uncomparable_inputs_fail_as_numpy_fails():
    with pytest.raises(ValueError):
        accuracy(pred=[1, 2], label=[1, 2, 3])


# --- Confusion counts: kernel against reference ------------------------------------------------

LABEL_CASES = {
    "ints": (np.array([1, 0, 1, 1]), np.array([1, 1, 0, 1]), 1, 0),
    "bools against ints": (np.array([True, False]), np.array([1, 0]), True, 0),
    "floats with nan": (np.array([1.0, np.nan, 0.0]), np.array([1.0, np.nan, 1.0]), 1.0, np.nan),
    "ints against floats": (np.array([1, 2, 3]), np.array([1.0, 2.5, 3.0]), 2.5, 3),
    "fractional outcome for ints": (np.array([1, 2]), np.array([1, 2]), 1.5, 2.0),
    "large ints": (np.array([2**62, 2**62 + 1]), np.array([2**62, 2**62]), 2**62, 2**62 + 1),
    "int8 and uint16": (np.array([1, -1], dtype=np.int8), np.array([1, 65535], dtype=np.uint16), 65535, -1),
    "float32": (np.array([0.1, 0.2], dtype=np.float32), np.array([0.1, 0.2], dtype=np.float32), 0.1, 0.2),
    "uint64": (np.array([1, 2], dtype=np.uint64), np.array([1, 3], dtype=np.uint64), 1, 2),
    "text": (np.array(["a", "b", "b"]), np.array(["a", "a", "b"]), "a", "b"),
    "text objects": (np.array(["a", "b"], dtype=object), np.array(["b", "b"], dtype=object), "b", None),
    "text outcome missing": (np.array(["a"]), np.array(["a"]), "z", 1),
    "mixed objects": (np.array(["a", 1, None], dtype=object), np.array(["a", 1.0, None], dtype=object), None, 1),
    "empty": (np.array([], dtype=float), np.array([], dtype=float), 1, 0),
}


@pytest.mark.parametrize("name", sorted(LABEL_CASES))
def test_confusion_counts_kernel_matches_reference(name):
    pred, label, positive, negative = LABEL_CASES[name]
    masks = [None, np.arange(len(pred)) % 2 == 0]
    assert _confusion_counts(pred, label, positive, negative, masks) == _confusion_counts_reference(
        pred, label, positive, negative, masks)


def test_confusion_counts_kernel_matches_reference_on_random_codes():
    rng = np.random.default_rng(11)
    for dtype in (np.int64, np.float64, np.int16):
        pred = rng.integers(0, 3, size=5000).astype(dtype)
        label = rng.integers(0, 3, size=5000).astype(dtype)
        masks = [None, rng.random(5000) < 0.3, rng.random(5000) < 0.6]
        for positive, negative in ((1, 0), (2, None), (1.0, 2.0)):
            assert _confusion_counts(pred, label, positive, negative, masks) == _confusion_counts_reference(
                pred, label, positive, negative, masks)


def test_numeric_codes_take_the_kernel_path(monkeypatch):
    monkeypatch.setattr(metrics, "_confusion_counts_reference", None)
    assert true_pos_rate(pred=np.array([1, 0]), label=np.array([1, 1]), positive_outcome_label=1) == {
        "true_pos_rate": 0.5}


# --- Group comparisons ------------------------------------------------------------------------

PRED = np.array([1, 1, 1, 0])
PROTECTED = np.array(["a", "a", "b", "b"])


def test_worked_examples_of_group_comparison():
    arguments = dict(label=PRED, protected=PROTECTED, privileged="a", unprivileged="b", positive_outcome_label=1)
    assert metric_diff(demographic_parity, pred=PRED, **arguments) == {"demographic_parity": 0.5}
    assert metric_protected(demographic_parity, pred=PRED, **arguments) == {
        "demographic_parity": ("privileged", 1.0, "unprivileged", 0.5)}
    worst = np.array([1, 1, 0, 0])
    assert metric_protected(demographic_parity, pred=worst, **arguments) == {
        "demographic_parity": ("privileged", 1.0, "unprivileged", 0.0)}
    # The largest possible gap is a result, not an undefined value.
    assert metric_diff(demographic_parity, pred=worst, **arguments) == {"demographic_parity": 1.0}


def test_difference_is_nan_only_for_nan_values():
    arguments = dict(label=np.array([1, 1, 0, 0]), protected=PROTECTED, privileged="a", unprivileged="b",
                     positive_outcome_label=1)
    # No unprivileged row is labelled positive: its true positive rate is undefined.
    assert math.isnan(metric_diff(true_pos_rate, pred=PRED, **arguments)["true_pos_rate"])


def test_privileged_may_be_a_collection():
    protected = np.array(["a", "c", "b", "b"])
    result = metric_protected(demographic_parity, pred=PRED, label=PRED, protected=protected,
                              privileged=["a", "c"], unprivileged="b", positive_outcome_label=1)
    assert result == {"demographic_parity": ("privileged", 1.0, "unprivileged", 0.5)}


def test_metric_called_without_data_keyword_when_data_is_none():
    calls = []

    @custom_metric
    def probe(**kwargs):
        calls.append(sorted(kwargs))
        return 0.0

    metric_diff(probe, pred=PRED, label=PRED, protected=PROTECTED, privileged="a", unprivileged="b")
    metric_diff(probe, pred=PRED, label=PRED, protected=PROTECTED, data=np.zeros((4, 1)), privileged="a",
                unprivileged="b", extra=1)
    base = ["label", "negative_outcome_label", "positive_outcome_label", "pred"]
    assert calls == [base, base, sorted(base + ["data"]), sorted(base + ["data"])]


def test_counterfactual_metric_is_never_called():
    arguments = dict(pred=PRED, label=PRED, protected=PROTECTED, privileged="a", unprivileged="b")
    assert math.isnan(metric_diff(individual_fairness_cf, **arguments)["individual_fairness_cf"])
    name, privileged, word, unprivileged = metric_protected(individual_fairness_cf, **arguments)[
        "individual_fairness_cf"]
    assert (name, word) == ("privileged", "unprivileged") and math.isnan(privileged) and math.isnan(unprivileged)


def test_metric_diff_handler_replaces_the_metric(frame_like):
    calls = []

    @proxy_calculation_for_type("metric_diff", frame_like)
    def handler(*args, **kwargs):
        calls.append((args, sorted(kwargs)))
        return 0.25

    data = frame_like()
    assert metric_diff(accuracy, PRED, PRED, PROTECTED, data, "a", "b", 1, 0, "extra", flag=True) == {
        "accuracy": 0.25}
    assert calls == [(("extra",), ["data", "flag", "label", "metric", "negative_outcome_label",
                                   "positive_outcome_label", "pred", "privileged", "protected", "unprivileged"])]


def test_individual_fairness_per_group_answers_nan_for_small_groups():
    data = np.arange(24, dtype=float).reshape(12, 2)
    pred = np.ones(12)
    protected = np.array(["a"] * 10 + ["b"] * 2)
    result = metric_protected(individual_fairness, pred=pred, label=pred, protected=protected, data=data,
                              privileged="a", unprivileged="b")["individual_fairness"]
    assert result[1] == 1.0 and math.isnan(result[3])


@pytest.mark.parametrize("metric", STANDARD)
def test_group_values_kernel_matches_reference(metric):
    rng = np.random.default_rng(5)
    for labels in (np.array([0, 1]), np.array(["no", "yes"]), np.array([0.0, 1.0, np.nan])):
        n = 3000
        pred = rng.choice(labels, size=n)
        label = rng.choice(labels, size=n)
        protected = rng.choice(np.array(["x", "y", "z"]), size=n)
        for as_series in (False, True):
            p, lab = (pd.Series(pred), pd.Series(label)) if as_series else (pred, label)
            for data in (None, pd.DataFrame({"f": np.arange(n)})):
                arguments = (metric, p, lab, protected, data, ["x", "z"], "y", labels[1], labels[0])
                fast, reference = _group_values(*arguments), _group_values_reference(*arguments)
                assert all(same(a, b) for a, b in zip(fast, reference)), (fast, reference)


def test_group_values_with_empty_groups():
    arguments = (accuracy, PRED, PRED, PROTECTED, None, "nobody", "b", 1, 0)
    fast, reference = _group_values(*arguments), _group_values_reference(*arguments)
    assert math.isnan(fast[0]) and math.isnan(reference[0]) and fast[1] == reference[1] == 1.0


def test_group_comparison_with_lists_fails_as_specified():
    with pytest.raises(TypeError):
        metric_diff(accuracy, pred=[1, 0], label=[1, 0], protected=["a", "b"], privileged="a", unprivileged="b")


def test_predictions_changed():
    assert predictions_changed(np.array([1, 1, 0, 0]), np.array([1, 0, 1, 1]), 1, 0) == {
        "pos_outcome_changed": 1, "neg_outcome_changed": 2, "all_outcome_changed": 3,
        "count_all_pos_changed": 1, "count_all_neg_changed": -1}


# --- Individual fairness ----------------------------------------------------------------------


def test_neighbour_metrics_need_ten_rows():
    data = np.arange(18, dtype=float).reshape(9, 2)
    pred = np.ones(9)
    assert math.isnan(individual_fairness(data=data, pred=pred)["individual_fairness"])
    assert math.isnan(individual_fairness_cf(pred=pred, data=data, protected=np.zeros(9))["individual_fairness_cf"])


def test_consistency():
    data = np.arange(20, dtype=float).reshape(10, 2)
    assert individual_fairness(data=data, pred=np.ones(10)) == {"individual_fairness": 1.0}
    # Every row's first five neighbours: itself and four of the ten rows, all predicted alike
    # except where the single 1 sits among them.
    pred = np.array([1] + [0] * 9, dtype=float)
    value = individual_fairness(data=data, pred=pred, label=pred, extra=1)["individual_fairness"]
    assert 0.0 < value < 1.0
    with pytest.raises(IndexError):
        individual_fairness(pred=pred)


COUNTERFACTUAL_DATA = np.arange(10, dtype=float).reshape(10, 1)


@pytest.mark.parametrize("pred, protected, expected", [
    # Unprivileged rows predicted negative: 0 to 4. Privileged rows 5 to 9, one predicted positive.
    ([0] * 5 + [1] + [0] * 4, ["u"] * 5 + ["p"] * 5, 1.0),
    ([0] * 10, ["u"] * 5 + ["p"] * 5, 0.0),
    ([1] * 10, ["u"] * 5 + ["p"] * 5, math.nan),  # no unprivileged row predicted negative
])
def test_counterfactual_fairness(pred, protected, expected):
    result = individual_fairness_cf(pred=pred, data=COUNTERFACTUAL_DATA, protected=protected, privileged="p",
                                    unprivileged="u", positive_outcome_label=1, negative_outcome_label=0)
    assert same(result["individual_fairness_cf"], expected)
