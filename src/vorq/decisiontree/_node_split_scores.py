"""The best candidate split of every split column of an issue-tree node (proxy, correlation
difference or skew) in one call of the C++ core: what the trees otherwise ask column by column
(the node's values, its thresholds, its rows by candidate, the measure on both sides of every
candidate) made for all columns at once, on worker threads, outside the interpreter lock.

`NodeMeasure` holds what a tree measures over every row, made once per tree; `node_split_scores`
gives each split column's best candidate for the rows of one node. `_node_split_scores_reference`
computes the same column by column with NumPy, asking the measures side by side (Pearson's
coefficient as `pearsons` of each side, to within 1e-12; everything else bit for bit).
"""
from __future__ import annotations

import math
from typing import Any, Dict, Hashable, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq._trees.column_status import FALLBACK, SCORED, SKIP
from vorq._trees.measure_sides import (
    MAX_TABLE_CELLS,
    SideBuckets,
    SideMeasure,
    _code_sides_reference,
    _left_right,
    _sides_reference,
)
from vorq._trees.skew_scores import _code_skews_reference, _threshold_skews_reference
from vorq._trees.tree_rules import (
    MIN_SIDE_ROWS, MISSING_ON_NEITHER, MISSING_ON_RIGHT, counts_side, measured_split_scores,
)
from vorq.decisiontree._node_columns import kernel_values
from vorq.decisiontree._tree_columns import TreeColumns
from vorq.measures import pearsons

__all__ = [
    "FALLBACK",
    "SCORED",
    "SKIP",
    "ColumnBest",
    "GivenBuckets",
    "NodeMeasure",
    "SplitColumns",
    "node_split_scores",
    "shared_threshold_buckets",
    "split_arrays",
]

PEARSON = _core.NODE_MEASURE_PEARSON
CRAMERS_V = _core.NODE_MEASURE_CRAMERS_V
SKEW = _core.NODE_MEASURE_SKEW



class NodeMeasure(NamedTuple):
    """What a tree's candidate sides are measured on, over every row of the data: Pearson's
    coefficient of `a` and `b`, Cramér's V of the codes `first` and `second` (negative: missing)
    of `n_first` and `n_second` categories, or the skew of the rows' `flags` (their groups and
    outcome); per row its group (negative: none), or None for one group of every row; a side's
    score is the size of the one group's value or the difference of the two groups'; a side counts
    with more than the minimum of rows (`strict`) or at least as many."""

    measure: int
    a: Optional[np.ndarray] = None
    b: Optional[np.ndarray] = None
    first: Optional[np.ndarray] = None
    n_first: int = 0
    second: Optional[np.ndarray] = None
    n_second: int = 0
    flags: Optional[np.ndarray] = None
    groups: Optional[np.ndarray] = None
    n_groups: int = 1
    difference: bool = False
    strict: bool = False


class SplitColumns(NamedTuple):
    """The split columns the kernel takes over every row: per column its position in the frame,
    its values (int64 or float64) or category codes, and the number of its categories (-1 for a
    continuous column)."""

    positions: List[int]
    arrays: List[np.ndarray]
    n_codes: List[int]


class ColumnBest(NamedTuple):
    """A split column's best candidate in a node: the score of the categorical split, or the largest
    score of a threshold with rows on both sides (-inf without one) and that threshold (the first
    with the score); None where the column has fewer than two distinct values."""

    score: float
    threshold: Optional[float]


def split_arrays(x: pd.DataFrame, frame_columns: TreeColumns, columns: List[Tuple[int, bool]]) -> SplitColumns:
    """The split columns the kernel takes: a continuous one with int64 or float64 values, a
    categorical one through its codes unless pandas keeps it as categories of its own."""
    split = SplitColumns([], [], [])
    for col, categorical in columns:
        if categorical:
            if frame_columns.is_categorical_dtype(col):
                continue
            codes, uniques, _ = frame_columns.codes(col)
            split.arrays.append(codes)
            split.n_codes.append(len(uniques))
        else:
            if not kernel_values(frame_columns.values(col)):
                continue
            split.arrays.append(frame_columns.contiguous(col))
            split.n_codes.append(-1)
        split.positions.append(col)
    return split


# The threshold buckets of a node's continuous columns (status, thresholds and buckets per column), as
# the core's `node_threshold_buckets` gives them.
GivenBuckets = Tuple[np.ndarray, List[np.ndarray], List[np.ndarray]]


