"""The query engine's node, abstract tree and concrete base: sizes, defaults, roles and
categories, value texts, the threshold and stop rules, and rule simplification."""
from __future__ import annotations

import math

import pandas as pd
import pytest
from sklearn.preprocessing import LabelEncoder

from vorq.algorithms.abstract_dataset_decision_tree import (
    BaseDecisionTree,
    SplitMode,
    TreeNode,
    VorqBaseDecisionTree,
)
from vorq.datasets.abstract_dataset import DatasetSegment

from helpers.simplification_cases import SIMPLIFICATIONS

ALL, TRAINING, VALIDATION, TESTING = DatasetSegment


class PlainTree(BaseDecisionTree):
    """The abstract tree with only the hooks that have no body filled in."""

    def calculate_score(self, anode):
        return 0.0

    def better_split_score(self, ascore1, ascore2, split1=None, split2=None):
        return super().better_split_score(ascore1, ascore2, split1, split2)

    def score_split_categorical(self, anode, split_value, split_feature):
        return (0, 0), None, (None, None), None

    score_split_continuous = score_split_categorical

    def get_real_name(self, afeature, avalue):
        return super().get_real_name(afeature, avalue)

    def is_node_segment_valid(self, anode):
        return super().is_node_segment_valid(anode)

    def exceeds_threshold(self, anode):
        return super().exceeds_threshold(anode)


