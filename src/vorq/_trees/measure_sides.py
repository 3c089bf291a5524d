"""Correlation measures on subsets of one node's rows, as the proxy and correlation trees score the
sides of their candidate splits.

A `SideMeasure` holds the node's two value columns (the measure's two arguments), gathered once for
all candidates of the node. `value` gives the measure on the rows of one mask. `sides` gives the
measure on both sides of every candidate of a split column at once, per group of rows, from one pass
over the rows sorted into buckets by the candidates (`SideBuckets`): Cramér's V from the counts of
each side through the contingency kernels, bit for bit the value `cramersv` gives; Pearson's
coefficient (`pearsons`, `pointbiserial`) from the sums of each side in the C++ core, the measure's
value of the side to within 1e-12 (a column of extreme sizes, which the measure scales side by side,
has none). `_sides_reference` asks the measure side by side. Any other measure has no `sides`, and
its callers take the masks.
"""
from __future__ import annotations

import math
from typing import Any, Callable, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import pandas as pd

from vorq._kernel_inputs import KERNEL_DTYPES
from vorq import _core
from vorq._trees.tree_rules import MISSING_ON_NEITHER
from vorq._kernel_inputs import as_exact_float64
from vorq.measures import (
    MeasureCallback,
    cramersv,
    cramersv_of_codes,
    cramersv_of_table,
    ordered_codes,
    pearson_extreme,
    pearsons,
    pointbiserial,
)
from vorq._object_codes import factorize

__all__ = [
    "Codes",
    "MAX_TABLE_CELLS",
    "SideBuckets",
    "SideMeasure",
    "code_buckets",
    "differences",
    "group_codes",
    "numeric_binary",
    "side_rows",
    "side_value",
    "sizes",
    "code_sides",
    "threshold_buckets",
]

# Category codes (-1 for a missing value) and the number of categories.
Codes = Tuple[np.ndarray, int]
# A column of values, or the function that gathers it.
ColumnValues = Union[Any, Callable[[], Any]]

_NUMBER_KINDS = {"integer", "floating", "mixed-integer-float", "decimal", "boolean"}
# Cramér's V of every side comes from one table of counts per group, side and category pair; past
# this many cells the measure is asked side by side instead.
MAX_TABLE_CELLS = 4_000_000


def numeric_binary(values: np.ndarray, codes: Optional[np.ndarray] = None) -> np.ndarray:
    """The two-valued variable of the binary-continuous measure as numbers, which the coefficient
    needs: numbers as they are (numbers held as objects as float64), other values (texts) as 0.0
    and 1.0 in order of first appearance, a missing value as NaN. `codes`: the values'
    `pandas.factorize` codes where the caller holds them already."""
    array = np.asarray(values)
    if array.dtype.kind in "biuf":
        return array
    if pd.api.types.infer_dtype(array, skipna=True) in _NUMBER_KINDS:
        return array.astype(np.float64)
    if codes is None:
        codes, _ = factorize(array)
    return np.where(codes < 0, np.nan, codes.astype(np.float64))


class SideBuckets(NamedTuple):
    """The rows of a node by candidate. With threshold buckets (`cumulative`) the left side of
    candidate j holds buckets 0 to j, bucket k the rows above every candidate, bucket k + 1 the rows
    with a missing value; with code buckets the left side of code j holds bucket j alone and bucket
    k the rows with a missing value."""

    of_row: np.ndarray  # the bucket of each row
    k: int
    cumulative: bool

    @property
    def n_buckets(self) -> int:
        return self.k + (2 if self.cumulative else 1)


def threshold_buckets(values: np.ndarray, thresholds: List[Any]) -> Optional[SideBuckets]:
    """Buckets of ascending thresholds over int64 or float64 values (a row is on the left of every
    threshold at or above its value); None for other values or a NaN threshold, which no row is
    on the left of."""
    cuts = np.asarray(thresholds, dtype=np.float64)
    if values.ndim != 1 or values.dtype not in KERNEL_DTYPES or np.isnan(cuts).any():
        return None
    return SideBuckets(_core.side_threshold_buckets(np.ascontiguousarray(values), cuts), len(cuts), True)


def _threshold_buckets_reference(values: np.ndarray, thresholds: List[Any]) -> Optional[SideBuckets]:
    cuts = np.asarray(thresholds, dtype=np.float64)
    if values.ndim != 1 or values.dtype not in KERNEL_DTYPES or np.isnan(cuts).any():
        return None
    index = np.searchsorted(cuts, values, side="left").astype(np.int64)
    if values.dtype == np.float64:
        index[np.isnan(values)] = len(cuts) + 1
    return SideBuckets(index, len(cuts), True)


