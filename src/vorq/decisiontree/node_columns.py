"""The fused split scoring of the issue trees: whether a tree still has its built-in hooks, a node's
column as the kernels take it, its categories as codes, and the walks over the candidates of a
categorical and of a continuous column that the trees' own hooks make one call at a time."""
from __future__ import annotations

import functools
import math
from typing import Any, Callable, Iterator, List, NamedTuple, Optional

import numpy as np
import pandas as pd

from vorq.algorithms import split_search

__all__ = [
    "CategoryCodes",
    "best_category_score",
    "category_codes",
    "kernel_values",
    "larger_score",
    "threshold_scores",
    "uses_own_hooks",
]

_KERNEL_DTYPES = (np.dtype(np.int64), np.dtype(np.float64))


def uses_own_hooks(tree: Any, owner: type, *names: str) -> bool:
    """Whether the tree's class keeps `owner`'s own versions of the named methods, so that a fused
    scoring written for them gives what they give."""
    return all(getattr(type(tree), name) is getattr(owner, name) for name in names)


def kernel_values(values: np.ndarray) -> bool:
    """Whether a column's values go to the kernels as they are (int64 or float64)."""
    return values.ndim == 1 and values.dtype in _KERNEL_DTYPES


class CategoryCodes(NamedTuple):
    """A column's rows as codes 0 to n - 1 of its categories (-1 for a missing value), and per split
    value in the search's order its code, or None for a missing value, which equals no row."""

    codes: np.ndarray
    n_codes: int
    item_codes: List[Optional[int]]
    counts: np.ndarray


def category_codes(values: np.ndarray, items: List[Any]) -> Optional[CategoryCodes]:
    """The codes of a column whose split values `items` are its distinct values in order of first
    appearance; None when the codes do not pair with the items one to one."""
    codes, uniques = pd.factorize(values)
    item_codes: List[Optional[int]] = []
    next_code = 0
    for item in items:
        if _is_missing(item):
            item_codes.append(None)
        else:
            item_codes.append(next_code)
            next_code += 1
    if next_code != len(uniques):
        return None
    counts = np.bincount(codes[codes >= 0], minlength=len(uniques))
    return CategoryCodes(codes.astype(np.int64), len(uniques), item_codes, counts)


def _is_missing(value: Any) -> bool:
    missing = pd.isna(value)
    return bool(missing) if np.ndim(missing) == 0 else False


def larger_score(part_score: Any, split_score: Any) -> Any:
    """The split score after one scored part or side: the larger of the two; a NaN part is left out."""
    if math.isnan(part_score):
        return split_score
    return max(part_score, split_score)


def best_category_score(
    coded: CategoryCodes, part_score: Callable[[np.ndarray], Any], counted: Callable[[int], bool]
) -> Any:
    """The largest score of the parts of a categorical split whose row counts are `counted`; 0.0
    without any."""
    split_score = 0.0
    for code in coded.item_codes:
        count = 0 if code is None else int(coded.counts[code])
        if counted(count):
            rows = coded.codes == code if code is not None else np.zeros(len(coded.codes), dtype=bool)
            split_score = larger_score(part_score(rows), split_score)
    return split_score


RowsOf = Callable[[], np.ndarray]


def threshold_scores(
    values: np.ndarray, thresholds: List[Any], score: Callable[[int, int, RowsOf, RowsOf], Any]
) -> Iterator[Any]:
    """`score` of each threshold, one by one, given the counts of the rows at or below it and above
    it (from one sort of the values) and the two sides' masks, made when asked for."""
    left, right = split_search.side_counts(np.sort(values), np.asarray(thresholds, dtype=np.float64), categorical=False)
    for value, n_lhs, n_rhs in zip(thresholds, left.tolist(), right.tolist()):
        lhs = functools.partial(np.less_equal, values, value)
        yield score(n_lhs, n_rhs, lhs, functools.partial(np.greater, values, value))
