"""Nodes, the abstract base, the row accessors and the settled hooks of VorqBaseDecisionTree."""
from __future__ import annotations

import logging
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import LabelEncoder

from vorq.algorithms.abstract_decision_tree import BaseDecisionTree, TreeNode, VorqBaseDecisionTree


def node_with(score=None, rows=2, depth=0):
    node = TreeNode(x_mask=np.ones(rows, dtype=bool), depth=depth)
    node.score = score
    return node


def test_tree_node_defaults_and_masks():
    empty = TreeNode()
    assert empty.x_mask == [] and empty.y_mask is empty.x_mask
    assert (empty.x_int_mask, empty.y_int_mask, empty.number_of_samples) == ([], [], 0)
    assert (empty.depth, empty.segment_name, empty.parent_index, empty.score) == (0, "", -1, None)
    assert empty.isleaf()
    mask = np.array([False, True, False, True])
    node = TreeNode(x_mask=mask, unknown="ignored")
    assert node.y_mask is mask and node.x_int_mask == [1, 3] == node.y_int_mask and node.number_of_samples == 2
    assert TreeNode(x_mask=[0, "x", None, 2.5]).x_int_mask == [1, 3]
    node.child_indices.append(1)
    assert not node.isleaf()


def test_abstract_trees_cannot_be_made(small_frame):
    x, y = small_frame
    with pytest.raises(TypeError):
        BaseDecisionTree(x, y)
    with pytest.raises(TypeError):
        VorqBaseDecisionTree(x, y, continuous=["age"])


def test_base_fields(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x.iloc[:5], y.iloc[:5], continuous=["age", "income"])
    assert (tree.number_of_samples, tree.number_of_features, tree.nodes) == (5, 3, [])
    assert (tree.min_samples, tree.max_depth, tree.disjoint_mask) == (2, -1, False)
    assert tree.logger.name == "MeanTree"
    assert tree.x_columns == ["age", "city", "income"] and tree.y_columns == ["target"]
    assert tree.x.dtype == object and tree.x.shape == (5, 3)
    assert BaseDecisionTree.get_title(tree) == "Abstract Decision Tree"
    assert BaseDecisionTree.simplify_segment_name(tree, "`a` == 1 and `a` == 1") == "`a` == 1 and `a` == 1"
    assert BaseDecisionTree.is_split_feature(tree, "anything")


