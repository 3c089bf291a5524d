import numpy as np
import pandas as pd
import pytest

from helpers.eda_trees import CountingMetric, ScriptedTree
from vorq.eda_decisiontree._summary import SUMMARY_COLUMNS, consolidate_segments, is_mask_subset, summary_frame

Y = pd.Series(np.arange(8))


def masks(*rows):
    return [np.isin(np.arange(8), list(r)) for r in rows]


def summary(names, row_sets, distances=None):
    segment_masks = masks(*row_sets)
    distances = distances or [1.0 - i / 10 for i in range(len(names))]
    entries = {name: (mask, distance, 0.01) for name, mask, distance in zip(names, segment_masks, distances)}
    return summary_frame(entries), dict(zip(names, segment_masks))


def test_rows_by_decreasing_distance_ties_in_listing_order():
    frame, _ = summary(["a", "b", "c", "d"], [{0}, {1, 2}, {3}, {4, 5, 6}], [0.2, 0.5, 0.2, 0.9])
    assert list(frame.columns) == SUMMARY_COLUMNS
    assert frame["segment"].tolist() == ["d", "b", "a", "c"]
    assert frame["sample_size"].tolist() == [3, 2, 1, 1] and frame.index.tolist() == [0, 1, 2, 3]


@pytest.mark.parametrize("merge", [True, False])
def test_a_tree_without_segments_gives_an_empty_frame(frame, target, merge):
    tree = ScriptedTree(x=frame, y=target, build=False, distance_metric=lambda a, b: (0.0, 1.0))
    result = tree.get_demographic_summary(merge_subsegments=merge)
    assert list(result.columns) == SUMMARY_COLUMNS and len(result) == 0


def test_without_merging_no_distance_is_computed(scripted):
    metric = CountingMetric()
    tree = scripted({"": (1.0, "age", 41.5)}, distance_metric=metric)
    metric.calls.clear()
    assert len(tree.get_demographic_summary(merge_subsegments=False)) == 3 and metric.calls == []


@pytest.mark.parametrize("significance, removed", [(0.05, False), (0.0500001, True), (0.01, False)])
def test_a_contained_segment_goes_only_above_the_threshold(significance, removed):
    frame, segment_masks = summary(["outer", "inner"], [{0, 1, 2, 3}, {1, 2}])
    result = consolidate_segments(Y, segment_masks, frame, lambda a, b: (0.1, significance), 0.05)
    assert result["segment"].tolist() == (["outer"] if removed else ["outer", "inner"])


def test_pairs_are_an_ancestor_and_a_descendant_the_ancestor_first():
    frame, segment_masks = summary(["a", "b", "c"], [{0, 1, 2, 3}, {0, 1}, {5, 6}])
    metric = CountingMetric(lambda a, b: (0.1, 0.01))
    consolidate_segments(Y, segment_masks, frame, metric, 0.05)
    assert metric.calls == [([0, 1, 2, 3], [0, 1])]


@pytest.mark.parametrize("against_a, against_b, kept", [
    (0.5, 0.01, ["A", "B"]),      # C differs from B but not from A: one container suffices
    (0.01, 0.5, ["A", "B"]),
    (0.01, 0.01, ["A", "B", "C"]),
])
def test_a_chain_of_nested_segments(against_a, against_b, kept):
    frame, segment_masks = summary(["A", "B", "C"], [{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, {0, 1}])
    sizes = {6: "A", 4: "B", 2: "C"}

    def metric(container, contained):
        pair = sizes[len(container)] + sizes[len(contained)]
        return 0.1, {"AB": 0.01, "AC": against_a, "BC": against_b}[pair]

    result = consolidate_segments(Y, segment_masks, frame, metric, 0.05)
    assert result["segment"].tolist() == kept and result.index.tolist() == list(range(len(kept)))


def test_identical_masks_remove_each_other():
    frame, segment_masks = summary(["x", "y"], [{0, 1}, {0, 1}])
    assert len(consolidate_segments(Y, segment_masks, frame, lambda a, b: (0.0, 1.0), 0.05)) == 0


def test_pairs_are_compared_by_size_then_in_summary_order():
    # Two containers of equal size: their pairs come in summary order whatever the sort does.
    frame, segment_masks = summary(["p", "q", "p1", "q1"], [{0, 1, 2}, {4, 5, 6}, {0, 1}, {4, 5}])
    metric = CountingMetric(lambda a, b: (0.1, 0.01))
    consolidate_segments(Y, segment_masks, frame, metric, 0.05)
    assert [call[1] for call in metric.calls] == [[0, 1], [4, 5]]


def test_mask_containment():
    outer, inner, apart = masks({0, 1, 2}, {1}, {5})
    assert is_mask_subset(outer, inner) and not is_mask_subset(inner, outer) and not is_mask_subset(outer, apart)
