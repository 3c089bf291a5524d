"""The best split of every split column of an exploratory tree's node in one call of the C++ core,
for a target of classes compared by the Hellinger distance, with its plain NumPy reference.

A candidate split scores the larger of its two sides' distances from all rows (0.0 when a side has
fewer than `min_side_rows` rows; a candidate that does not divide the node's rows is no split), and a column's
best is its first candidate of the highest score, as the node's candidate-by-candidate search finds
it. A categorical column comes as codes over all rows (-1: missing, which equals no category and so
lies on the unequal side), tried at each category in order of first appearance in the node; a
continuous one as float64 values over all rows (NaN: missing, on neither side) with its thresholds,
ascending and none missing.
"""
from __future__ import annotations

from typing import List, NamedTuple, Optional, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq._sample_distances import hellinger_of_counts
from vorq._trees.tree_rules import divides_rows, holds_rows_a_side

__all__ = ["SplitColumn", "node_split_scores"]


class SplitColumn(NamedTuple):
    codes: Optional[np.ndarray]  # categorical: int64 codes over all rows
    n_codes: int
    values: Optional[np.ndarray]  # continuous: float64 values over all rows
    thresholds: Optional[np.ndarray]  # continuous: float64, ascending


# Per column: whether it has two distinct values in the node, its best score (-inf: no split) and its
# best code or threshold position (-1: none).
ColumnResults = Tuple[np.ndarray, np.ndarray, np.ndarray]


def node_split_scores(
    target: np.ndarray, n_classes: int, reference_counts: np.ndarray, rows: np.ndarray,
    columns: List[SplitColumn], min_side_rows: int,
) -> ColumnResults:
    return _core.eda_split_scores(
        target, n_classes, reference_counts, rows, [column.codes for column in columns],
        [column.n_codes for column in columns], [column.values for column in columns],
        [column.thresholds for column in columns], min_side_rows)


def _node_split_scores_reference(
    target: np.ndarray, n_classes: int, reference_counts: np.ndarray, rows: np.ndarray,
    columns: List[SplitColumn], min_side_rows: int,
) -> ColumnResults:
    classes = target[rows]
    results = [_column_reference(classes, n_classes, reference_counts, rows, column, min_side_rows)
               for column in columns]
    return (np.array([result[0] for result in results], dtype=bool),
            np.array([result[1] for result in results], dtype=float),
            np.array([result[2] for result in results], dtype=np.int64))


def _column_reference(
    classes: np.ndarray, n_classes: int, reference_counts: np.ndarray, rows: np.ndarray, column: SplitColumn,
    min_side_rows: int,
) -> Tuple[bool, float, int]:
    sides = []
    if column.codes is not None:
        codes = column.codes[rows]
        categories = pd.unique(codes[codes >= 0])
        if len(categories) + int((codes < 0).any()) < 2:
            return False, -np.inf, -1
        for code in categories:
            left = codes == code
            sides.append((int(code), left, ~left))
    else:
        assert column.values is not None and column.thresholds is not None
        values = column.values[rows]
        present = ~np.isnan(values)
        for position, threshold in enumerate(column.thresholds):
            sides.append((position, present & (values <= threshold), present & (values > threshold)))
    best_score, best = -np.inf, -1
    for candidate, left, right in sides:
        n_left, n_right = int(left.sum()), int(right.sum())
        if not divides_rows(n_left, n_right):
            continue
        score = 0.0
        if holds_rows_a_side(n_left, n_right, min_side_rows):
            for side in (left, right):
                distance = hellinger_of_counts(reference_counts, np.bincount(classes[side], minlength=n_classes))
                if not score > distance:
                    score = distance
        if score > best_score:
            best_score, best = score, candidate
    return True, best_score, best
