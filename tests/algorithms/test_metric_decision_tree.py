"""The metric segment tree of the array engine: its hooks, and the sweep that must grow the very tree
the hook-by-hook search grows."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqMetricDecisionTreePandas as MetricTree
from vorq._trees.tree_rules import side_score
from vorq.calculation_handlers import GENERIC_CALCULATION_HANDLERS
from helpers.drift_trees import WIDE_IDS
from vorq.metrics import (
    accuracy,
    demographic_parity,
    equal_odds_tnr,
    equal_odds_tpr,
    equal_opportunity,
    metric_diff,
    true_neg_rate,
    true_pos_rate,
)


class HookTree(MetricTree):
    """The same tree searched hook by hook."""

    def sweep_scorer(self):
        return None


class CountingModel:
    def __init__(self, predictions):
        self.predictions = predictions
        self.calls = 0

    def predict(self, x):
        self.calls += 1
        return self.predictions


def planted(rows=2000, seed=3):
    """Rows where the model errs on `a > 0.5 and b == 1`, and is right elsewhere but for some noise."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"a": rng.random(rows), "b": rng.integers(0, 3, rows), "c": rng.normal(size=rows)})
    y = pd.DataFrame({"label": rng.integers(0, 2, rows)})
    weak = (x["a"] > 0.5) & (x["b"] == 1)
    predictions = np.where(weak, 1 - y["label"], y["label"])
    predictions = np.where(rng.random(rows) < 0.05, 1 - predictions, predictions)
    return x, y, predictions


def test_constructor_needs_a_model_or_predictions_and_predicts_once():
    x, y, predictions = planted(rows=50)
    with pytest.raises(ValueError, match="^No model or model predictions provided in the config.$"):
        MetricTree(x=x, y=y)
    model = CountingModel(predictions)
    tree = MetricTree(x=x, y=y, model=model)
    assert model.calls == 1 and tree.predictions is predictions
    given = MetricTree(x=x, y=y, model=model, predictions=predictions)
    assert model.calls == 1 and given.predictions is predictions
    assert given.get_title() == "accuracy metric RCA Decision Tree"
    with pytest.raises(ValueError, match="^No model or model predictions provided in the config.$"):
        MetricTree(x=x, y=y, model=CountingModel(None))  # a model never fitted predicts nothing
    assert MetricTree(x=x, y=y, predictions=predictions, use_metric_diff=True).get_title() == (
        "accuracy metric RCA Decision Tree")


@pytest.mark.parametrize(
    "left, right, num_lhs, num_rhs, min_samples, maximize, expected",
    [
        (0.2, 0.9, 10, 3, 5, True, 0.2),  # only the 10-row side may become a segment
        (0.9, 0.2, 3, 10, 5, True, 0.2),
        (0.2, 0.9, 3, 4, 5, True, 0.9),  # neither may: the better of the two
        (0.5, 0.5, 10, 10, 2, True, 0.5),
        (0.7, 0.3, 5, 5, 5, False, 0.3),  # a side of exactly min_samples rows counts
        (None, 0.3, 10, 10, 2, True, 0.3),
        (0.3, None, 10, 10, 2, False, 0.3),
        (None, None, 10, 10, 2, True, None),
        (None, 0.3, 60, 10, 50, True, None),
    ],
)
def test_split_score_is_the_side_that_could_become_a_segment(left, right, num_lhs, num_rhs, min_samples,
                                                             maximize, expected):
    assert side_score(left, right, num_lhs, num_rhs, min_samples, maximize) == expected


@pytest.mark.parametrize("maximize", [True, False])
def test_nan_side_scores(maximize):
    assert side_score(0.3, float("nan"), 10, 10, 2, maximize) == 0.3
    assert np.isnan(side_score(float("nan"), 0.3, 10, 10, 2, maximize))


def test_split_with_a_one_row_side_is_not_scored(caplog):
    x = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0]})
    tree = HookTree(x=x, y=pd.DataFrame({"t": [0, 1, 0, 1]}), predictions=np.array([0, 1, 1, 1]))
    tree.build_decision_tree()
    root = tree.nodes[0]
    caplog.set_level(logging.DEBUG, logger="HookTree")
    from vorq._trees import split_search

    assert tree.score_split(root, "v", split_search.less_or_equal, 1.0, "<=") is None
    assert not [record for record in caplog.records if "members" in record.getMessage()]
    assert tree.score_split(root, "v", split_search.less_or_equal, 2.0, "<=") == 1.0


