import numpy as np
import pandas as pd
import pytest

from helpers.eda_trees import FixedScoreTree
from vorq.eda_decisiontree import BaseEDADecisionTree, VorqBaseEDADecisionTree


def node(frame, target, score=(0.5, 0.01), **arguments):
    tree_class = type("Fixed", (FixedScoreTree,), {"SCORE": score})
    return tree_class(frame, target, **arguments)


def test_the_default_mask_selects_every_row(frame, target):
    root = node(frame, target)
    assert root.number_of_samples == len(frame) and root.x_mask.equals(frame)
    assert root.mask.dtype == bool and root.mask.all()
    assert (root.depth, root.min_samples, root.max_depth, root.segment_name) == (0, 2, -1, "")


def test_a_mask_without_rows_is_still_scored(frame, target):
    empty = node(frame, target, mask=[False] * len(frame))
    assert empty.number_of_samples == 0 and list(empty.x_mask.columns) == ["age", "region"]
    assert (empty.score, empty.significance) == (0.5, 0.01)
    assert empty.stop_split()


@pytest.mark.parametrize("mask", [np.arange(8) % 2 == 0, pd.Series(np.arange(8) % 2 == 0), [True, False] * 4])
def test_masks_of_any_sequence_kind(frame, target, mask):
    assert node(frame, target, mask=mask).x_mask.index.tolist() == [0, 2, 4, 6]


def test_an_unbuilt_node_is_a_scored_leaf_that_logs_nothing(frame, target, debug_records):
    leaf = node(frame, target, build=False)
    assert leaf.isleaf() and leaf.children == []
    assert (leaf.split_column, leaf.split_item) == (None, None)
    assert debug_records() == []


@pytest.mark.parametrize("name, expected", [
    ("", "Expanding root with 8 samples and score = 0.5"),
    ("`age` <= 41.5", "Expanding node for `age` <= 41.5 with 8 samples and score = 0.5"),
])
def test_the_record_of_a_node_that_grows(frame, target, debug_records, name, expected):
    node(frame, target, depth=3, segment_name=name)
    assert debug_records()[0] == expected


@pytest.mark.parametrize("arguments, score, stops", [
    ({"min_samples": 8}, 0.5, False),
    ({"min_samples": 9}, 0.5, True),
    ({"min_samples": 0, "mask": [False] * 8}, 0.5, False),
    ({"max_depth": 3, "depth": 2}, 0.5, False),
    ({"max_depth": 3, "depth": 3}, 0.5, True),
    ({"max_depth": 0, "depth": 50}, 0.5, False),
    ({"max_depth": -1, "depth": 50}, 0.5, False),
    ({"max_depth": 1, "depth": 0}, 0.5, False),
    ({"max_depth": 1, "depth": 1}, 0.5, True),
    ({}, np.inf, True),
    ({}, -np.inf, False),
    ({}, np.nan, False),
])
def test_the_stop_rule(frame, target, arguments, score, stops):
    assert bool(node(frame, target, score=(score, 0.01), build=False, **arguments).stop_split()) is stops


@pytest.mark.parametrize("score, error", [((1, 2, 3), "too many values to unpack"), ((1,), "not enough values")])
def test_a_score_must_be_a_pair(frame, target, score, error):
    with pytest.raises(ValueError, match=error):
        node(frame, target, score=score)


def test_a_mask_of_another_length_fails_in_the_row_selection(frame, target):
    with pytest.raises(IndexError):
        node(frame, target, mask=[True, False])


@pytest.mark.parametrize("abstract", [BaseEDADecisionTree, VorqBaseEDADecisionTree])
def test_the_abstract_trees_cannot_be_made(frame, target, abstract):
    with pytest.raises(TypeError):
        abstract(frame, target)
