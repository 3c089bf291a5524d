"""The proxy issue tree: the measure it chooses, its node and split scores, and a feature found
standing in for the protected attribute."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

from vorq.decisiontree import ProxyIssueDecisionTree
from vorq.measures import Measure, cramersv, pearsons, pointbiserial, rankbiserial


def proxy_tree(frame, y, **config):
    settings = dict(categorical=["city", "group"], continuous=["hours", "age"], protected="group",
                    score_feature="hours", threshold=0.5, min_samples=2)
    settings.update(config)
    return ProxyIssueDecisionTree(x=frame, y=np.asarray(y), **settings)


def test_finds_the_segment_where_a_feature_stands_in_for_the_protected_attribute():
    rng = np.random.default_rng(11)
    n = 3000
    city = rng.choice(["Oslo", "Rome", "Lima"], n)
    group = rng.choice(["female", "male"], n)
    # In Rome the working hours tell the groups apart; elsewhere they say nothing about them.
    hours = np.where((city == "Rome") & (group == "male"), 45.0, 35.0) + rng.normal(0.0, 2.0, n)
    hours = np.where(city == "Rome", hours, rng.normal(40.0, 5.0, n))
    frame = pd.DataFrame({"hours": hours, "age": rng.integers(20, 70, n).astype(float), "city": city,
                          "group": group})
    tree = proxy_tree(frame, group, min_samples=300, max_depth=3)
    assert tree.score_measure is pointbiserial and tree.score < 0.5
    segments = tree.get_segments()
    assert list(segments) == ['`city` == "Rome"']
    assert segments['`city` == "Rome"'].tolist() == (city == "Rome").tolist()


def frame_of(n=12):
    rng = np.random.default_rng(0)
    return pd.DataFrame({"hours": rng.normal(40.0, 5.0, n), "age": np.arange(float(n)),
                         "city": ["Oslo", "Rome", "Lima"] * (n // 3), "group": ["a", "b"] * (n // 2),
                         "other": np.arange(float(n))})


@pytest.mark.parametrize("score_feature, y, measure", [
    ("hours", ["a", "b"] * 6, pointbiserial),
    ("hours", ["a", "b", "c"] * 4, rankbiserial),
    ("city", np.arange(12.0), cramersv),
    ("other", [0, 1] * 6, pearsons),
])
def test_measure_choice(score_feature, y, measure):
    assert proxy_tree(frame_of(), y, score_feature=score_feature, build=False).score_measure is measure


def test_the_choice_counts_values_over_all_rows():
    tree = proxy_tree(frame_of(), ["a", "b"] * 6, build=False, mask=[True, False] * 6)
    assert set(tree.y_mask) == {"a"} and tree.score_measure is pointbiserial


def recording_measure(calls):
    def measure(first, second):
        calls.append((list(first), list(second)))
        return Measure("measure", 0.25)

    return measure


@pytest.mark.parametrize("score_feature, kind", [("city", "cat_cat_measure"), ("hours", "binary_cont_measure")])
def test_argument_order(score_feature, kind):
    calls = []
    frame = frame_of()
    y = ["a", "b"] * 6
    tree = proxy_tree(frame, y, score_feature=score_feature, build=False, **{kind: recording_measure(calls)})
    assert tree.score == 0.25
    column = list(frame[score_feature])
    first, second = calls[0]
    if score_feature == "city":
        assert (first, second) == (column, y)
    else:
        assert second == column and first == [0.0, 1.0] * 6  # two texts as the codes 0 and 1


def test_text_groups_score_as_their_codes():
    frame = frame_of(30)
    frame["hours"] = np.random.default_rng(2).normal(size=30)
    texts = proxy_tree(frame, np.where(frame["hours"] > 0, "male", "female"), threshold=2.0)
    codes = proxy_tree(frame, (frame["hours"] > 0).astype(float), threshold=2.0)
    assert texts.score == codes.score


def test_categorical_parts_need_more_than_min_samples_rows():
    frame = pd.DataFrame({"hours": np.arange(10.0), "city": ["Oslo"] * 4 + ["Rome"] * 6,
                          "group": ["a", "b"] * 5})
    y = ["a", "b", "b", "a", "a", "a", "b", "b", "a", "b"]
    rome = proxy_tree(frame, y, build=False, min_samples=4)
    # Only Rome's 6 rows are more than 4; its groups a, a, b, b, a, b as the codes 0 and 1.
    expected = abs(pointbiserial(np.array([0.0, 0.0, 1.0, 1.0, 0.0, 1.0]), np.arange(4.0, 10.0)).value)
    assert rome.score_split_categorical(1) == expected
    assert proxy_tree(frame, y, build=False, min_samples=6).score_split_categorical(1) == 0.0


def test_a_threshold_with_a_lone_row_on_a_side_scores_zero(debug_records):
    tree = proxy_tree(frame_of(), ["a", "b"] * 6, build=False, min_samples=0)
    top = frame_of()["age"].max()
    assert tree.score_split_continuous(0.0, 1) == 0.0
    assert tree.score_split_continuous(top, 1) == 0.0  # nothing above the largest value
    assert debug_records[-2:] == ["LHS Split count = 1, RHS Split count = 11", "LHS Split count = 12, RHS Split count = 0"]
    assert tree.score_split_continuous(float("nan"), 1) == 0.0
    assert debug_records[-1] == "LHS Split count = 0, RHS Split count = 0"


def test_segment_scores_use_all_rows():
    frame = frame_of(30)
    tree = proxy_tree(frame, ["a", "b"] * 15, threshold=2.0, min_samples=4)
    segment = np.arange(30) < 20
    assert all(node.score_segment(0, segment) == tree.score_segment(0, segment) for node in tree.children)