def test_metric_receives_protected_only_when_given_and_labels_as_configured():
    seen = []

    def spy(**kwargs):
        seen.append(kwargs)
        return {"spy": 1.0}

    spy.__name__ = "spy"
    x, y, predictions = planted(rows=20)
    MetricTree(x=x, y=y, predictions=predictions, metric=spy, privileged=None).build_decision_tree()
    assert "protected" not in seen[0] and seen[0]["privileged"] is None and "unprivileged" not in seen[0]
    assert set(seen[0]) == {"data", "pred", "label", "privileged"}


def test_metric_diff_node_score():
    x, y, predictions = planted(rows=300)
    protected = np.random.default_rng(0).choice(["m", "f"], 300)
    labels = dict(positive_outcome_label=1, negative_outcome_label=0, privileged=["m"], unprivileged=["f"])
    tree = MetricTree(x=x, y=y, predictions=predictions, protected=protected, metric=equal_opportunity,
                      use_metric_diff=True, threshold=2.0, **labels)
    tree.build_decision_tree()
    expected = metric_diff(metric=equal_opportunity, data=x.to_numpy(), pred=predictions,
                           label=y["label"].to_numpy(), protected=protected, **labels)["equal_opportunity"]
    assert tree.nodes[0].score == expected


def test_planted_weak_segment_is_found_with_a_rule_naming_both_features():
    x, y, predictions = planted()
    tree = MetricTree(x=x, y=y, predictions=predictions, categorical=["b"], continuous=["a", "c"],
                      threshold=0.3, maximize=False, min_samples=40)
    tree.build_decision_tree()
    rules = [rule for rule, summary in tree.get_segments().items() if summary.number_of_samples > 200]
    assert any("`a`" in rule and "`b`" in rule for rule in rules), rules


