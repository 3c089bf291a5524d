"""The keyword configuration of the issue trees, its completion at the root, and the threshold
rules of leaves and segments."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest

from vorq.decisiontree import CorrelationIssueDecisionTree, ProxyIssueDecisionTree, SkewIssueDecisionTree
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial


def frame_of(groups, n=None):
    n = n or len(groups)
    return pd.DataFrame({"group": groups, "age": np.arange(float(n)), "city": ["Oslo", "Rome"] * (n // 2)})


def unbuilt(tree_class=SkewIssueDecisionTree, frame=None, y=None, **config):
    frame = frame_of([0, 1] * 5) if frame is None else frame
    y = np.array([0, 1] * (len(frame) // 2)) if y is None else y
    return tree_class(x=frame, y=y, build=False, **config)


def test_defaults_are_completed_and_written_back():
    tree = unbuilt()
    assert (tree.threshold, tree.score_feature, tree.protected) == (0.5, None, "group")
    assert (tree.cont_cont_measure, tree.cat_cat_measure, tree.cat_cont_measure, tree.binary_cont_measure) == (
        pearsons, cramersv, rankbiserial, pointbiserial)
    # Guessed: with few rows only the element type decides, so the integer groups count as continuous.
    assert set(tree.categorical) == {"city"} and set(tree.continuous) == {"group", "age"}
    for key in ("threshold", "score_feature", "protected", "cont_cont_measure", "categorical", "continuous",
                "privileged", "unprivileged", "positive_class", "negative_class"):
        assert key in tree.config
    # Neither group nor class given, values {0, 1} in order of appearance: 0 is drawn first.
    assert (tree.unprivileged, tree.privileged, tree.negative_class, tree.positive_class) == (0, 1, 0, 1)


@pytest.mark.parametrize("kinds, categorical, continuous", [
    ({"categorical": ["city"]}, {"city"}, {"group", "age"}),
    ({"continuous": ["age"]}, {"group", "city"}, {"age"}),
    ({"categorical": [""], "continuous": [""]}, {"city"}, {"group", "age"}),  # names that test false: guessed
    ({"categorical": ["city"], "continuous": ["age"]}, {"city"}, {"age"}),
])
def test_feature_kinds(kinds, categorical, continuous):
    tree = unbuilt(**kinds)
    assert set(tree.categorical) == categorical and set(tree.continuous) == continuous
    assert set(tree.config["categorical"]) == categorical


def test_a_kind_list_of_none_fails():
    with pytest.raises(TypeError):
        unbuilt(categorical=None)


@pytest.mark.parametrize("groups, given, expected", [
    ([0, 1, 2] * 4, {}, (0, 1)),  # 2 is in neither group
    ([0, 1] * 5, {"privileged": 1, "unprivileged": 0}, (0, 1)),  # 0 tests false: drawn again, the same
    (["b", "a", "c", "a"], {}, ("b", "a")),  # texts in order of first appearance, whatever the hash seed
    (["b", "a", "c", "a"], {"unprivileged": "a"}, ("a", "b")),
    (["b", "a", "c", "a"], {"privileged": "b"}, ("a", "b")),
])
def test_groups_are_drawn_in_order_of_appearance(groups, given, expected):
    tree = unbuilt(frame=frame_of(groups), y=np.array([0, 1] * (len(groups) // 2)), **given)
    assert (tree.unprivileged, tree.privileged) == expected


def test_completed_groups_reach_every_child():
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"group": rng.integers(0, 2, 200), "age": rng.normal(size=200)})
    tree = SkewIssueDecisionTree(x=frame, y=rng.integers(0, 2, 200), threshold=0.9, min_samples=10,
                                 categorical=["group"], continuous=["age"], privileged=1)
    nodes, stack = [], [tree]
    while stack:
        nodes.append(stack.pop())
        stack.extend(nodes[-1].children)
    assert len(nodes) > 3 and all((node.unprivileged, node.privileged) == (0, 1) for node in nodes)


@pytest.mark.parametrize("groups, given", [
    ([1, 1, 1, 1], {"privileged": 1}),  # no other value to draw
    ([3, 3, 3, 3], {}),
])
def test_an_empty_draw_fails(groups, given):
    with pytest.raises(KeyError):
        unbuilt(frame=frame_of(groups), **given)


def test_a_listed_group_cannot_exclude_itself():
    with pytest.raises(TypeError):
        unbuilt(privileged=[1])


@pytest.mark.parametrize("score, rows, leaf, segment", [
    (0.5, 10, False, False),  # equal to the threshold
    (0.75, 10, True, True),
    (0.75, 1, True, False),  # too few rows
    (math.nan, 10, False, False),
])
def test_leaf_and_segment_rules(score, rows, leaf, segment):
    tree = unbuilt(min_samples=2, mask=[True] * rows + [False] * (10 - rows))
    tree.score = score
    assert (tree.isleaf(), tree.is_valid_segment()) == (leaf, segment)


def test_a_threshold_of_zero_is_kept():
    assert unbuilt(threshold=0).threshold == 0


def test_a_score_feature_outside_the_frame_has_no_measure():
    tree = unbuilt(score_feature="nowhere")
    assert tree.score_measure is None and not hasattr(tree, "score_feature_idx")
    with pytest.raises(ValueError, match="nowhere"):
        unbuilt(ProxyIssueDecisionTree, score_feature="nowhere")


def test_issue_segments_by_feature():
    rng = np.random.default_rng(3)
    n = 400
    frame = pd.DataFrame({"city": rng.choice(["Oslo", "Rome"], n), "group": rng.choice(["p", "u"], n),
                          "age": rng.normal(size=n)})
    outcome = (rng.random(n) < np.where((frame["city"] == "Rome") & (frame["group"] == "u"), 0.1, 0.8)).astype(int)
    settings = dict(categorical=["city", "group"], continuous=["age"], protected="group", privileged="p",
                    unprivileged="u", positive_class=1, negative_class=0, min_samples=50, threshold=0.45)
    tree = SkewIssueDecisionTree(x=frame, y=outcome, **settings)
    by_feature = tree.get_issue_segments_by_feature()
    # The skew of a segment is the same whatever the feature: every column lists every segment.
    assert set(by_feature) == {"city", "group", "age"}
    assert all(names == list(tree.get_segments()) for names in by_feature.values())
    quiet = SkewIssueDecisionTree(x=frame, y=outcome, **dict(settings, threshold=2.0))
    assert dict(quiet.get_issue_segments_by_feature()) == {} and quiet.get_issue_segments_by_feature()["age"] == []


@pytest.mark.parametrize("tree_class", [ProxyIssueDecisionTree, CorrelationIssueDecisionTree])
def test_issue_segments_by_feature_score_text_columns_as_codes(tree_class):
    rng = np.random.default_rng(5)
    n = 60
    frame = pd.DataFrame({"age": rng.normal(size=n), "city": rng.choice(["Oslo", "Rome"], n),
                          "group": rng.choice(["p", "u"], n)})
    y = frame["group"].to_numpy() if tree_class is ProxyIssueDecisionTree else rng.integers(0, 2, n)
    tree = tree_class(x=frame, y=y, categorical=["city"], continuous=["age"], protected="group",
                      privileged="p", unprivileged="u", score_feature="age", threshold=-1.0)
    assert tree.score_measure is pointbiserial
    by_feature = tree.get_issue_segments_by_feature()
    assert by_feature["city"] == ["all"]
    city = pd.factorize(frame["city"])[0].astype(float)
    if tree_class is ProxyIssueDecisionTree:
        group = pd.factorize(frame["group"])[0].astype(float)
        assert by_feature["group"] == ["all"]
        assert tree.score_segment(1, tree.mask) == abs(pointbiserial(city, group).value)
    else:
        privileged = (frame["group"] == "p").to_numpy()
        expected = abs(pointbiserial(y[privileged], city[privileged]).value
                       - pointbiserial(y[~privileged], city[~privileged]).value)
        assert tree.score_segment(1, tree.mask) == expected


def test_correlation_children_keep_a_continuous_target():
    rng = np.random.default_rng(4)
    n = 300
    frame = pd.DataFrame({"age": rng.normal(size=n), "city": rng.choice(["Oslo", "Rome"], n),
                          "group": rng.choice(["p", "u"], n)})
    tree = CorrelationIssueDecisionTree(
        x=frame, y=rng.normal(size=n), score_feature="age", target_continuous=True, categorical=["city", "group"],
        continuous=["age"], protected="group", privileged="p", unprivileged="u", positive_class=1.0,
        negative_class=2.0, threshold=0.9, min_samples=20,
    )
    assert tree.children and all(child.score_measure is pearsons for child in tree.children)
