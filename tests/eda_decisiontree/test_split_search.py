import logging

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp

from vorq.eda_decisiontree import VorqEDADecisionTree


def unbuilt(x, y=None, **config):
    y = pd.Series(np.arange(len(x)) % 2) if y is None else y
    config.setdefault("distance_metric", lambda a, b: (0.0, 1.0))
    return VorqEDADecisionTree(x=x, y=y, build=False, **config)


def test_the_configuration_is_completed_and_handed_on():
    x = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": ["u", "v", "u", "v"]})
    tree = VorqEDADecisionTree(x=x, y=pd.Series([0, 1, 0, 1]), build=False, continuous=["a"], extra="kept")
    assert tree.distance_metric is ks_2samp and tree.threshold == 0.05
    assert tree.categorical == ["b"] and tree.config["categorical"] is tree.categorical
    assert tree.config["cat_sets"] == {"b": {"u", "v"}} and tree.config["extra"] == "kept"
    other = unbuilt(x, categorical=["b"])
    assert other.continuous == ["a"]


def test_kinds_are_guessed_when_neither_list_names_a_column():
    x = pd.DataFrame({"a": np.arange(2000, dtype=float), "b": ["u", "v"] * 1000})
    tree = unbuilt(x, categorical=["", ""])
    assert list(tree.categorical) == ["b"] and list(tree.continuous) == ["a"]


def test_given_category_sets_are_kept():
    sets = {"b": {"w"}}
    tree = unbuilt(pd.DataFrame({"b": ["u", "v"]}), categorical=["b"], cat_sets=sets)
    assert tree.config["cat_sets"] is sets


@pytest.mark.parametrize("significance, rows, min_samples, valid", [
    (0.05, 10, 2, False), (0.0499, 2, 2, True), (0.0499, 1, 2, False), (np.nan, 10, 2, False)])
def test_valid_segments(significance, rows, min_samples, valid):
    x = pd.DataFrame({"a": np.arange(rows, dtype=float)})
    tree = unbuilt(x, continuous=["a"], min_samples=min_samples, distance_metric=lambda a, b: (0.1, significance))
    assert tree.is_valid_segment() is valid


def candidates_of(values, min_samples, caplog):
    caplog.set_level(logging.DEBUG)
    tree = unbuilt(pd.DataFrame({"a": values}), continuous=["a"], min_samples=min_samples)
    caplog.clear()
    tree.find_best_split()
    for record in caplog.records:
        if record.getMessage().startswith("a split values =  "):
            return eval(record.getMessage()[len("a split values =  "):], {"nan": np.nan})
    return None


@pytest.mark.parametrize("rows, min_samples, count", [(100, 5, 19), (1000, 1, 99), (40, 1, 39), (99, 1, 97)])
def test_quantile_candidates(caplog, rows, min_samples, count):
    values = np.arange(rows, dtype=float)
    found = candidates_of(values, min_samples, caplog)
    assert len(found) == count and found == sorted(found)


@pytest.mark.parametrize("values, min_samples, expected", [
    (np.arange(100, dtype=float) % 7, 34, list(range(7))),
    (np.arange(100, dtype=float) % 7, 60, list(range(7))),
    (np.array([5.0] * 99 + [9.0]), 10, [5.0, 9.0]),
])
def test_every_distinct_value_when_the_quantiles_do_not_differ(caplog, values, min_samples, expected):
    assert candidates_of(values, min_samples, caplog) == expected


def test_a_missing_value_makes_every_distinct_value_a_candidate_missing_last(caplog):
    found = candidates_of(np.array([3.0, np.nan, 1.0, 2.0] * 30), 1, caplog)
    assert found[:3] == [1.0, 2.0, 3.0] and np.isnan(found[3]) and len(found) == 4


def test_the_best_split_ties_go_to_the_earlier_column_and_candidate():
    x = pd.DataFrame({"one": ["p", "q", "p", "q"], "two": ["r", "s", "r", "s"]})
    tree = unbuilt(x, categorical=["one", "two"], min_samples=1, distance_metric=lambda a, b: (0.3, 0.5))
    assert tree.find_best_split() == (0.3, 0, "p")


def test_no_candidate_accepted():
    x = pd.DataFrame({"same": ["p"] * 6, "other": ["p", "q"] * 3})
    assert unbuilt(x, categorical=["same"], continuous=["none"]).find_best_split() == (-np.inf, None, None)
    nan_scores = unbuilt(x, categorical=["other"], distance_metric=lambda a, b: (np.nan, 0.5))
    assert nan_scores.find_best_split() == (-np.inf, None, None)


def test_a_column_of_both_kinds_is_split_by_equality():
    x = pd.DataFrame({"a": [1.0, 2.0, 1.0, 2.0, 3.0, 3.0]})
    tree = unbuilt(x, categorical=["a"], continuous=["a"], distance_metric=lambda a, b: (len(b) / 10, 0.5))
    assert tree.find_best_split() == (0.4, 0, 1.0)


def test_a_split_with_an_empty_side_is_never_taken():
    # One number and missing values: the only threshold puts every number at or below it and no row
    # above (missing values are on neither side); equality with a missing value selects no row.
    x = pd.DataFrame({"a": [1.0, np.nan, 1.0, np.nan], "b": [np.nan, "u", np.nan, "u"]})
    y = pd.Series([0.0, 1.0, 0.5, 2.0])
    only_threshold = VorqEDADecisionTree(x=x[["a"]], y=y, continuous=["a"], min_samples=1)
    assert only_threshold.isleaf() and only_threshold.find_best_split() == (-np.inf, None, None)
    equality = VorqEDADecisionTree(x=x, y=y, continuous=[""], categorical=["b"], min_samples=1)
    assert equality.split_item == "u" and [child.number_of_samples for child in equality.children] == [2, 2]