def code_buckets(codes: np.ndarray, n_codes: int) -> SideBuckets:
    """Buckets of category codes (a negative code for a missing value)."""
    index = np.where(codes < 0, n_codes, codes).astype(np.int64, copy=False)
    return SideBuckets(index, n_codes, False)


def side_rows(buckets: SideBuckets, right: int) -> Tuple[np.ndarray, np.ndarray]:
    """The rows on the left and on the right of every candidate."""
    return _left_right(np.bincount(buckets.of_row, minlength=buckets.n_buckets), buckets, right)


def _left_right(counts: np.ndarray, buckets: SideBuckets, right: int) -> Tuple[np.ndarray, np.ndarray]:
    """The left and right sides of counts per bucket (the last axis) for every candidate."""
    k = buckets.k
    total = counts.sum(axis=-1, keepdims=True)
    if not buckets.cumulative:
        return counts[..., :k], total - counts[..., :k]
    running = np.cumsum(counts, axis=-1)
    left = running[..., :k]
    if right == MISSING_ON_NEITHER:  # the rows up to those above every threshold: every row with a value
        return left, running[..., k:k + 1] - left
    return left, total - left


class SideMeasure:
    """One measure of two value columns of a node (`first` and `second`, the measure's argument
    order), asked for subsets of the node's rows."""

    def __init__(
        self,
        measure: MeasureCallback,
        first: ColumnValues,
        second: ColumnValues,
        codes: Optional[Tuple[Optional[Codes], Optional[Codes]]] = None,
    ):
        """`codes`: the `ordered_codes` of the two columns where the caller holds them already (the
        rows of codes made over more rows, in the same sorted order of categories). A column may be
        given as the function that gathers it, called when it is first read: where the codes
        answer for the values, never."""
        self.measure = measure
        self._columns: List[ColumnValues] = [first, second]
        self.codes: Optional[Tuple[Codes, Codes]] = None
        self._numbers: Optional[Tuple[Optional[np.ndarray], Optional[np.ndarray]]] = None
        if measure is cramersv:
            first_codes, second_codes = codes or (ordered_codes(self.first), ordered_codes(self.second))
            if first_codes is not None and second_codes is not None:
                self.codes = (first_codes, second_codes)

    @property
    def first(self) -> np.ndarray:
        return self._column(0)

    @property
    def second(self) -> np.ndarray:
        return self._column(1)

    def _column(self, position: int) -> np.ndarray:
        column = self._columns[position]
        if not isinstance(column, np.ndarray):
            column = self._columns[position] = np.asarray(column() if callable(column) else column)
        return column

    def numbers(self) -> Tuple[Optional[np.ndarray], Optional[np.ndarray]]:
        """The two columns as exact float64 numbers (None for one without them), made once."""
        if self._numbers is None:
            self._numbers = (as_exact_float64(self.first, allow_bool=True), as_exact_float64(self.second, allow_bool=True))
        return self._numbers

    def value(self, rows: np.ndarray) -> Any:
        """The measure's value on the rows of the mask."""
        return side_value(self, rows)

    def value_of_every_row(self) -> Any:
        """The measure's value on every row of the two columns."""
        if self.codes is not None and len(self.codes[0][0]) >= 2:
            (first_codes, n_first), (second_codes, n_second) = self.codes
            return cramersv_of_codes(first_codes, n_first, second_codes, n_second)
        return side_value(self, np.ones(len(self.first), dtype=bool))

    def sides(
        self, buckets: SideBuckets, groups: np.ndarray, n_groups: int, right: int
    ) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """The measure's values [group, candidate] on the left and on the right side of every
        candidate (right: the rest of the group's rows, `MISSING_ON_RIGHT`, or with threshold buckets the
        rows above the threshold, `MISSING_ON_NEITHER`), the rows of group g where `groups` is g; None for a
        measure without them."""
        return side_values(self, buckets, groups, n_groups, right)


def side_values(
    side: SideMeasure, buckets: SideBuckets, groups: np.ndarray, n_groups: int, right: int
) -> Optional[Tuple[np.ndarray, np.ndarray]]:
    """`SideMeasure.sides` of a `SideMeasure`."""
    if side.measure is pearsons or side.measure is pointbiserial:
        first, second = side.numbers()
        # A column of extreme sizes is scaled side by side, each by its own rows, as the measure does.
        if first is None or second is None or pearson_extreme(first) or pearson_extreme(second):
            return None
        left, rest = _core.pearson_side_correlations(
            first, second, buckets.of_row, groups, buckets.k, n_groups, buckets.cumulative, right
        )
        return left, rest
    if side.codes is None:
        return None
    (first_codes, n_first), (second_codes, n_second) = side.codes
    n_buckets = buckets.n_buckets
    if n_groups * n_first * n_second * n_buckets > MAX_TABLE_CELLS:
        return None
    return code_sides(groups, side.codes, buckets, n_groups, right)


