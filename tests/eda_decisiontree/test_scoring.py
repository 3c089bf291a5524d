import logging

import numpy as np
import pandas as pd
import pytest

from helpers.eda_trees import CountingMetric
from vorq.eda_decisiontree import VorqEDADecisionTree

X = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0, np.nan], "b": ["u", "u", "v", "v", "w", np.nan]})
Y = pd.Series([10, 20, 30, 40, 50, 60])


def tree(metric):
    return VorqEDADecisionTree(x=X, y=Y, continuous=["a"], categorical=["b"], build=False, distance_metric=metric)


def test_the_root_compares_all_rows_with_themselves():
    root = VorqEDADecisionTree(x=X, y=Y, continuous=["a"], categorical=["b"], build=False)
    assert (root.score, root.significance) == (0.0, 1.0)


def test_a_node_is_compared_with_all_rows():
    metric = CountingMetric()
    VorqEDADecisionTree(x=X, y=Y, mask=[True, False] * 3, build=False, distance_metric=metric)
    assert metric.calls == [([10, 20, 30, 40, 50, 60], [10, 30, 50])]


@pytest.mark.parametrize("value, method, left, right", [
    (2.0, "score_split_continuous", [10, 20], [30, 40, 50]),
    ("v", "score_split_categorical", [30, 40], [10, 20, 50, 60]),
])
def test_each_side_is_compared_with_all_rows(value, method, left, right):
    metric = CountingMetric()
    scorer = tree(metric)
    metric.calls.clear()
    getattr(scorer, method)(value, 0 if method.endswith("continuous") else 1)
    assert metric.calls == [(list(Y), left), (list(Y), right)]


@pytest.mark.parametrize("value, method", [(1.0, "score_split_continuous"), (4.0, "score_split_continuous"),
                                           ("w", "score_split_categorical"), (np.nan, "score_split_categorical")])
def test_sides_of_fewer_than_two_rows_score_zero_without_a_call(value, method):
    metric = CountingMetric()
    scorer = tree(metric)
    metric.calls.clear()
    assert getattr(scorer, method)(value, 0 if method.endswith("continuous") else 1) == 0.0
    assert metric.calls == []


@pytest.mark.parametrize("distances, expected", [((0.2, 0.7), 0.7), ((0.7, 0.2), 0.7), ((0.2, np.nan), np.nan),
                                                 ((np.nan, 0.3), 0.3)])
def test_the_split_score_is_the_larger_side_distance(distances, expected):
    answers = iter(distances)
    scorer = tree(lambda a, b: (0.0, 1.0))
    scorer.distance_metric = lambda a, b: (next(answers), 0.5)
    score = scorer.score_split_continuous(2.0, 0)
    assert score == expected or (np.isnan(expected) and np.isnan(score))


def test_significances_play_no_part_in_the_split_score():
    answers = iter([(0.4, 0.9), (0.1, 0.0), (0.4, 0.0), (0.1, 0.9)])
    scorer = tree(lambda a, b: (0.0, 1.0))
    scorer.distance_metric = lambda a, b: next(answers)
    assert scorer.score_split_continuous(2.0, 0) == scorer.score_split_continuous(2.0, 0) == 0.4


def test_a_threshold_split_records_its_side_counts_even_unscored(caplog):
    scorer = tree(lambda a, b: (0.0, 1.0))
    caplog.set_level(logging.DEBUG)
    scorer.score_split_continuous(1.0, 0)
    assert caplog.records[0].getMessage() == " <= 1.0 = 1 , > 1.0 = 4"
