"""For the Hellinger test of a target of classes and the Kolmogorov-Smirnov test of a target of numbers
the tree searches all split columns of a node in one call of the core, and for the Hellinger test it
finds nested segments by ancestry; these stand for the search candidate by candidate and for
comparing masks, and must grow the same trees, list the same summary and draw the same numbers."""
import logging

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp

from helpers.eda_trees import CountingMetric, ScriptedTree
from vorq.eda_decisiontree import VorqEDADecisionTree
from vorq.eda_decisiontree._split_scores import (
    HELLINGER,
    KOLMOGOROV_SMIRNOV,
    SplitColumn,
    _node_split_scores_reference,
    node_split_scores,
)
from vorq.eda_decisiontree._summary import consolidate_segments, segment_nesting, summary_frame
from vorq._sample_distances import hellinger_distance


def awkward_features(rows, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "region": pd.Series(rng.choice(["north", "south", "east", None], rows), dtype=object),
        "plan": rng.integers(0, 3, rows),
        "kind": pd.Categorical(rng.choice(["a", "b"], rows)),
        "flag": rng.random(rows) < 0.4,
        "age": np.where(rng.random(rows) < 0.1, np.nan, rng.integers(18, 80, rows).astype(float)),
        "id": rng.choice(np.array([2**60, 2**60 + 7, 2**60 + 9], dtype=np.int64), rows),
        "weight": rng.normal(70, 9, rows).astype(np.float32),
    })


def target(x, seed):
    rng = np.random.default_rng(seed + 1)
    lift = 0.4 * (x["region"] == "north") + 0.2 * x["flag"]
    return pd.Series(np.where(rng.random(len(x)) < 0.2 + lift, "yes", "no"))


def numeric_target(x, seed):
    """Numbers with ties, as the Kolmogorov-Smirnov test compares them."""
    rng = np.random.default_rng(seed + 2)
    return pd.Series(np.round(rng.normal(size=len(x)) + (x["region"] == "north"), 1))


def grow(x, y, seed, min_samples, tree_class=VorqEDADecisionTree, metric=hellinger_distance):
    np.random.seed(seed)
    tree = tree_class(x=x, y=y, categorical=["region", "plan", "kind", "flag"], continuous=["age", "id", "weight"],
                      distance_metric=metric, min_samples=min_samples)
    return tree, tree.get_demographic_summary(), np.random.get_state()


def nodes(tree):
    return [(node.segment_name, node.score, node.significance, node.split_column, repr(node.split_item),
             type(node.split_item), node.rows.tolist()) for node in tree.pre_order()]


@pytest.mark.parametrize("rows, seed, min_samples, metric, make_target", [
    (240, 0, 12, hellinger_distance, target),
    (160, 1, 1, hellinger_distance, target),
    (240, 0, 12, ks_2samp, numeric_target),
    (100, 1, 1, ks_2samp, numeric_target),
], ids=["hellinger-12", "hellinger-1", "ks-12", "ks-1"])
def test_one_call_per_node_grows_the_tree_of_the_search_candidate_by_candidate(caplog, rows, seed, min_samples, metric,
                                                                               make_target):
    x = awkward_features(rows, seed)
    y = make_target(x, seed)
    fused, fused_summary, fused_state = grow(x, y, seed, min_samples, metric=metric)
    # Debug records are written candidate by candidate, so asking for them takes the plain search.
    caplog.set_level(logging.DEBUG)
    plain, plain_summary, plain_state = grow(x, y, seed, min_samples, metric=metric)
    assert any(record.getMessage().startswith("Split Score") for record in caplog.records)
    assert nodes(fused) == nodes(plain) and len(nodes(fused)) > 20
    pd.testing.assert_frame_equal(fused_summary.drop(columns="segment_mask"), plain_summary.drop(columns="segment_mask"))
    assert np.array_equal(fused_state[1], plain_state[1]) and fused_state[2:] == plain_state[2:]


class ListsItsOwnSegments(VorqEDADecisionTree):
    """The same listing through an own `get_segments`: the summary compares masks and calls the metric."""

    def get_segments(self, simplify=True):
        return super().get_segments(simplify)


