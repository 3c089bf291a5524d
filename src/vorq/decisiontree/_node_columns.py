"""The fused split scoring of the issue trees: whether a tree still has its built-in hooks, a node's
column as the kernels take it, its categories as codes, and the walks over the candidates of a
categorical and of a continuous column that the trees' own hooks make one call at a time."""
from __future__ import annotations

import functools
from typing import Any, Callable, Hashable, Iterator, List, NamedTuple, Optional, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq._kernel_inputs import KERNEL_DTYPES
from vorq._trees import split_search
from vorq._trees.measure_sides import SideBuckets, side_rows, threshold_buckets
from vorq._trees.tree_rules import MISSING_ON_NEITHER, MISSING_ON_RIGHT, larger_score
from vorq.decisiontree._tree_columns import tree_columns

__all__ = [
    "CategoryCodes",
    "best_category_score",
    "both_sides_hold_rows",
    "category_codes",
    "code_rows",
    "has_two_values",
    "node_codes",
    "shared_by_roots",
    "threshold_right_side",
    "threshold_sides",
    "node_categories",
    "kernel_values",
    "threshold_scores",
]



def kernel_values(values: np.ndarray) -> bool:
    """Whether a column's values go to the kernels as they are (int64 or float64)."""
    return values.ndim == 1 and values.dtype in KERNEL_DTYPES


def has_two_values(values: np.ndarray) -> bool:
    """Whether a column holds at least two distinct values, a missing value counting as one value,
    as its distinct values would show; read off its extremes where the values are numbers."""
    if not kernel_values(values):
        return len(pd.unique(values)) >= 2
    if len(values) == 0:
        return False
    low, high = values.min(), values.max()
    if low != low or high != high:  # a NaN among the values: it and any other value make two
        return not np.isnan(values).all()
    return bool(low != high)


def both_sides_hold_rows(values: np.ndarray, thresholds: List[Any]) -> List[bool]:
    """Per threshold, whether rows lie both at or below it and on its right side (above it, or
    without a value, as `threshold_right_side` puts them): a split that `divides_rows` of the node
    (`vorq._trees.tree_rules`), read off the values' extremes where they are numbers."""
    if kernel_values(values):
        if len(values) == 0:
            return [False] * len(thresholds)
        low, high = values.min(), values.max()
        if low != low or high != high:  # the extremes of the values that are not NaN
            present = values[~np.isnan(values)]
            if len(present) == 0:
                return [False] * len(thresholds)
            # The rows without a value lie on the right of every threshold.
            return [bool(present.min() <= value) for value in thresholds]
        return [bool(low <= value < high) for value in thresholds]
    if split_search.holds_missing(values):
        return [bool(np.any(split_search.less_or_equal(values, value))) for value in thresholds]
    return [bool(np.any(values <= value) and np.any(values > value)) for value in thresholds]


def threshold_right_side(values: Any) -> Tuple[int, Callable[[Any, Any], Any]]:
    """Which rows a threshold split's right side holds, as the side kernels name it and as a split
    function, by the trees' rule (`split_search.threshold_sides`): the rows above the threshold, and
    where the node holds rows without a value of the column, those rows too (the rest of the node)."""
    missing = split_search.holds_missing(values)
    return (MISSING_ON_RIGHT if missing else MISSING_ON_NEITHER), split_search.threshold_sides(missing)[1][0]


class CategoryCodes(NamedTuple):
    """A node's rows of a column as codes 0 to n - 1 of the column's categories (-1 for a missing
    value), and per split value in the search's order its code, or None for a missing value,
    which equals no row."""

    codes: np.ndarray
    n_codes: int
    item_codes: List[Optional[int]]
    counts: np.ndarray


class NodeCodes(NamedTuple):
    """A node's rows of a coded column: their codes, the codes present in order of first
    appearance, the rows of each code, and whether a value is missing."""

    codes: np.ndarray
    order: np.ndarray
    counts: np.ndarray
    missing: bool


def shared_by_roots(tree: Any, key: Hashable, make: Callable[[], Any]) -> Any:
    """What `make` gives from the node's rows of the columns of `x` alone: made once for every root
    over the frame where the node holds every row, its arrays then read only; else made afresh."""
    if tree.number_of_samples != len(tree.x):
        return make()

    def made() -> Any:
        found = make()
        _read_only(found)
        return found

    return tree_columns(tree.x, tree.y).of_every_row(key, made)


def _read_only(value: Any) -> None:
    if isinstance(value, np.ndarray):
        value.flags.writeable = False
    elif isinstance(value, tuple):
        for part in value:
            _read_only(part)


def node_codes(tree: Any, col: int) -> NodeCodes:
    """The node's rows of the tree's codes of a column, from one pass of the C++ core; made once per
    node and column."""
    made = tree.__dict__.setdefault("_node_codes", {})
    if col not in made:
        codes, uniques, _ = tree_columns(tree.x, tree.y).codes(col)
        made[col] = shared_by_roots(
            tree, ("node codes", col), lambda: NodeCodes(*_core.node_codes(codes, tree.rows, len(uniques)))
        )
    return made[col]


