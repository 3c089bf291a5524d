"""The skew of groups of rows, as the bias trees score it: the gap between the positive-outcome rates
of a group's unprivileged and privileged rows.

`skew` is the formula on four counts; the trees' own scoring hooks use it on counts of NumPy masks.
`threshold_skews` and `code_skews` give the rows and the skew of both sides of every candidate
split of a node's feature in one counting pass of the C++ core, each beside its NumPy reference
(`_<name>_reference`); kernel, reference and `skew` do the same IEEE operations, so all three give
the same numbers.
"""
from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np

from vorq._kernel_inputs import KERNEL_DTYPES
from vorq import _core
from vorq._trees.tree_rules import MISSING_ON_RIGHT

__all__ = ["SkewSides", "code_skews", "group_flags", "skew", "threshold_skews"]


class SkewSides(NamedTuple):
    """Per candidate, the rows and the skew of its left and its right side."""

    left_rows: np.ndarray
    left_skew: np.ndarray
    right_rows: np.ndarray
    right_skew: np.ndarray


def skew(unprivileged_positive: Any, unprivileged: Any, privileged_positive: Any, privileged: Any) -> Any:
    """|unprivileged positive rate - privileged positive rate|, a group's rate 0.0 when it is empty."""
    unprivileged_rate = unprivileged_positive / unprivileged if unprivileged > 0 else 0.0
    privileged_rate = privileged_positive / privileged if privileged > 0 else 0.0
    return abs(unprivileged_rate - privileged_rate)


def group_flags(privileged: np.ndarray, unprivileged: np.ndarray, positive: np.ndarray) -> np.ndarray:
    """One flag byte per row: the row's groups and whether its outcome is positive."""
    flags = np.where(privileged, _core.SKEW_PRIVILEGED, 0).astype(np.uint8)
    flags |= np.where(unprivileged, _core.SKEW_UNPRIVILEGED, 0).astype(np.uint8)
    flags |= np.where(positive, _core.SKEW_POSITIVE, 0).astype(np.uint8)
    return flags


def threshold_skews(values: np.ndarray, flags: np.ndarray, candidates: Any, missing_side: int) -> SkewSides:
    """Both sides of every threshold (ascending, NaN last): left the rows <= it; right, as the
    `missing_side` rule (tree_rules) has the rows without a value, the rest of the rows
    (`MISSING_ON_RIGHT`) or the rows above it (`MISSING_ON_NEITHER`)."""
    cands = np.asarray(candidates)
    if values.dtype not in KERNEL_DTYPES or cands.ndim != 1 or cands.dtype not in KERNEL_DTYPES:
        return _threshold_skews_reference(values, flags, candidates, missing_side)
    return SkewSides(*_core.skew_threshold_scores(np.ascontiguousarray(values), flags, np.ascontiguousarray(cands),
                                                  missing_side))


def _threshold_skews_reference(values: np.ndarray, flags: np.ndarray, candidates: Any, missing_side: int) -> SkewSides:
    sides = []
    for candidate in candidates:
        left = values <= candidate
        sides.append((left, ~left if missing_side == MISSING_ON_RIGHT else values > candidate))
    return _sides_reference(flags, sides)


def code_skews(codes: np.ndarray, flags: np.ndarray, n_codes: int) -> SkewSides:
    """Both sides of every equality split over coded values (codes 0 to `n_codes` - 1, a negative
    code for a missing value): left the rows of the code, right every other row."""
    return SkewSides(*_core.skew_code_scores(np.ascontiguousarray(codes, dtype=np.int64), flags, n_codes))


def _code_skews_reference(codes: np.ndarray, flags: np.ndarray, n_codes: int) -> SkewSides:
    return _sides_reference(flags, [(codes == code, codes != code) for code in range(n_codes)])


def _sides_reference(flags: np.ndarray, sides: list) -> SkewSides:
    privileged = (flags & _core.SKEW_PRIVILEGED) != 0
    unprivileged = (flags & _core.SKEW_UNPRIVILEGED) != 0
    positive = (flags & _core.SKEW_POSITIVE) != 0
    columns: list = [[], [], [], []]
    for left, rest in sides:
        for offset, side in ((0, left), (2, rest)):
            columns[offset].append(int(np.sum(side)))
            columns[offset + 1].append(float(skew(
                np.sum(side & unprivileged & positive), np.sum(side & unprivileged),
                np.sum(side & privileged & positive), np.sum(side & privileged),
            )))
    return SkewSides(
        np.asarray(columns[0], dtype=np.int64), np.asarray(columns[1], dtype=np.float64),
        np.asarray(columns[2], dtype=np.int64), np.asarray(columns[3], dtype=np.float64),
    )
