"""The query-engine metric tree: construction and its prediction cache, node and split scores,
and trees grown on the shipped sample through the dataset builders."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqMetricDecisionTreeDataset
from vorq.algorithms.abstract_dataset_decision_tree import TreeNode
from vorq.biasparams import BiasParams
from vorq.calculation_handlers import GENERIC_CALCULATION_HANDLERS
from vorq.metrics import accuracy, metric_diff, true_pos_rate

from helpers.loan_samples import PlantedModel

BIAS = BiasParams(protected="gender", privileged=["male"], unprivileged=["female"], positive_outcome_label=1,
                  negative_outcome_label=0)


def planted_tree(dataset, **settings):
    settings = {"maximize": False, "threshold": 0.5, "min_samples": 40, "max_depth": 3, **settings}
    return VorqMetricDecisionTreeDataset(x=dataset, model=PlantedModel(dataset.target_validation), **settings)


@pytest.mark.parametrize("which", [0, 1])
def test_the_planted_weak_segment_is_found_on_builder_datasets(loans, which):
    dataset = loans[which]
    tree = planted_tree(dataset)
    tree.build_decision_tree()
    segments = tree.get_segments()
    assert segments and all(s.score < 0.5 and s.number_of_samples >= 40 for s in segments.values())
    weak = dataset.filter_count("`region` == 'north' and `age` > 55", dataset_segment=tree.dataset_segment)
    found = max(segments.values(), key=lambda s: s.number_of_samples)
    assert "`region`  == \"north\"" in [key for key, s in segments.items() if s is found][0]
    assert found.number_of_samples <= weak + 10 and found.score < 0.2
    every = tree.get_all_segments(include_segments_below_min=True)
    assert set(segments) <= set(every) and every["all"].total_number_of_samples == dataset.number_of_samples
    dot = tree.as_dot()
    assert dot.startswith('digraph {\n labelloc="t"\n label="accuracy metric RCA Decision Tree"\n')
    assert dot.count(" -> ") == len(tree.nodes) - 1 and "color = red" in dot


def test_construction_fills_the_datasets_cache(loans):
    simple, bias = loans
    tree = planted_tree(simple)
    assert tree.dataset_segment.name == "VALIDATION" and tree.continuous_split_mode.name == "PERCENTILES"
    assert tree.number_of_samples == simple.number_of_validation_samples and tree.model.calls == [2000]
    assert (tree.positive_outcome_label, tree.privileged, tree.protected, tree.handler) == (None, None, None, None)
    assert tree.pred_label.startswith("prediction_") and len(tree.pred_label) == 47
    assert list(tree.pred_data.columns) == list(simple.feature_names) + ["approved", tree.pred_label]
    assert simple.get_predictions_cache().get_predicted().tolist() == tree.pred_data[tree.pred_label].tolist()
    second = planted_tree(simple)
    assert second.pred_label != tree.pred_label
    assert simple.get_predictions_cache().get_predicted().name == second.pred_label
    biased = planted_tree(bias, bias_params=BIAS)
    assert (biased.negative_outcome_label, biased.positive_outcome_label, biased.unprivileged) == (0, 1, ["female"])
    assert list(biased.pred_data.columns)[-2:] == [biased.pred_label, "gender"]
    assert biased.protected.tolist() == bias.protected_validation.tolist()
    assert biased.get_title() == "accuracy metric RCA Decision Tree"


def test_construction_failures(loans, make_simple):
    simple, _ = loans
    with pytest.raises(TypeError):
        VorqMetricDecisionTreeDataset(x=simple, model=None, dataset_segment=None)
    with pytest.raises(TypeError):
        VorqMetricDecisionTreeDataset(x=simple, model=None, cont_split_mode=None)
    with pytest.raises(ValueError, match="^The tree needs a model to predict the validation data.$"):
        VorqMetricDecisionTreeDataset(x=simple, model=None)
    training_only = make_simple(pd.DataFrame({"v": [1.0, 2.0], "y": [0, 1]}))
    with pytest.raises(ValueError, match="^The dataset has no validation data.$"):
        VorqMetricDecisionTreeDataset(x=training_only, model=PlantedModel([]))
    assert training_only.get_predictions_cache() is None


@pytest.fixture
def registered(monkeypatch):
    """Registers a "predictions" handler for data frames for the test; answers its calls."""
    calls = []

    def handler(model, data, prediction_label, target_label, exclude_labels):
        calls.append((model, len(data), prediction_label, exclude_labels))
        table = data.copy()
        table["approved"] = np.asarray(target_label)
        table["handled"] = model.predict(data)
        return table, "handled"

    monkeypatch.setitem(GENERIC_CALCULATION_HANDLERS["predictions"], pd.DataFrame, handler)
    return calls


def test_a_registered_handler_predicts(loans, registered):
    simple, _ = loans
    tree = planted_tree(simple)
    assert tree.pred_label == "handled" and registered[0][1:] == (2000, registered[0][2], None)
    assert registered[0][2].startswith("prediction_") and "handled" in tree.pred_data.columns
    tree.calculate_score(TreeNode(simple, number_of_samples=2000))
    assert len(registered) == 1  # scores come from the cache


def test_a_handler_without_a_model_caches_the_datasets_own_predictions(make_simple, registered):
    frame = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 1, 0]})
    dataset = make_simple(frame, frame.assign(p=[1, 1, 0, 0]).drop(columns=["p"]),
                          prediction_valid=pd.Series([1, 1, 0, 0], name="p"), prediction_name="p")
    tree = VorqMetricDecisionTreeDataset(x=dataset, model=None)
    assert list(tree.pred_data.columns) == ["v", "y", tree.pred_label] and isinstance(tree.pred_label, str)
    assert tree.pred_data[tree.pred_label].tolist() == [1, 1, 0, 0] and registered == []
    assert tree.calculate_score(TreeNode(dataset, number_of_samples=4)) == 0.5
    without = make_simple(frame, frame)
    with pytest.raises(ValueError, match="^The tree needs a model or a dataset with predictions.$"):
        VorqMetricDecisionTreeDataset(x=without, model=None)
    assert without.get_predictions_cache() is None


def test_the_root_scores_every_validation_row(loans):
    _, bias = loans
    tree = planted_tree(bias)
    tree.build_decision_tree()
    truth = bias.target_validation.to_numpy()
    predictions = tree.model.predict(bias.features_validation)
    assert tree.nodes[0].score == accuracy(pred=predictions, label=truth)["accuracy"]
    gap = planted_tree(bias, use_metric_diff=True, metric=true_pos_rate, bias_params=BIAS, max_depth=1)
    expected = metric_diff(metric=true_pos_rate, pred=predictions, label=truth, protected=bias.protected_validation,
                           privileged=["male"], unprivileged=["female"], positive_outcome_label=1,
                           negative_outcome_label=0)["true_pos_rate"]
    assert gap.calculate_score(TreeNode(bias, number_of_samples=2000)) == pytest.approx(expected)


@pytest.fixture
def seventeen(make_simple):
    """17 validation rows: v counts 0..16, w has gaps; recorded metric calls."""
    frame = pd.DataFrame({"v": np.arange(17.0), "w": [np.nan, 1.0] * 8 + [1.0], "y": [0, 1] * 8 + [1]})
    dataset = make_simple(frame, frame)
    calls = []

    def metric(data, pred, label, protected, **kwargs):
        calls.append((len(data), protected))
        return {"metric": float(np.mean(np.asarray(pred) == np.asarray(label)))}

    return dataset, calls, metric


class Echo:
    def predict(self, x):
        return np.zeros(len(x), dtype=int)


@pytest.mark.parametrize(
    "parent, value, sizes, scored",
    [
        ("", 11.0, (12, 5), ["`v` <= 11.0"]),
        ("", 4.0, (5, 12), ["`v` > 4.0"]),
        ("`v` <= 6.0", 3.0, (4, 3), ["`v` <= 6.0 and `v` <= 3.0", "`v` <= 6.0 and `v` > 3.0"]),
        ("", 0.0, (1, 16), []),
        ("`v` <= 6.0", 5.5, (6, 1), []),
    ],
)
def test_sides_scored_by_their_size(seventeen, monkeypatch, parent, value, sizes, scored):
    dataset, _, metric = seventeen
    tree = VorqMetricDecisionTreeDataset(x=dataset, model=Echo(), metric=metric, min_samples=10)
    asked = []
    score = tree.score_condition
    monkeypatch.setattr(tree, "score_condition", lambda condition: asked.append(condition) or score(condition))
    node = TreeNode(dataset, x_mask=parent, dataset_segment=tree.dataset_segment)
    result = tree.score_split(node, split_value=value, split_feature="v", split_symbol="<=")
    assert result[0] == sizes and result[1] is None and asked == scored
    left, right = result[2]
    if not scored:
        assert result == (sizes, None, (None, None), None)
    elif len(scored) == 1:
        assert (left is None) == (sizes[0] < 10) and result[3] == (left if left is not None else right)


@pytest.mark.parametrize(
    "left, right, maximize, score",
    [(None, 0.8, True, 0.8), (0.8, None, True, 0.8), (0.7, 0.7, True, 0.7), (0.6, 0.8, True, 0.8),
     (0.6, 0.8, False, 0.6), (math.nan, 0.8, True, math.nan), (0.8, math.nan, True, 0.8),
     (math.nan, 0.8, False, math.nan), (0.8, math.nan, False, 0.8)],
)
def test_the_split_takes_the_better_side(seventeen, monkeypatch, left, right, maximize, score):
    dataset, _, metric = seventeen
    tree = VorqMetricDecisionTreeDataset(x=dataset, model=Echo(), metric=metric, maximize=maximize)
    monkeypatch.setattr(tree, "score_condition", lambda condition: left if "<=" in condition else right)
    result = tree.score_split(TreeNode(dataset, number_of_samples=17), split_value=8.0, split_feature="v",
                              split_symbol="<=")
    assert same(result[2][0], left) and same(result[2][1], right) and same(result[3], score)


def same(a, b):
    if a is None or b is None:
        return a is b
    return a == b or (math.isnan(a) and math.isnan(b))


def test_the_right_side_of_a_threshold_holds_the_childs_rows(seventeen):
    dataset, calls, metric = seventeen
    tree = VorqMetricDecisionTreeDataset(x=dataset, model=Echo(), metric=metric, min_samples=2)
    sizes, _, (left, right), _ = tree.score_split(TreeNode(dataset, number_of_samples=17), split_value=0.5,
                                                  split_feature="w", split_symbol="<=")
    # eight rows have no w: they go with the right side, as the right child takes them
    assert sizes == (0, 17)
    sizes, _, _, _ = tree.score_split(TreeNode(dataset, number_of_samples=17), split_value=1.0, split_feature="w",
                                      split_symbol="<=")
    assert sizes == (9, 8) and [n for n, _ in calls[-2:]] == [9, 8]
    category = tree.score_split(TreeNode(dataset, number_of_samples=17), split_value=1.0, split_feature="w",
                                split_symbol="==")
    assert category[0] == (9, 8) and [n for n, _ in calls[-2:]] == [9, 8]


@pytest.mark.parametrize(
    "value, clause",
    [(30.5, "`v` <= 30.5"), ("red", "`v` <= 'red'"), ("it's", "`v` <= 'it\\'s'"), (True, "`v` <= True"),
     (np.bool_(False), "`v` <= False")],
)
def test_the_side_rules(seventeen, monkeypatch, value, clause):
    dataset, _, metric = seventeen
    tree = VorqMetricDecisionTreeDataset(x=dataset, model=Echo(), metric=metric)
    counted = []
    monkeypatch.setattr(dataset, "filter_count", lambda condition, segment: counted.append(condition) or 0)
    tree.score_split(TreeNode(dataset, x_mask="", number_of_samples=17), split_value=value, split_feature="v",
                     split_symbol="<=")
    tree.score_split(TreeNode(dataset, x_mask="`w` == 1.0", number_of_samples=17), split_value=value,
                     split_feature="v", split_symbol="<=")
    right = clause.replace("<=", ">")
    assert counted == [clause, right, "`w` == 1.0 and " + clause, "`w` == 1.0 and " + right]


def test_without_a_cache_the_model_predicts_every_scored_rule(seventeen):
    dataset, calls, metric = seventeen
    model = PlantedModel(np.zeros(17, dtype=int))
    model.predict = lambda x: model.calls.append(len(x)) or np.zeros(len(x), dtype=int)
    tree = VorqMetricDecisionTreeDataset(x=dataset, model=model, metric=metric, min_samples=2)
    dataset._prediction_cache = None
    tree.score_split(TreeNode(dataset, number_of_samples=17), split_value=8.0, split_feature="v", split_symbol="<=")
    assert model.calls == [17, 9, 8] and [protected for _, protected in calls] == [None, None]