def shared_threshold_buckets(
    tree_columns: TreeColumns, rows: np.ndarray, columns: SplitColumns, levels: Sequence[float], threads: int = 0
) -> GivenBuckets:
    """The thresholds at the quantile `levels` and threshold buckets of the continuous columns of a
    node over every row, which every tree over the frame reads alike: made once per column for all
    of them (whichever columns each splits on), read only, and put together for these columns."""
    keys: List[Hashable] = [("threshold buckets", tuple(levels), position) for position in columns.positions]

    def make(missing: List[int]) -> List[Any]:
        subset = SplitColumns(
            [columns.positions[i] for i in missing], [columns.arrays[i] for i in missing],
            [columns.n_codes[i] for i in missing],
        )
        status, thresholds, buckets = _core.node_threshold_buckets(
            rows=rows, columns=subset.arrays, n_codes=subset.n_codes, levels=np.asarray(levels, dtype=np.float64),
            threads=threads,
        )
        for array in [*thresholds, *buckets]:
            array.flags.writeable = False
        return list(zip(status.tolist(), thresholds, buckets))

    made = tree_columns.of_every_row_each(keys, make)
    status = np.array([entry[0] for entry in made], dtype=np.int8)
    return status, [entry[1] for entry in made], [entry[2] for entry in made]


def node_split_scores(
    rows: np.ndarray,
    columns: SplitColumns,
    measure: NodeMeasure,
    min_samples: float,
    levels: Sequence[float],
    threads: int = 0,
    given: Optional[GivenBuckets] = None,
) -> Dict[int, Optional[ColumnBest]]:
    """Per position of a split column, its best candidate on the node's `rows`, a continuous one's
    thresholds taken at the quantile `levels` and a side counted by its rows against `min_samples`
    (reading the `shared_threshold_buckets` of the same rows and levels where given); a column the
    kernel leaves to the caller (`FALLBACK`: a missing value on them, or tables too large) is left
    out, for the caller to score candidate by candidate."""
    node = _node_split_inputs(rows, columns, measure, min_samples, levels, given)
    status, score, best, thresholds = _core.node_split_scores(node, threads)
    found: Dict[int, Optional[ColumnBest]] = {}
    answers = zip(columns.positions, status.tolist(), score.tolist(), best.tolist())
    for c, (position, kind, value, at) in enumerate(answers):
        if kind == SKIP:
            found[position] = None
        elif kind == SCORED:
            found[position] = ColumnBest(value, thresholds[c][at].item() if at >= 0 else None)
    return found


def _node_split_inputs(
    rows: np.ndarray,
    columns: SplitColumns,
    measure: NodeMeasure,
    min_samples: float,
    levels: Sequence[float],
    given: Optional[GivenBuckets],
) -> _core.NodeSplitInputs:
    """The node as the core's `node_split_scores` takes it, each field named (a misspelt one is
    refused)."""
    node = _core.NodeSplitInputs()
    node.rows = rows
    node.columns = columns.arrays
    node.n_codes = columns.n_codes
    node.measure = measure.measure
    node.a, node.b = measure.a, measure.b
    node.first, node.n_first = measure.first, measure.n_first
    node.second, node.n_second = measure.second, measure.n_second
    node.flags = measure.flags
    node.groups, node.n_groups = measure.groups, measure.n_groups
    node.difference, node.strict = measure.difference, measure.strict
    node.min_samples = min_samples
    node.levels = np.asarray(levels, dtype=np.float64)
    node.max_table_cells = MAX_TABLE_CELLS
    node.min_side_rows = MIN_SIDE_ROWS
    node.missing_side = MISSING_ON_NEITHER
    node.given = given
    return node