def test_accessors_are_memoized_per_tree_node_and_feature(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"])
    node = TreeNode(x_mask=np.array([True, False] * 5))
    first = tree.get_x_masked_feature(node)
    assert first.tolist() == [25, 47, 62, 36, 44]
    assert tree.get_x_masked_feature(node, None) is first and tree.get_x_masked_feature(node, afeature=None) is first
    assert tree.get_x_masked_feature(node, "income").tolist() == [31.5, 55.25, 38.5, 45.75, 52.5]
    assert tree.get_y_masked_feature(node).tolist() == [0.0, 1.0, 1.0, 0.0, 1.0]
    assert tree.get_x_masked(node).shape == (5, 3) and tree.get_y_masked(node).shape == (5, 1)
    with pytest.raises(ValueError):
        tree.get_x_masked_feature(node, "missing")
    with pytest.raises(ValueError):
        tree.get_y_masked_feature(node, "missing")
    others = [TreeNode(x_mask=np.ones(10, dtype=bool)) for _ in range(32)]
    for other in others:
        tree.get_x_masked_feature(other, "age")
    assert tree.get_x_masked_feature(node) is not first
    twin = MeanTree(x, y, continuous=["age", "income"])
    assert twin.get_x_masked_feature(node) is not tree.get_x_masked_feature(node)


@pytest.mark.parametrize(
    "continuous, categorical, expected_categorical, expected_continuous",
    [
        (["age", "income"], None, ["city"], ["age", "income"]),
        (None, ["city"], ["city"], ["age", "income"]),
        (["age"], ["city"], ["city"], ["age"]),
        (["age"], [""], ["city", "income"], ["age"]),
        (["age"], ["nowhere"], ["nowhere"], ["age"]),
    ],
)
def test_feature_roles(small_frame, continuous, categorical, expected_categorical, expected_continuous, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=continuous, categorical=categorical)
    assert sorted(tree.categorical) == sorted(expected_categorical)
    assert sorted(tree.continuous) == sorted(expected_continuous)
    assert tree.split_on_features == ["age", "city", "income"] and tree.num_dtypes == ["age", "income"]
    assert "nowhere" not in tree.cat_sets
    assert not tree.is_categorical("neither") and not tree.is_continuous("neither")


def test_given_role_list_is_kept_and_only_zero_name_counts_as_not_given(MeanTree):
    x = pd.DataFrame({0: [1, 2, 3], 1: [0.5, 1.5, 2.5]})
    given = [1]
    tree = MeanTree(x, x[[1]], continuous=given, categorical=[0], split_on_features=[1])
    assert tree.continuous is given and tree.categorical == [0]
    tree = MeanTree(x, x[[1]], continuous=[1], categorical=[0] * 1)
    assert tree.categorical == [0]  # filled from the columns: the same name, as a new list
    assert not tree.is_split_feature(5) and tree.is_split_feature(0)


def test_roles_are_guessed_when_neither_list_is_given(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y)
    assert list(tree.categorical) == ["city"] and sorted(tree.continuous) == ["age", "income"]
    assert tree.cat_sets == {"city": {"Paris", "Rome", "Oslo"}}


def test_category_sets_decode_through_encoders(MeanTree):
    x = pd.DataFrame({"colour": [0, 1, 1, 0], "size": [1, 2, 3, 1]})
    encoder = LabelEncoder().fit(["red", "blue"])  # blue 0, red 1
    tree = MeanTree(x, x[["size"]], categorical=["colour", "size"], continuous=["none"], encoders={"colour": encoder})
    assert tree.cat_sets == {"colour": {"blue", "red"}, "size": {1, 2, 3}}
    assert tree.config == {"encoders": {"colour": encoder}}
    with pytest.raises(ValueError):
        MeanTree(pd.DataFrame({"c": ["a"]}), x, categorical=["c"], continuous=["z"], encoders={"c": encoder})


@pytest.mark.parametrize(
    "maximize, first, second, expected",
    [
        (True, None, 0.7, False),
        (True, 0.7, None, True),
        (True, None, None, False),
        (True, 0.7, 0.7, False),
        (False, 0.7, 0.7, False),
        (True, 0.8, 0.7, True),
        (False, 0.6, 0.7, True),
        (True, math.nan, None, True),
        (True, 0.9, math.nan, False),
    ],
)
def test_better_split_score(small_frame, maximize, first, second, expected, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age"], maximize=maximize)
    assert tree.better_split_score(first, second) is expected


@pytest.mark.parametrize(
    "settings, score, rows, depth, expected",
    [
        ({}, None, 5, 0, True),
        ({}, 0.2, 1, 0, True),
        ({}, 0.2, 2, 0, False),
        ({"min_samples": 0}, 0.2, 0, 0, False),
        ({"max_depth": 1}, 0.2, 5, 0, False),
        ({"max_depth": 1}, 0.2, 5, 1, True),
        ({"maximize": False}, math.inf, 5, 0, True),
        ({"maximize": False}, -math.inf, 5, 0, True),
        ({"maximize": False, "find_most_granular": True}, -math.inf, 5, 0, False),
        ({}, math.nan, 5, 0, True),
        ({}, 0.5, 5, 0, False),
        ({}, 0.6, 5, 0, True),
        ({"find_most_granular": True}, 0.6, 5, 0, False),
    ],
)
def test_stop_split(small_frame, settings, score, rows, depth, expected, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age"], **settings)
    assert tree.stop_split(node_with(score, rows, depth)) is expected


@pytest.mark.parametrize(
    "score, rows, expected",
    [(0.5, 2, False), (0.6, 2, True), (0.6, 1, False), (None, 2, False), (math.nan, 2, False)],
)
def test_exceeds_threshold(small_frame, score, rows, expected, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age"])
    node = node_with(score, rows)
    assert tree.exceeds_threshold(node) is expected and tree.is_node_segment_valid(node) is expected
    minimizing = MeanTree(x, y, continuous=["age"], maximize=False)
    assert minimizing.exceeds_threshold(node_with(0.4, 2)) and not minimizing.exceeds_threshold(node_with(0.5, 2))


def test_has_valid_children(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age"])
    scores = [0.9, 0.1, 0.2, 0.1, 0.8]  # root 0 -> 1, 2; node 1 -> 3, 4
    tree.nodes = [node_with(score) for score in scores]
    tree.nodes[0].child_indices = [1, 2]
    tree.nodes[1].child_indices = [3, 4]
    assert not tree.has_valid_children(tree.nodes[2])
    assert tree.has_valid_children(tree.nodes[0]) and tree.has_valid_children(tree.nodes[1])
    tree.nodes[4].score = 0.1
    assert not tree.has_valid_children(tree.nodes[0])


@pytest.mark.parametrize("maximize", [True, False])
@pytest.mark.parametrize("scores", [
    [None, 0.5, 0.5, 0.2, 0.9, None],  # ties keep the first; a missing score never wins
    [float("nan"), 0.3, 0.1],  # a NaN best is never replaced
    [None, None],
    [0.4, float("nan"), np.float64(0.4), np.float64(0.7), -np.inf],
])
def test_offers_pick_the_same_best_with_and_without_debug_records(small_frame, MeanTree, caplog, maximize, scores):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"], maximize=maximize)
    picked = []
    for level in (logging.WARNING, logging.DEBUG):
        caplog.set_level(level, logger=tree.logger.name)
        best = [("earlier", 1, 0.45), 0.45] if len(scores) > 3 else [None, None]
        tree._offer_all("age", list(range(len(scores))), iter(scores), False, best)
        picked.append(repr(best))
    assert picked[0] == picked[1]
    assert any("Split Score at" in record.getMessage() for record in caplog.records)