def mixed_frame(rows, seed):
    """Integers, floats with ties and NaN, text categories, a constant column and a boolean."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({
        "ints": rng.integers(0, 6, rows),
        "floats": np.round(rng.normal(size=rows), 1),
        "gaps": np.where(rng.random(rows) < 0.1, np.nan, rng.random(rows)),
        "city": rng.choice(["Paris", "Rome", "Oslo"], rows),
        "codes": rng.choice([1.0, 2.0, np.nan], rows),
        "flag": rng.random(rows) < 0.5,
        "constant": np.full(rows, 7.0),
    })
    y = pd.DataFrame({"label": rng.integers(0, 2, rows)})
    noise = rng.random(rows) < 0.3
    predictions = np.where(noise ^ ((x["ints"] > 2) & (x["city"] == "Rome")), 1 - y["label"], y["label"])
    return x, y, predictions, rng.choice(["m", "f", "x"], rows)


CATEGORICAL = ["ints", "city", "codes", "flag"]
CONTINUOUS = ["floats", "gaps", "constant"]


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("rows, min_samples", [(400, 20), (60, 1), (9, 2)])
@pytest.mark.parametrize(
    "metric, use_metric_diff, maximize, threshold",
    [
        (accuracy, False, False, 0.55),
        (accuracy, False, True, 0.9),
        (true_pos_rate, False, False, 0.4),
        (true_neg_rate, False, True, 0.8),
        (demographic_parity, True, True, 0.1),
        (equal_odds_tpr, True, False, -0.1),
        (equal_odds_tnr, True, True, 0.2),
        (equal_opportunity, True, True, 0.05),
    ],
)
@pytest.mark.filterwarnings("ignore:invalid value encountered")
def test_sweep_grows_the_hook_by_hook_tree(same_tree, seed, rows, min_samples, metric, use_metric_diff, maximize,
                                           threshold):
    x, y, predictions, protected = mixed_frame(rows, seed)
    settings = dict(x=x, y=y, predictions=predictions, protected=protected, metric=metric,
                    use_metric_diff=use_metric_diff, maximize=maximize, threshold=threshold,
                    min_samples=min_samples, categorical=CATEGORICAL, continuous=CONTINUOUS,
                    positive_outcome_label=1, negative_outcome_label=0, privileged=["m"], unprivileged=["f", "x"],
                    find_most_granular=seed == 1)
    swept, hooked = MetricTree(**settings), HookTree(**settings)
    assert swept.sweep_scorer() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert len(swept.nodes) > 1 or seed == 0 or rows == 9
    same_tree(swept, hooked)


def test_bool_split_values_stand_bare_and_select_their_rows():
    from vorq import rule_text

    x, y, predictions, _ = mixed_frame(400, 0)
    x = x[["flag", "floats"]]
    y = pd.DataFrame({"label": np.where(x["flag"], 1, 0)})
    tree = MetricTree(x=x, y=y, predictions=np.zeros(400, dtype=int), categorical=["flag"], continuous=["floats"],
                      threshold=0.0, maximize=False, find_most_granular=True)
    tree.build_decision_tree()
    rule = tree.nodes[1].segment_name
    assert rule in ("`flag` == True", "`flag` == False")
    assert np.array_equal(rule_text.evaluate(x, rule), tree.nodes[1].x_mask)


def test_hook_path_serves_replaced_hooks_and_calculation_handlers(monkeypatch):
    x, y, predictions = planted(rows=200)

    class Replaced(MetricTree):
        def score_split(self, *args, **kwargs):
            return super().score_split(*args, **kwargs)

    assert Replaced(x=x, y=y, predictions=predictions).sweep_scorer() is None
    assert MetricTree(x=x, y=y, predictions=predictions).sweep_scorer() is not None
    monkeypatch.setitem(GENERIC_CALCULATION_HANDLERS["accuracy"], np.ndarray, lambda **kwargs: {"accuracy": 0.5})
    assert MetricTree(x=x, y=y, predictions=predictions).sweep_scorer() is None


@pytest.mark.parametrize("seed, rows, min_samples", [(0, 400, 20), (1, 60, 1)])
def test_sweep_grows_the_hook_by_hook_tree_over_missing_categories(same_tree, seed, rows, min_samples):
    # Texts beside None and NaN, and nullable integer codes beside NA: generic values the sweep codes
    # with a missing value last, as the split search orders them.
    x, y, predictions, protected = mixed_frame(rows, seed)
    rng = np.random.default_rng(seed)
    x["city"] = x["city"].astype(object).where(rng.random(rows) > 0.2, rng.choice([None, np.nan], rows))
    x["nullable"] = pd.array(rng.choice([0, 1, 2, None], rows), dtype="Int64")
    settings = dict(x=x, y=y, predictions=predictions, metric=accuracy, maximize=False, threshold=0.3,
                    min_samples=min_samples, categorical=CATEGORICAL + ["nullable"], continuous=CONTINUOUS)
    swept, hooked = MetricTree(**settings), HookTree(**settings)
    assert swept.sweep_scorer() is not None and swept._swept_features() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert any("`city` != " in node.segment_name for node in swept.nodes)
    same_tree(swept, hooked)


@pytest.mark.parametrize("ids", sorted(WIDE_IDS))
@pytest.mark.parametrize("maximize, threshold", [(False, 0.55), (True, 0.9)])
def test_sweep_grows_the_hook_by_hook_tree_over_wide_ids(grow_alike, ids, maximize, threshold):
    x, y, _, _ = mixed_frame(300, 2)
    x["id"] = WIDE_IDS[ids](np.random.default_rng(12), 300)
    # The model errs on the rows of odd ids, whose neighbours only an exact comparison tells apart.
    predictions = np.where(x["id"] % 2 == 1, 1 - y["label"], y["label"])
    settings = dict(x=x, y=y, predictions=predictions, metric=accuracy, maximize=maximize, threshold=threshold,
                    min_samples=10, categorical=CATEGORICAL, continuous=CONTINUOUS + ["id"], find_most_granular=True)
    swept, hooked = MetricTree(**settings), HookTree(**settings)
    assert swept.sweep_scorer() is not None and swept._swept_features() is not None
    grow_alike(swept, hooked)
    assert any("`id`" in node.segment_name for node in swept.nodes)
