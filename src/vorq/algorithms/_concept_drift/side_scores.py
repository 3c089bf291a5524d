"""The side counts and scores of a node's candidates in the C++ core: a node's class counts and codes,
what the side counts of a feature's candidates are made from, those counts, and the split scores of
every candidate of a node in one pass.
"""
from __future__ import annotations

import itertools
import math
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from vorq import _core
from vorq._trees.tree_rules import divides_rows_at_once, side_scores_at_once
from vorq._kernel_inputs import INT64_MAX, INT64_MIN
from vorq.algorithms._concept_drift.class_drift_scores import (
    CategoricalSides,
    ClassCounts,
    ContinuousSides,
    FeatureSideScores,
)
from vorq.algorithms._concept_drift.columns import ColumnCodes
from vorq.algorithms._concept_drift.growth_plan import CountedCodes
from vorq.algorithms._node_codes import gather_codes

__all__ = [
    "FeatureSides",
    "NodeClasses",
    "SplitScoreArrays",
    "feature_sides",
    "listed_split_scores",
    "side_counts",
    "split_score_arrays",
]

# The inputs of one split feature's side counts.
FeatureSides = Union[ContinuousSides, CategoricalSides]

# The split scores of a node's candidates in one array, whether each has one, and where each feature's
# candidates start and end in them.
SplitScoreArrays = Tuple[np.ndarray, np.ndarray, List[int]]


