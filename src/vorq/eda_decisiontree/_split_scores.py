"""The best split of every split column of an exploratory tree's node in one call of the C++ core,
with its plain NumPy reference; sides are compared with all rows by the Hellinger distance of a
target of classes or by the Kolmogorov-Smirnov statistic of a target of numbers.

A candidate split scores the larger of its two sides' distances from all rows (0.0 when a side has
fewer than `min_side_rows` rows; a candidate that does not divide the node's rows is no split), and a column's
best is its first candidate of the highest score, as the node's candidate-by-candidate search finds
it. A categorical column comes as codes over all rows (-1: missing, which equals no category and so
lies on the unequal side), tried at each category in order of first appearance in the node; a
continuous one as float64 values over all rows (NaN: missing, on neither side), tried at the node's
thresholds (`node_thresholds`).
"""
from __future__ import annotations

from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from vorq import _core
from vorq._sample_distances import hellinger_of_counts
from vorq._sorted_two_sample import _ks_2samp_statistic_reference
from vorq._trees.tree_rules import MISSING_ON_NEITHER, divides_rows, holds_rows_a_side

__all__ = ["HELLINGER", "KOLMOGOROV_SMIRNOV", "KernelColumns", "SplitColumn", "kernel_columns", "node_split_scores",
           "node_thresholds"]

# The side distances: of class counts (target: classes), or of ranks (target: the ranks of its values).
HELLINGER = "hellinger"
KOLMOGOROV_SMIRNOV = "ks"


class SplitColumn(NamedTuple):
    codes: Optional[np.ndarray]  # categorical: int64 codes over all rows
    n_codes: int
    values: Optional[np.ndarray]  # continuous: float64 values over all rows


# Per column: whether it has two distinct values in the node, its best score (-inf: no split), its
# best code or threshold position (-1: none), its best threshold and whether that is one of the
# node's values rather than a quantile.
ColumnResults = Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]


def node_thresholds(values: np.ndarray, levels: Sequence[float]) -> Tuple[np.ndarray, bool]:
    """The candidate thresholds of a continuous column in a node, and whether they are its values:
    the distinct quantiles of the node's values at the levels, ascending, while at least two differ,
    else every distinct value (ascending, a missing value last)."""
    quantiles = np.unique(np.quantile(values, levels)) if len(levels) else np.array([])
    if len(quantiles) >= 2:
        return quantiles, False
    return np.unique(values), True


class KernelColumns(NamedTuple):
    """Split columns as the core takes them: made once for all the nodes of a tree."""

    codes: List[Optional[np.ndarray]]
    n_codes: List[int]
    values: List[Optional[np.ndarray]]


def kernel_columns(columns: Sequence[SplitColumn]) -> KernelColumns:
    return KernelColumns([column.codes for column in columns], [column.n_codes for column in columns],
                         [column.values for column in columns])


def node_split_scores(
    target: np.ndarray, n_classes: int, reference_counts: np.ndarray, rows: np.ndarray,
    columns: Union[List[SplitColumn], KernelColumns], levels: np.ndarray, min_side_rows: int, distance: str,
) -> ColumnResults:
    """The best split of each column (`SplitColumn`s, or the same as `kernel_columns` makes them)."""
    taken = columns if isinstance(columns, KernelColumns) else kernel_columns(columns)
    return _core.eda_split_scores(target, n_classes, reference_counts, rows, taken.codes, taken.n_codes, taken.values,
                                  levels, min_side_rows, distance, MISSING_ON_NEITHER)


def _node_split_scores_reference(
    target: np.ndarray, n_classes: int, reference_counts: np.ndarray, rows: np.ndarray,
    columns: List[SplitColumn], levels: np.ndarray, min_side_rows: int, distance: str,
) -> ColumnResults:
    classes = target[rows]
    if distance == HELLINGER:
        def side_distance(side: np.ndarray) -> float:
            return hellinger_of_counts(reference_counts, np.bincount(classes[side], minlength=n_classes))
    else:
        # The ranks stand for the values: the statistic reads only their order.
        def side_distance(side: np.ndarray) -> float:
            return _ks_2samp_statistic_reference(target, classes[side])
    results = [_column_reference(side_distance, rows, column, levels, min_side_rows) for column in columns]
    return tuple(np.array([result[i] for result in results], dtype=dtype)  # type: ignore[return-value]
                 for i, dtype in enumerate((bool, float, np.int64, float, bool)))


def _column_reference(
    side_distance: Any, rows: np.ndarray, column: SplitColumn, levels: np.ndarray, min_side_rows: int,
) -> Tuple[bool, float, int, float, bool]:
    sides = []
    are_values = False
    thresholds = np.array([])
    if column.codes is not None:
        codes = column.codes[rows]
        categories = pd.unique(codes[codes >= 0])
        if len(categories) + int((codes < 0).any()) < 2:
            return False, -np.inf, -1, 0.0, False
        for code in categories:
            left = codes == code
            sides.append((int(code), left, ~left))
    else:
        assert column.values is not None
        values = column.values[rows]
        if len(pd.unique(values)) < 2:
            return False, -np.inf, -1, 0.0, False
        thresholds, are_values = node_thresholds(values, levels.tolist())
        # A missing threshold leaves no row at or below it: it is never a split.
        thresholds = thresholds[~np.isnan(thresholds)]
        present = ~np.isnan(values)
        for position, threshold in enumerate(thresholds):
            sides.append((position, present & (values <= threshold), present & (values > threshold)))
    best_score, best = -np.inf, -1
    for candidate, left, right in sides:
        n_left, n_right = int(left.sum()), int(right.sum())
        if not divides_rows(n_left, n_right):
            continue
        score = 0.0
        if holds_rows_a_side(n_left, n_right, min_side_rows):
            for side in (left, right):
                side_score = side_distance(side)
                if not score > side_score:
                    score = side_score
        if score > best_score:
            best_score, best = score, candidate
    threshold = float(thresholds[best]) if column.codes is None and best >= 0 else 0.0
    return True, best_score, best, threshold, are_values and column.codes is None