@pytest.mark.parametrize("rows, seed", [(400, 2), (250, 3)])
def test_ancestry_and_counted_pairs_consolidate_as_masks_and_the_metric_do(rows, seed):
    x = awkward_features(rows, seed)[["region", "plan", "age"]]
    y = target(x.assign(flag=False), seed)
    np.random.seed(seed)
    tree = VorqEDADecisionTree(x=x, y=y, categorical=["region", "plan"], continuous=["age"],
                               distance_metric=hellinger_distance, min_samples=5, threshold=0.2)
    results = []
    for tree_class in (VorqEDADecisionTree, ListsItsOwnSegments):
        tree.__class__ = tree_class
        np.random.seed(seed)
        summary = tree.get_demographic_summary()
        results.append((summary, np.random.get_state()))
    (ancestry, ancestry_state), (masks, masks_state) = results
    assert len(tree.get_segments()) > len(ancestry) > 1
    pd.testing.assert_frame_equal(ancestry.drop(columns="segment_mask"), masks.drop(columns="segment_mask"))
    assert all(np.array_equal(a, b) for a, b in zip(ancestry["segment_mask"], masks["segment_mask"]))
    assert np.array_equal(ancestry_state[1], masks_state[1]) and ancestry_state[2:] == masks_state[2:]


def test_nested_segments_include_splits_that_move_no_row_and_segments_without_rows(frame, target):
    class Tree(ScriptedTree):
        # The root's split keeps every row on one side and none on the other.
        SPLITS = {"": (1.0, "age", 100.0), "`age` <= 100.0": (1.0, "region", "north")}

    root = Tree(x=frame, y=target, min_samples=0, categorical=["region"], continuous=["age"],
                distance_metric=CountingMetric())
    nodes = root.segment_nodes()
    entries = {name: (node.mask, node.score, node.significance) for name, node in nodes.items()}
    summary = summary_frame(entries)
    masks = {name: entry[0] for name, entry in entries.items()}
    by_masks, by_ancestry = CountingMetric(lambda a, b: (0.1, 0.01)), CountingMetric(lambda a, b: (0.1, 0.01))
    consolidate_segments(target, masks, summary, by_masks, 0.05)
    consolidate_segments(target, masks, summary, by_ancestry, 0.05, segment_nesting(root, nodes))
    assert by_ancestry.calls == by_masks.calls and len(by_masks.calls) > 5


def split_cases():
    rng = np.random.default_rng(4)
    n = 500
    categorical = np.where(rng.random(n) < 0.1, -1, rng.integers(0, 4, n))
    sparse = rng.integers(0, 50000, n)
    values = np.where(rng.random(n) < 0.1, np.nan, np.round(rng.normal(size=n), 1))
    return {
        "categories with missing": SplitColumn(categorical, 4, None),
        "codes far more than rows": SplitColumn(sparse, 50000, None),
        "one category": SplitColumn(np.zeros(n, dtype=np.int64), 1, None),
        "one category and missing": SplitColumn(np.where(np.arange(n) % 7 == 0, -1, 0), 1, None),
        "values with missing": SplitColumn(None, 0, values),
        "values without missing": SplitColumn(None, 0, np.round(rng.normal(size=n), 1)),
        "two values": SplitColumn(None, 0, np.array([0.0, 1.0] * (n // 2))),
        "one value": SplitColumn(None, 0, np.full(n, 2.0)),
    }


def targets(n):
    """Per distance, the target as the core takes it: three classes, or the ranks of numbers with
    sixty distinct values, of which a small node holds only some."""
    rng = np.random.default_rng(5)
    return {HELLINGER: (rng.integers(0, 3, n), 3), KOLMOGOROV_SMIRNOV: (rng.integers(0, 60, n), 60)}


@pytest.mark.parametrize("distance", [HELLINGER, KOLMOGOROV_SMIRNOV])
@pytest.mark.parametrize("name", list(split_cases()))
@pytest.mark.parametrize("share, min_side_rows, levels", [
    (1.0, 2, [0.1, 0.3, 0.5, 0.7, 0.9]), (0.3, 2, []), (0.02, 2, [0.25, 0.5, 0.75]), (0.3, 40, [0.5]),
])
def test_split_scores_of_the_core_are_the_plain_ones(distance, name, share, min_side_rows, levels):
    columns = split_cases()
    target_codes, n_classes = targets(500)[distance]
    rows = np.flatnonzero(np.random.default_rng(9).random(len(target_codes)) < share)
    counts = np.bincount(target_codes, minlength=n_classes)
    ladder = np.array(levels, dtype=np.float64)
    got = node_split_scores(target_codes, n_classes, counts, rows, [columns[name]], ladder, min_side_rows, distance)
    expected = _node_split_scores_reference(target_codes, n_classes, counts, rows, [columns[name]], ladder,
                                            min_side_rows, distance)
    for kernel, plain in zip(got, expected):
        assert kernel.tolist() == plain.tolist()
