"""The query-engine drift tree: construction, split features, scores of rules and sides, and
trees grown between the shipped sample and its shifted twin."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqDriftDecisionTreeDataset
from vorq.algorithms.abstract_dataset_decision_tree import SplitMode, TreeNode
from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.drift_measures import DriftMeasure, psi

from helpers.loan_samples import loan_dataset

@pytest.mark.parametrize("builder", [SimpleDatasetBuilder, BiasDatasetBuilder])
def test_drift_segments_between_the_samples(builder):
    splits = (0.6, 0.2, 0.2)
    base = loan_dataset("loan_applications", builder, splits)
    shifted = loan_dataset("loan_applications_shifted", builder, splits)
    breakpoints = list(np.quantile(base.feature("income"), np.linspace(0, 1, 11)))
    tree = VorqDriftDecisionTreeDataset(
        base_dataset=base, comparison_dataset=shifted, score_feature="income", threshold=0.25, min_samples=200,
        max_depth=2, breakpoints=breakpoints, is_categorical=False,
    )
    tree.build_decision_tree()
    root = tree.nodes[0]
    values = (base.feature("income"), shifted.feature("income"))
    assert root.score == pytest.approx(psi(*values, breakpoints=breakpoints, is_categorical=False).value)
    assert tree.dataset_segment is DatasetSegment.ALL and tree.disjoint_mask and root.number_of_samples == 5000
    segments = tree.get_segments()
    every = tree.get_all_segments(include_segments_below_min=True)
    assert segments and set(segments) <= set(every) and all(s.score > 0.25 for s in segments.values())
    assert all("`income`" not in key for key in every)
    assert all(node.y_mask == node.x_mask and node.y_dataset is shifted for node in tree.nodes[1:])
    dot = tree.as_dot()
    assert 'label="Feature [income] Drift RCA Decision Tree"' in dot and dot.count(" -> ") == len(tree.nodes) - 1


@pytest.fixture
def pair(make_simple):
    base = pd.DataFrame({"k": ["a", "b"] * 10, "v": np.arange(20.0), "s": np.arange(20.0), "y": [0, 1] * 10})
    comparison = base.assign(s=base["s"] + np.where(base["k"] == "a", 10.0, 0.0))
    return make_simple(base, categorical=("k",)), make_simple(comparison, categorical=("k",))


class Recorder:
    """A drift measure that records its calls and answers the difference of the two means."""

    def __init__(self):
        self.calls = []

    def __call__(self, base, comparison, **options):
        self.calls.append((list(base), list(comparison), options))
        if len(base) == 0 or len(comparison) == 0:
            return DriftMeasure("recorder", None)
        return DriftMeasure("recorder", float(np.mean(comparison) - np.mean(base)))


def test_construction(pair):
    base, comparison = pair
    tree = VorqDriftDecisionTreeDataset(base, comparison, "s", measure=len, stop_max_threshold=3.0, bins=4)
    assert (tree.base_dataset, tree.comparison_dataset, tree.x, tree.y) == (base, comparison, base, comparison)
    assert tree.drift_measure is len and tree.kwargs == {"bins": 4} and tree.stop_max_threshold == 3.0
    assert tree.config == {"disjoint_mask": True, "bins": 4}
    assert tree.continuous_split_mode is SplitMode.PERCENTILES and tree.logger.name == "VorqDriftDecisionTree"
    assert tree.get_title() == "Feature [s] Drift RCA Decision Tree"
    for repeated in ("disjoint_mask", "dataset_segment", "cont_split_mode"):
        with pytest.raises(TypeError):
            VorqDriftDecisionTreeDataset(base, comparison, "s", **{repeated: None})


def test_an_empty_base_is_refused_and_an_empty_comparison_is_not(pair, make_simple):
    base, comparison = pair
    empty = make_simple(pd.DataFrame({"k": pd.Series([], dtype=object), "v": [], "s": [], "y": []}),
                        categorical=("k",))
    with pytest.raises(ValueError, match="^The dataset has no data to use for drift calculation.$"):
        VorqDriftDecisionTreeDataset(empty, comparison, "s")
    measure = Recorder()
    tree = VorqDriftDecisionTreeDataset(base, empty, "s", measure=measure)
    assert tree.calculate_score(TreeNode(base)) is None and measure.calls[0][1] == []


def test_the_score_feature_is_never_split_on(pair):
    tree = VorqDriftDecisionTreeDataset(*pair, "s", split_on_features=["s", "v"])
    assert [tree.is_split_feature(name) for name in ("s", "v", "k")] == [False, True, False]


def test_options_reach_every_measure_call_and_rules_select_both_sides(pair, caplog):
    base, comparison = pair
    measure = Recorder()
    tree = VorqDriftDecisionTreeDataset(base, comparison, "s", measure=measure, min_samples=2, breakpoints=[0, 10],
                                        is_categorical=False)
    with caplog.at_level(logging.DEBUG, logger="VorqDriftDecisionTree"):
        result = tree.score_split(TreeNode(base), split_value="a", split_feature="k", split_symbol="==")
    assert result == ((10, 10), None, (10.0, 0.0), 10.0)
    assert all(options == {"breakpoints": [0, 10], "is_categorical": False} for _, _, options in measure.calls)
    (left_base, left_comparison, _), (right_base, right_comparison, _) = measure.calls
    assert left_base == list(np.arange(0.0, 20.0, 2)) and left_comparison == list(np.arange(10.0, 30.0, 2))
    assert right_base == right_comparison == list(np.arange(1.0, 20.0, 2))
    assert caplog.messages == [
        "k == a = 10 members k != a = 10 members",
        "Score where k == a is 10.0", "Filter = `k` == 'a'",
        "Score where k != a is 0.0", "Filter = `k` != 'a'",
    ]


@pytest.mark.parametrize(
    "value, sizes, scored",
    [(11.0, (12, 8), [True, False]), (6.0, (7, 13), [False, True]), (15.5, (16, 4), [True, False]),
     (0.0, (1, 19), [False, False])],
)
def test_sides_scored_by_their_size(pair, value, sizes, scored):
    measure = Recorder()
    tree = VorqDriftDecisionTreeDataset(*pair, "s", measure=measure, min_samples=10)
    result = tree.score_split(TreeNode(pair[0]), split_value=value, split_feature="v", split_symbol="<=")
    assert result[0] == sizes and [score is not None for score in result[2]] == scored
    assert len(measure.calls) == sum(scored)


@pytest.mark.parametrize("base_gaps, comparison_gaps", [(True, True), (True, False), (False, True)])
def test_missing_values_of_a_threshold_split_go_with_its_right_side(make_simple, base_gaps, comparison_gaps):
    def dataset(gaps):
        v = [1.0, 2.0, np.nan, 4.0, np.nan, 6.0] if gaps else [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
        return make_simple(pd.DataFrame({"v": v, "s": np.arange(6.0), "y": [0] * 6}))

    base, comparison = dataset(base_gaps), dataset(comparison_gaps)
    measure = Recorder()
    tree = VorqDriftDecisionTreeDataset(base, comparison, "s", measure=measure)
    result = tree.score_split(TreeNode(base), split_value=2.0, split_feature="v", split_symbol="<=")
    # Either dataset's missing rows make the right side the rest of the node, in both datasets.
    assert result[0] == (2, 4)
    assert [(call[0], call[1]) for call in measure.calls] == [([0.0, 1.0], [0.0, 1.0]),
                                                            ([2.0, 3.0, 4.0, 5.0], [2.0, 3.0, 4.0, 5.0])]


def test_growth_finds_the_drifting_category(pair):
    tree = VorqDriftDecisionTreeDataset(*pair, "s", measure=Recorder(), threshold=6.0, min_samples=4)
    tree.build_decision_tree()
    assert tree.nodes[0].score == 5.0
    assert list(tree.get_segments()) == ['`k`  == "a"'] and tree.get_segments()['`k`  == "a"'].score == 10.0