def _node_codes_reference(codes: np.ndarray, rows: np.ndarray, n_codes: int) -> NodeCodes:
    node = codes[rows]
    present = node[node >= 0]
    return NodeCodes(node, pd.unique(present), np.bincount(present, minlength=n_codes), bool((node < 0).any()))


def node_categories(tree: Any, col: int) -> List[Any]:
    """The distinct values of a node's column in order of first appearance, a missing value among
    them, as pandas gives them: read off the tree's codes of the column where no value is missing."""
    coded = node_codes(tree, col)
    columns = tree_columns(tree.x, tree.y)
    if coded.missing or columns.is_categorical_dtype(col):
        return list(tree.node_column(col).unique())
    return list(columns.codes(col)[1][coded.order])


def category_codes(tree: Any, col: int, items: List[Any]) -> Optional[CategoryCodes]:
    """The codes of a node's column (the tree's codes of its categories) and of its split values
    `items`; None when a split value has no code."""
    _, uniques, code_of = tree_columns(tree.x, tree.y).codes(col)
    coded = node_codes(tree, col)
    item_codes: List[Optional[int]] = []
    for item in items:
        if _is_missing(item):
            item_codes.append(None)
        elif item in code_of:
            item_codes.append(code_of[item])
        else:
            return None
    return CategoryCodes(coded.codes, len(uniques), item_codes, coded.counts)


def _is_missing(value: Any) -> bool:
    missing = pd.isna(value)
    return bool(missing) if np.ndim(missing) == 0 else False


def code_rows(coded: CategoryCodes, code: Optional[int]) -> np.ndarray:
    """The rows of a code; none for a missing split value."""
    return coded.codes == code if code is not None else np.zeros(len(coded.codes), dtype=bool)


def best_category_score(
    coded: CategoryCodes, part_score: Callable[[Optional[int]], Any], counted: Callable[[int], bool]
) -> Any:
    """The largest score of the parts (given by code) of a categorical split whose row counts are
    `counted`; 0.0 without any."""
    split_score = 0.0
    for code in coded.item_codes:
        count = 0 if code is None else int(coded.counts[code])
        if counted(count):
            split_score = larger_score(part_score(code), split_score)
    return split_score


Thunk = Callable[[], Any]
SweptScores = Optional[Tuple[np.ndarray, np.ndarray]]


class ThresholdSides(NamedTuple):
    """The threshold buckets of a node's values of a continuous column (None where there are none),
    the rows at or below and on the right of every threshold, and which rows the right side holds
    (`threshold_right_side`)."""

    buckets: Optional[SideBuckets]
    left: np.ndarray
    right: np.ndarray
    right_side: int


def threshold_sides(tree: Any, col: int, values: np.ndarray, thresholds: List[Any]) -> ThresholdSides:
    """`ThresholdSides` of the node's `values` of column `col` at ascending `thresholds`."""
    def make() -> ThresholdSides:
        right_side = threshold_right_side(values)[0]
        buckets = threshold_buckets(values, thresholds)
        if buckets is None:
            cuts = np.asarray(thresholds, dtype=np.float64)
            left, above = split_search.side_counts(np.sort(values), cuts, False)
            return ThresholdSides(None, left, above if right_side == MISSING_ON_NEITHER else len(values) - left, right_side)
        return ThresholdSides(buckets, *side_rows(buckets, right_side), right_side)

    return shared_by_roots(tree, ("threshold sides", col, tuple(thresholds)), make)


def threshold_scores(
    values: np.ndarray,
    thresholds: List[Any],
    sided: ThresholdSides,
    swept: Callable[[SideBuckets], SweptScores],
    side_score: Callable[[np.ndarray], Any],
    score: Callable[[int, int, Thunk, Thunk], Any],
) -> Iterator[Any]:
    """`score` of each threshold, one by one, given the rows at or below it and on its right (`sided`)
    and the scores of the two sides when asked for: from the scores of every side at once
    (`swept`, given the rows by bucket) where the measure has them, else `side_score` of each
    side's mask."""
    buckets, left, right, right_side = sided
    sides: SweptScores = None if buckets is None else swept(buckets)
    rest = np.greater if right_side == MISSING_ON_NEITHER else split_search.above_or_missing
    for j, (value, n_lhs, n_rhs) in enumerate(zip(thresholds, left.tolist(), right.tolist())):
        if sides is not None:
            yield score(n_lhs, n_rhs, functools.partial(_item, sides[0], j), functools.partial(_item, sides[1], j))
        else:
            lhs = functools.partial(_score_of, side_score, np.less_equal, values, value)
            yield score(n_lhs, n_rhs, lhs, functools.partial(_score_of, side_score, rest, values, value))


def _item(scores: np.ndarray, j: int) -> Any:
    return scores[j].item()


def _score_of(side_score: Callable[[np.ndarray], Any], compare: Any, values: np.ndarray, value: Any) -> Any:
    return side_score(compare(values, value))