class NodeClasses:
    """A node's base and comparison rows, the node's class counts in each sample (`base_whole`,
    `comparison_whole`), and its rows' (target, feature) class codes (`base`, `comparison`), the counts
    and the codes each counted or picked out when first read: most nodes are leaves, scored by the
    split that made them, and a node searched at once in the core is counted there."""

    def __init__(self, x_rows: np.ndarray, y_rows: np.ndarray, counted: CountedCodes):
        self.x_rows = x_rows
        self.y_rows = y_rows
        self._counted = counted
        self._wholes: Optional[Tuple[ClassCounts, ClassCounts]] = None
        self._codes: Optional[Tuple[Tuple[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]] = None

    @property
    def base_whole(self) -> ClassCounts:
        return self._counted_wholes()[0]

    @property
    def comparison_whole(self) -> ClassCounts:
        return self._counted_wholes()[1]

    def _counted_wholes(self) -> Tuple[ClassCounts, ClassCounts]:
        if self._wholes is None:
            counted = self._counted
            wholes = []
            for cells, rows in ((counted.base[2], self.x_rows), (counted.comparison[2], self.y_rows)):
                _, whole, missing = gather_codes((), cells, rows, counted.shape[0] * counted.shape[1])
                wholes.append((whole.reshape(1, *counted.shape), np.array([len(rows) - missing])))
            self._wholes = (wholes[0], wholes[1])
        return self._wholes

    @property
    def base(self) -> Tuple[np.ndarray, np.ndarray]:
        return self._picked()[0]

    @property
    def comparison(self) -> Tuple[np.ndarray, np.ndarray]:
        return self._picked()[1]

    def _picked(self) -> Tuple[Tuple[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]:
        if self._codes is None:
            counted, n_cells = self._counted, self._counted.shape[0] * self._counted.shape[1]
            (base_target, base_feature), _, _ = gather_codes(counted.base[:2], counted.base[2], self.x_rows, n_cells)
            (comparison_target, comparison_feature), _, _ = gather_codes(
                counted.comparison[:2], counted.comparison[2], self.y_rows, n_cells)
            self._codes = ((base_target, base_feature), (comparison_target, comparison_feature))
        return self._codes


def feature_sides(columns: ColumnCodes, classes: NodeClasses, feature: Any, candidates: list,
                  categorical: bool) -> Optional[FeatureSides]:
    """What the side counts of every candidate of the feature are made from, or None when the
    feature's values are not of a kind the core counts."""
    x_rows, y_rows = classes.x_rows, classes.y_rows
    if categorical:
        base_positions, comparison_positions = columns.candidate_positions(feature, candidates, x_rows, y_rows)
        return CategoricalSides(base_positions, comparison_positions, len(candidates))
    thresholds = np.asarray(candidates, dtype=np.float64)
    base_values = columns.numbers_at(feature, x_rows, comparison=False)
    comparison_values = columns.numbers_at(feature, y_rows, comparison=True)
    if base_values is None or comparison_values is None:
        # Integers beyond float64's exact range are compared by rank: a row lies left of a
        # threshold exactly when its rank is at most that of the largest value at or below it.
        ranked = columns.ranked_numbers(feature)
        if ranked is None or ranked.values.dtype.kind not in "iu":
            return None
        return ContinuousSides(ranked.base_codes[x_rows].astype(np.float64),
                               ranked.comparison_codes[y_rows].astype(np.float64),
                               _rank_thresholds(ranked.values, candidates))
    return ContinuousSides(base_values, comparison_values, thresholds)


def split_score_arrays(scored: List[FeatureSideScores], node_rows: int, min_samples: Any,
                       maximize: bool) -> SplitScoreArrays:
    """`_split_score` of every candidate of every feature, in one pass over them all (most nodes
    have few candidates a feature, too few to pay for a pass each): the scores, whether each has
    one, and where each feature's candidates start and end."""
    bounds = list(itertools.accumulate((len(feature.base_left_rows) for feature in scored), initial=0))
    if not scored:
        return np.empty(0), np.empty(0, dtype=bool), bounds
    scores = np.concatenate([feature.scores for feature in scored], axis=1)
    measured = np.concatenate([feature.measured for feature in scored], axis=1)
    num_lhs = np.concatenate([feature.base_left_rows for feature in scored])
    num_rhs = node_rows - num_lhs
    values, present = side_scores_at_once(scores[0], scores[1], measured[0], measured[1], num_lhs, num_rhs,
                                          min_samples, maximize)
    present &= divides_rows_at_once(num_lhs, num_rhs)
    return values, present, bounds


def listed_split_scores(arrays: SplitScoreArrays) -> List[List[Any]]:
    """The split scores of each feature as a list, None where a candidate has none."""
    values, present, bounds = arrays
    chosen = [value if held else None for value, held in zip(values.tolist(), present.tolist())]
    return [chosen[start:end] for start, end in zip(bounds, bounds[1:])]


# A node's (target, feature) class codes of one sample.
SampleCodes = Tuple[np.ndarray, np.ndarray]


def side_counts(base: SampleCodes, comparison: SampleCodes, sides: FeatureSides,
                shape: Tuple[int, int]) -> Tuple[ClassCounts, ClassCounts]:
    """Per sample, the (target, feature) class counts of the rows on the left of every candidate of a
    feature and the rows there, counted in the core: a row is left of a threshold when its value is at
    or below it, of a category when it is that category's."""
    n_target, n_feature = shape
    counted = []
    for (target, feature), first in ((base, sides[0]), (comparison, sides[1])):
        if isinstance(sides, CategoricalSides):
            counted.append(_core.category_side_counts(first, target, feature, sides.candidates, n_target, n_feature))
        else:
            counted.append(_core.threshold_side_counts(first, target, feature, sides.thresholds, n_target,
                                                       n_feature))
    return counted[0], counted[1]


def _side_counts_reference(base: SampleCodes, comparison: SampleCodes, sides: FeatureSides,
                           shape: Tuple[int, int]) -> Tuple[ClassCounts, ClassCounts]:
    n_target, n_feature = shape
    counted = []
    for (target, feature), first in ((base, sides[0]), (comparison, sides[1])):
        if isinstance(sides, CategoricalSides):
            lefts = [first == candidate for candidate in range(sides.candidates)]
        else:
            lefts = [first <= threshold for threshold in sides.thresholds]
        counts = np.zeros((len(lefts), n_target, n_feature), dtype=np.int64)
        for position, left in enumerate(lefts):
            present = left & (target >= 0) & (feature >= 0)
            np.add.at(counts[position], (target[present], feature[present]), 1)
        counted.append((counts, np.array([int(left.sum()) for left in lefts], dtype=np.int64)))
    return counted[0], counted[1]


def _rank_thresholds(values: np.ndarray, candidates: list) -> np.ndarray:
    """Each threshold of integers as the rank, among the ascending int64 `values`, of the largest
    value at or below it (-1 for none), compared exactly: an integer lies at or below a threshold
    exactly when it lies at or below the threshold's floor."""
    ranks = []
    for candidate in candidates:
        if isinstance(candidate, float) and math.isinf(candidate):
            ranks.append(len(values) - 1 if candidate > 0 else -1)
            continue
        bound = math.floor(candidate)
        if bound < INT64_MIN or bound > INT64_MAX:
            ranks.append(-1 if bound < INT64_MIN else len(values) - 1)
            continue
        ranks.append(int(np.searchsorted(values, np.int64(bound), side="right")) - 1)
    return np.asarray(ranks, dtype=np.float64)
