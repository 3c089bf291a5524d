"""The correlation-difference issue tree: its measure, the difference between the groups, and the
scores of its candidate splits."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest

from vorq.decisiontree import CorrelationIssueDecisionTree
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial


def correlation_tree(frame, y, **config):
    settings = dict(categorical=["city", "group"], continuous=["income"], protected="group", privileged="p",
                    unprivileged="u", positive_class=1, negative_class=0, score_feature="income", threshold=0.5,
                    min_samples=2)
    settings.update(config)
    return CorrelationIssueDecisionTree(x=frame, y=np.asarray(y), **settings)


def frame_of(n=12, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"income": rng.normal(50.0, 10.0, n), "city": ["Oslo", "Rome", "Lima"] * (n // 3),
                         "group": ["p", "u", "x"] * (n // 3), "other": rng.normal(size=n)})


@pytest.mark.parametrize("score_feature, y, target_continuous, measure", [
    ("income", [0, 1] * 6, False, pointbiserial),
    ("income", [0, 1, 2] * 4, False, rankbiserial),
    ("city", np.arange(12.0), False, cramersv),
    ("income", np.arange(12.0), True, pearsons),
    ("city", np.arange(12.0), True, rankbiserial),
    ("other", [0, 1] * 6, False, pointbiserial),
])
def test_measure_choice(score_feature, y, target_continuous, measure):
    tree = correlation_tree(frame_of(), y, score_feature=score_feature, target_continuous=target_continuous,
                            build=False)
    assert tree.score_measure is measure


def test_node_score_is_the_difference_between_the_groups():
    frame = frame_of(30, seed=1)
    y = np.random.default_rng(1).integers(0, 2, 30)
    tree = correlation_tree(frame, y, build=False)
    privileged, unprivileged = (frame["group"] == "p").to_numpy(), (frame["group"] == "u").to_numpy()
    income = frame["income"].to_numpy()
    expected = abs(pointbiserial(y[privileged], income[privileged]).value
                   - pointbiserial(y[unprivileged], income[unprivileged]).value)
    assert tree.score == expected
    # Rows of neither group ("x") take no part; the two masks may be swapped.
    assert tree.corr_diff_abs(unprivileged, privileged) == expected


def test_a_group_of_fewer_than_two_rows_scores_nan():
    frame = frame_of()
    frame["group"] = ["p"] * 11 + ["u"]
    assert math.isnan(correlation_tree(frame, [0, 1] * 6, build=False).score)


def test_categorical_values_need_min_samples_rows():
    frame = pd.DataFrame({"income": np.arange(20.0), "city": ["Oslo"] * 8 + ["Rome"] * 12,
                          "group": ["p", "u"] * 10})
    y = np.array([0, 1, 1, 0] * 5)
    tree = correlation_tree(frame, y, build=False, min_samples=12)
    rome = (frame["city"] == "Rome").to_numpy()
    assert tree.score_split_categorical(1) == tree.corr_diff_abs(rome & tree.group_masks()[0],
                                                                 rome & tree.group_masks()[1])
    assert correlation_tree(frame, y, build=False, min_samples=13).score_split_categorical(1) == 0.0


def test_threshold_sides():
    frame = pd.DataFrame({"income": np.arange(20.0), "age": np.arange(20.0),
                          "city": ["Oslo"] * 20, "group": ["p", "u"] * 10})
    y = np.array([0, 1, 1, 0, 1] * 4)
    tree = correlation_tree(frame, y, build=False, min_samples=8, continuous=["income", "age"])
    assert tree.score_split_continuous(0.0, 1) == 0.0  # a lone row on the left, whatever min_samples
    low = np.arange(20) <= 5.0
    # Sides of 6 and 14 rows: only the right one has min_samples rows.
    expected = tree._side_difference(~low)
    assert tree.score_split_continuous(5.0, 1) == expected
    assert tree.score_split_continuous(19.0, 1) == 0.0