def code_sides(
    groups: np.ndarray, codes: Tuple[Codes, Codes], buckets: SideBuckets, n_groups: int, right: int
) -> Tuple[np.ndarray, np.ndarray]:
    """Cramér's V [group, candidate] on both sides of every candidate of two coded columns (the
    rows of group g where `groups` is g), counted and measured in one call of the C++ core, bit
    for bit `cramersv_of_table` of each side's table of counts."""
    (first_codes, n_first), (second_codes, n_second) = codes
    left, rest = _core.cramers_v_code_sides(
        groups, first_codes, n_first, second_codes, n_second, buckets.of_row, buckets.n_buckets, n_groups, buckets.k,
        buckets.cumulative, right == MISSING_ON_NEITHER,
    )
    return left, rest


def _code_sides_reference(
    groups: np.ndarray, codes: Tuple[Codes, Codes], buckets: SideBuckets, n_groups: int, right: int
) -> Tuple[np.ndarray, np.ndarray]:
    (first_codes, n_first), (second_codes, n_second) = codes
    n_buckets = buckets.n_buckets
    in_group = groups >= 0
    counted = in_group & (first_codes >= 0) & (second_codes >= 0)
    cells = ((groups * n_first + first_codes) * n_second + second_codes) * n_buckets + buckets.of_row
    tables = np.bincount(cells[counted], minlength=n_groups * n_first * n_second * n_buckets)
    tables = tables.reshape(n_groups, n_first, n_second, n_buckets)
    rows = np.bincount((groups * n_buckets + buckets.of_row)[in_group], minlength=n_groups * n_buckets)
    rows = rows.reshape(n_groups, n_buckets)
    values = []
    for side_tables, side_rows_ in zip(_left_right(tables, buckets, right), _left_right(rows, buckets, right)):
        values.append(np.array([
            [cramersv_of_table(side_tables[g, :, :, j]) if side_rows_[g, j] >= 2 else math.nan
             for j in range(buckets.k)]
            for g in range(n_groups)
        ], dtype=np.float64).reshape(n_groups, buckets.k))
    return values[0], values[1]


def _sides_reference(
    side: SideMeasure, buckets: SideBuckets, groups: np.ndarray, n_groups: int, right: int
) -> Tuple[np.ndarray, np.ndarray]:
    index, k = buckets.of_row, buckets.k
    values = np.full((2, n_groups, k), math.nan)
    for g in range(n_groups):
        member = groups == g
        for j in range(k):
            on_left = index <= j if buckets.cumulative else index == j
            on_right = ~on_left & (index != k + 1) if buckets.cumulative and right == MISSING_ON_NEITHER else ~on_left
            for position, rows in enumerate((member & on_left, member & on_right)):
                values[position, g, j] = _side_value_reference(side, rows)
    return values[0], values[1]


Sides = Optional[Tuple[np.ndarray, np.ndarray]]


def group_codes(privileged: np.ndarray, unprivileged: np.ndarray) -> Optional[np.ndarray]:
    """The two protected groups of the rows as group codes (0 privileged, 1 unprivileged, -1
    neither), or None where a row belongs to both and the groups cannot be told apart by one code."""
    if (privileged & unprivileged).any():
        return None
    return np.where(privileged, 0, np.where(unprivileged, 1, -1)).astype(np.int64)


def sizes(sides: Sides) -> Sides:
    """The absolute values of the one group's `SideMeasure.sides`: the proxy scores of the sides."""
    return None if sides is None else (np.abs(sides[0][0]), np.abs(sides[1][0]))


def differences(sides: Sides) -> Sides:
    """The absolute differences between two groups' `SideMeasure.sides`: the correlation
    differences of the sides."""
    return None if sides is None else (np.abs(sides[0][0] - sides[0][1]), np.abs(sides[1][0] - sides[1][1]))


def side_value(side: SideMeasure, rows: np.ndarray) -> Any:
    """The measure's value of a `SideMeasure` on the rows of a mask."""
    if side.codes is None or np.count_nonzero(rows) < 2:
        return _side_value_reference(side, rows)
    (first_codes, n_first), (second_codes, n_second) = side.codes
    return cramersv_of_codes(first_codes[rows], n_first, second_codes[rows], n_second)


def _side_value_reference(side: SideMeasure, rows: np.ndarray) -> Any:
    return side.measure(side.first[rows], side.second[rows]).value