def _node_split_scores_reference(
    rows: np.ndarray,
    columns: Sequence[np.ndarray],
    n_codes: Sequence[int],
    measure: int,
    a: Optional[np.ndarray],
    b: Optional[np.ndarray],
    first: Optional[np.ndarray],
    n_first: int,
    second: Optional[np.ndarray],
    n_second: int,
    flags: Optional[np.ndarray],
    groups: Optional[np.ndarray],
    n_groups: int,
    difference: bool,
    strict: bool,
    min_samples: float,
    levels: np.ndarray,
    max_table_cells: int,
    min_side_rows: int,
    missing_side: int,
    threads: int = 0,
) -> Tuple[np.ndarray, np.ndarray, np.ndarray, List[np.ndarray]]:
    node_groups = np.zeros(len(rows), dtype=np.int64) if groups is None else groups[rows]

    def sides(buckets: SideBuckets, right: int) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        if measure == PEARSON:
            assert a is not None and b is not None
            return _sides_reference(SideMeasure(pearsons, a[rows], b[rows]), buckets, node_groups, n_groups, right)
        assert first is not None and second is not None
        if n_groups * n_first * n_second * buckets.n_buckets > max_table_cells:
            return None
        codes = ((first[rows], n_first), (second[rows], n_second))
        return _code_sides_reference(node_groups, codes, buckets, n_groups, right)

    def side_score(values: np.ndarray) -> np.ndarray:
        return np.abs(values[0] - values[1]) if difference else np.abs(values[0])

    def counted(count: Any) -> Any:
        return counts_side(count, min_samples, strict)

    node_flags = None if flags is None else flags[rows]
    status, score, best, thresholds = [], [], [], []
    for column, codes in zip(columns, n_codes):
        node = column[rows]
        result: Tuple[int, float, int, np.ndarray] = (SKIP, 0.0, -1, np.zeros(0))
        if codes >= 0:
            if node_flags is not None:
                result = _categorical_skew_reference(node, codes, node_flags)
            else:
                result = _categorical_reference(node, codes, sides, side_score, counted)
        elif len(node) and node.dtype == np.float64 and np.isnan(node).any():
            result = (FALLBACK, 0.0, -1, np.zeros(0))
        elif len(node) and node.min() != node.max():
            result = _continuous_reference(node, levels, node_flags, sides, side_score, counted, min_side_rows,
                                           missing_side)
        status.append(result[0])
        score.append(result[1])
        best.append(result[2])
        thresholds.append(result[3])
    return (
        np.asarray(status, dtype=np.int8), np.asarray(score, dtype=np.float64), np.asarray(best, dtype=np.int64),
        thresholds,
    )


def _continuous_reference(
    values: np.ndarray, levels: np.ndarray, flags: Optional[np.ndarray], sides: Any, side_score: Any, counted: Any,
    min_side_rows: int, missing_side: int,
) -> Any:
    zeroed = values + 0.0 if values.dtype == np.float64 else values
    cuts = np.unique(np.quantile(zeroed, levels)) if len(levels) else np.zeros(0)
    if len(cuts) == 0:
        cuts = np.array([np.median(zeroed)])
    if np.isnan(cuts).any():
        return (FALLBACK, 0.0, -1, np.zeros(0))
    if flags is not None:
        skews = _threshold_skews_reference(values, flags, cuts, missing_side)
        left_skew = np.where(0.0 > skews.left_skew, 0.0, skews.left_skew)
        return _best_threshold(values, cuts, np.where(left_skew > skews.right_skew, left_skew, skews.right_skew))
    buckets = SideBuckets(np.searchsorted(cuts, values, side="left").astype(np.int64), len(cuts), True)
    swept = sides(buckets, missing_side)
    if swept is None:
        return (FALLBACK, 0.0, -1, np.zeros(0))
    left, right = _left_right(np.bincount(buckets.of_row, minlength=buckets.n_buckets), buckets, missing_side)
    return _best_threshold(values, cuts, measured_split_scores(left, right, side_score(swept[0]), side_score(swept[1]), counted,
                                                                     min_side_rows))


def _best_threshold(values: np.ndarray, cuts: np.ndarray, score: np.ndarray) -> Any:
    """The first of the highest scores of the thresholds with rows on both sides."""
    takeable = (values.min() <= cuts) & (cuts < values.max())
    if not takeable.any():
        return (SCORED, -math.inf, -1, cuts)
    at = int(np.argmax(np.where(takeable, score, -np.inf)))
    return (SCORED, float(score[at]), at, cuts)


def _categorical_reference(codes: np.ndarray, n_codes: int, sides: Any, side_score: Any, counted: Any) -> Any:
    if (codes < 0).any():
        return (FALLBACK, 0.0, -1, np.zeros(0))
    order = list(dict.fromkeys(codes.tolist()))
    if len(order) < 2:
        return (SKIP, 0.0, -1, np.zeros(0))
    swept = sides(SideBuckets(codes, n_codes, False), MISSING_ON_RIGHT)
    if swept is None:
        return (FALLBACK, 0.0, -1, np.zeros(0))
    counts = np.bincount(codes, minlength=n_codes)
    parts = side_score(swept[0])
    score = 0.0
    for code in order:
        if counted(counts[code]) and not math.isnan(parts[code]):
            score = max(float(parts[code]), score)
    return (SCORED, score, -1, np.zeros(0))


def _categorical_skew_reference(codes: np.ndarray, n_codes: int, flags: np.ndarray) -> Any:
    if (codes < 0).any():
        return (FALLBACK, 0.0, -1, np.zeros(0))
    order = list(dict.fromkeys(codes.tolist()))
    if len(order) < 2:
        return (SKIP, 0.0, -1, np.zeros(0))
    skews = _code_skews_reference(codes, flags, n_codes).left_skew
    score = 0.0
    for code in order:
        score = max(float(skews[code]), score)
    return (SCORED, score, -1, np.zeros(0))