@pytest.fixture
def parted(make_simple):
    """60 training, 20 validation and 20 testing rows; age counts up from 0 in each part."""
    frames = [pd.DataFrame({"age": range(n), "city": ["a", "b"] * (n // 2), "y": [0, 1] * (n // 2)}) for n in (60, 20, 20)]
    return make_simple(*frames, categorical=("city",))


def test_a_node_counts_its_rows_once_in_its_part(parted, monkeypatch):
    node = TreeNode(parted)
    assert (node.x_mask, node.y_dataset, node.y_mask, node.depth, node.segment_name) == ("", None, None, 0, "")
    assert (node.parent_index, node.child_indices, node.score, node.number_of_samples) == (-1, [], None, 100)
    assert TreeNode(parted, "`age` < 10", dataset_segment=TRAINING).number_of_samples == 10
    assert TreeNode(parted, "`age` < 10", dataset_segment=VALIDATION).number_of_samples == 10
    monkeypatch.setattr(type(parted), "filter_count", lambda *args: pytest.fail("asked"))
    seven = TreeNode(parted, "`age` < 10", number_of_samples=7)
    assert seven.number_of_samples == 7 and seven.isleaf()
    seven.child_indices.append(1)
    assert not seven.isleaf() and TreeNode(parted, number_of_samples=0).child_indices == []


@pytest.mark.parametrize("segment, size", [(ALL, 100), (TRAINING, 60), (VALIDATION, 20), (TESTING, 20)])
def test_the_tree_size_follows_its_part(parted, segment, size):
    tree = PlainTree(parted, dataset_segment=segment, encoders={"x": None})
    assert tree.number_of_samples == size and tree.nodes == [] and tree.logger.name == "PlainTree"


def test_an_unknown_part_and_an_abstract_tree_are_refused(parted, TargetMeanTree):
    with pytest.raises(ValueError, match="^Unknown segment 2$"):
        PlainTree(parted, dataset_segment=2)
    with pytest.raises(TypeError):
        BaseDecisionTree(parted)
    with pytest.raises(TypeError):
        VorqBaseDecisionTree(parted)


def test_the_bodies_of_the_abstract_base(parted):
    tree = PlainTree(parted)
    node = TreeNode(parted, number_of_samples=3)
    assert tree.is_split_feature("anything") and tree.get_title() == "Abstract Decision Tree"
    assert not tree.better_split_score(0.5, 0.5, (1, 9), (5, 5)) and tree.better_split_score(0.6, 0.5)
    assert tree.get_real_name("age", 3) == "3" and tree.get_real_name("city", "red") == "red"
    assert tree.is_node_segment_valid(node) and tree.exceeds_threshold(node)
    assert tree.simplify_segment_name("`a` == 1 and `a` == 1") == "`a` == 1 and `a` == 1"
    assert tree.stop_split(TreeNode(parted, number_of_samples=2)) and not tree.stop_split(node)


def test_the_concrete_base_defaults(people, TargetMeanTree):
    tree = TargetMeanTree(people)
    assert (tree.threshold, tree.stop_min_threshold, tree.stop_max_threshold) == (0.5, None, None)
    assert (tree.min_samples, tree.max_depth, tree.maximize, tree.find_most_granular) == (2, -1, True, False)
    assert tree.dataset_segment is ALL and tree.continuous_split_mode is SplitMode.PERCENTILES
    assert tree.split_on_features == people.feature_names and tree.config == {} and tree.cat_sets == {}
    assert tree.num_dtypes == ["age", "income", "owner"] and not tree.disjoint_mask
    assert not TargetMeanTree(people, split_on_features=[]).is_split_feature("age")
    assert TargetMeanTree(people, disjoint_mask=True).disjoint_mask


def test_known_categories_only_with_encoders(make_simple, TargetMeanTree):
    frame = pd.DataFrame({"a": [0, 1, 2, 1], "b": [0, 1, 1, 0], "n": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
    dataset = make_simple(frame, categorical=("a", "b"))
    encoder = LabelEncoder().fit(["low", "mid", "high"])  # high 0, low 1, mid 2
    tree = TargetMeanTree(dataset, encoders={"a": encoder})
    assert tree.cat_sets == {"a": {"high", "low", "mid"}, "b": {0, 1}}
    texts = make_simple(frame.assign(b=["x", "y", "x", "y"]), categorical=("a", "b"))
    assert TargetMeanTree(texts).cat_sets == {}
    with pytest.raises(ValueError):
        TargetMeanTree(texts, encoders={})


@pytest.mark.parametrize(
    "feature, value, text",
    [("income", 2.5, "2.5"), ("age", 30, "30"), ("income", 1e-05, "1e-05"), ("city", "Paris", '"Paris"'),
     ("city", 'say "hi"', '"say \\"hi\\""'), ("owner", 1, "1")],
)
def test_get_real_name(people, TargetMeanTree, feature, value, text):
    assert TargetMeanTree(people).get_real_name(feature, value) == text


def test_get_real_name_decodes_through_an_encoder(make_simple, TargetMeanTree):
    frame = pd.DataFrame({"owner": [0, 1, 2], "n": [1.0, 2.0, 3.0], "y": [0, 1, 0]})
    dataset = make_simple(frame, categorical=("owner",))
    encoder = LabelEncoder().fit(["7", "mid", "low"])  # 7 0, low 1, mid 2
    tree = TargetMeanTree(dataset, encoders={"owner": encoder})
    assert [tree.get_real_name("owner", code) for code in (0, 2.0)] == ['"7"', '"mid"']
    assert TargetMeanTree(dataset, encoders={}).get_real_name("owner", 1) == "1"
    with pytest.raises(ValueError):
        tree.get_real_name("owner", "mid")


def scored(tree, score, rows, depth=0):
    node = TreeNode(tree.x, number_of_samples=rows, depth=depth)
    node.score = score
    return node


@pytest.mark.parametrize(
    "maximize, score, rows, passes",
    [(True, 0.6, 2, True), (True, 0.6, 1, False), (True, 0.5, 2, False), (True, None, 5, False),
     (True, math.nan, 5, False), (False, 0.4, 2, True), (False, 0.5, 2, False)],
)
def test_exceeds_threshold(people, TargetMeanTree, maximize, score, rows, passes):
    tree = TargetMeanTree(people, maximize=maximize)
    assert tree.exceeds_threshold(scored(tree, score, rows)) is passes
    assert tree.is_node_segment_valid(scored(tree, score, rows)) is passes


@pytest.mark.parametrize(
    "settings, score, rows, depth, stops",
    [
        ({}, None, 5, 0, True),
        ({"stop_max_threshold": 0.3}, 0.3, 5, 0, True),
        ({"stop_min_threshold": 0.1, "find_most_granular": True}, 0.1, 5, 0, True),
        ({}, 0.3, 1, 0, True),
        ({}, 0.3, 2, 0, False),
        ({"min_samples": 0}, 0.3, 0, 0, False),
        ({"max_depth": 2}, 0.3, 5, 2, True),
        ({"max_depth": 2}, 0.3, 5, 1, False),
        ({"max_depth": 0}, 0.3, 5, 9, False),
        ({"maximize": False}, math.inf, 5, 0, True),
        ({}, math.nan, 5, 0, True),
        ({"maximize": False}, -math.inf, 5, 0, True),
        ({"maximize": False, "find_most_granular": True}, -math.inf, 5, 0, False),
        ({}, -math.inf, 5, 0, False),
        ({}, 0.5, 5, 0, False),
        ({}, 0.9, 5, 0, True),
        ({"find_most_granular": True}, 0.9, 5, 0, False),
    ],
)
def test_stop_split(people, TargetMeanTree, settings, score, rows, depth, stops):
    tree = TargetMeanTree(people, **settings)
    assert tree.stop_split(scored(tree, score, rows, depth)) is stops


def test_has_valid_children(people, TargetMeanTree):
    tree = TargetMeanTree(people)
    tree.nodes[:] = [scored(tree, 0.9, 5), scored(tree, 0.1, 5), scored(tree, 0.1, 5), scored(tree, 0.9, 5)]
    assert not tree.has_valid_children(tree.nodes[3])
    tree.nodes[0].child_indices[:] = [1, 2]
    assert not tree.has_valid_children(tree.nodes[0])
    tree.nodes[2].child_indices.append(3)
    assert tree.has_valid_children(tree.nodes[0])


@pytest.mark.parametrize(
    "ascore1, ascore2, split1, split2, better",
    [(None, 0.7, (5, 5), None, False), (0.7, None, None, None, True), (0.7, 0.7, (5, 5), (2, 8), True),
     (0.7, 0.7, (2, 8), (5, 5), False), (0.7, 0.7, (4, 6), (6, 4), False), (0.7, 0.7, None, (2, 8), False),
     (0.8, 0.7, (1, 9), (5, 5), True), (math.nan, 0.7, (5, 5), (5, 5), False), (0.7, math.nan, None, None, False)],
)
def test_better_split_score_prefers_balance_among_equals(people, TargetMeanTree, ascore1, ascore2, split1, split2,
                                                          better):
    assert TargetMeanTree(people).better_split_score(ascore1, ascore2, split1, split2) is better
    if (ascore1, ascore2) == (0.8, 0.7):
        assert TargetMeanTree(people, maximize=False).better_split_score(ascore1, ascore2, split1, split2) is not better


@pytest.fixture
def worked(make_simple):
    frame = pd.DataFrame(
        {"age": [30, 40, 50], "income": [1.0, 2.0, 3.0], "color": [0, 1, 2], "size": [1, 2, 3],
         "home owner": [0, 1, 0], "y": [0, 1, 0]}
    )
    return make_simple(frame, categorical=("color", "size", "home owner"))


@pytest.mark.parametrize("raw, simplified", SIMPLIFICATIONS)
def test_the_worked_examples_simplify_alike_in_the_query_engine(worked, TargetMeanTree, raw, simplified):
    colours = LabelEncoder().fit(["blue", "green", "red"])
    owners = LabelEncoder().fit(["no", "yes"])
    tree = TargetMeanTree(worked, encoders={"color": colours, "home owner": owners})
    assert tree.cat_sets == {"color": {"red", "green", "blue"}, "size": {1, 2, 3}, "home owner": {"yes", "no"}}
    assert tree.simplify_segment_name(raw) == simplified


def test_without_encoders_nothing_is_narrowed(worked, TargetMeanTree):
    tree = TargetMeanTree(worked)
    assert tree.simplify_segment_name("`size` != 1 and `size` != 2") == "not `size` in [1, 2]"
    assert tree.simplify_segment_name("`size` != 1") == "`size` != 1"
    narrowed = TargetMeanTree(worked, encoders={})
    assert narrowed.simplify_segment_name("`color` != 0 and `color` != 1") == "`color` == 2"


def test_the_simplifier_reads_the_datasets_roles(worked, TargetMeanTree):
    tree = TargetMeanTree(worked)
    worked.categorical_features = ["age", "color", "size", "home owner"]
    assert tree.simplify_segment_name("`age` == 30 and `age` != 40") == "`age`  == 30"
