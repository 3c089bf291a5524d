"""The histogram of one column of a tabular dataset: one bin per value for texts and for at most a hundred
distinct whole numbers, else equal-width bins, as pandas' `value_counts(bins=...)` cuts them.

`column_histogram` reads the column once and counts through the binning kernel; the plain pandas
computation stays beside it as the reference. Missing and infinite values are left out of the bins.
"""
from __future__ import annotations

from typing import Any, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq.datasets.utils import str_index

__all__ = ["column_histogram"]

# Numeric columns with at most this many distinct whole numbers get one bin per value.
_MAX_ENCODED_VALUES = 100
# The values first tested for a fraction before the whole column is.
_WHOLE_TEST_HEAD = 1024
# Columns of NumPy booleans, integers and floats are numeric with the same values whether or not they
# go through pandas' `convert_dtypes`, which costs more than the whole histogram.
_PLAIN_NUMERIC_KINDS = "biuf"
# pandas labels its bins by edges rounded to three decimals, scaling them by 10**3: beyond this an
# edge overflows there (and infinite or NaN edges fail outright).
_LARGEST_LABELLED_EDGE = np.finfo(np.float64).max / 1e3


def column_histogram(column: pd.Series, bins: int = 15) -> List[List[Any]]:
    """[labels, counts] of `column` (a column of the dataset's table, before type conversion)."""
    if not (isinstance(column.dtype, np.dtype) and column.dtype.kind in _PLAIN_NUMERIC_KINDS):
        column = column.convert_dtypes()
        if not pd.api.types.is_numeric_dtype(column.dtype):
            return _value_counts(column)
    values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    finite = np.isfinite(values)
    if not finite.all():
        values = values[finite]
    if values.size == 0:
        return [[], []]
    is_encoded, n_bins = _bin_choice(values, bins)
    lowest, highest = values.min(), values.max()
    unresolved = _unresolved_span_histogram(values, lowest, highest, n_bins, is_encoded)
    if unresolved is not None:
        return unresolved
    # The intervals depend on the extremes and the bin count alone, so cutting those two values gives
    # exactly the labels pandas gives the whole column (and its errors, for a bin count below one).
    intervals = pd.cut(np.array([lowest, highest]), n_bins, include_lowest=True).categories
    edges = _cut_edges(lowest, highest, n_bins)
    # Bins closed on the right (the first also on the left) are the kernel's bins, closed on the left
    # (the last also on the right), of the negated values between the negated edges.
    counts = _core.histogram_counts(-values, -edges[::-1])[::-1]
    return [[str_index(interval, is_encoded) for interval in intervals], [int(count) for count in counts]]


def _bin_choice(values: np.ndarray, bins: int) -> Tuple[bool, int]:
    """(is_encoded, number of bins): one bin per value for at most a hundred distinct whole numbers."""
    # A fractional value among the first few settles the test without flooring the whole column.
    head = values[:_WHOLE_TEST_HEAD]
    if not np.array_equal(head, np.floor(head)) or not np.array_equal(values, np.floor(values)):
        return False, bins
    # The count stops one past the most an encoded column has.
    distinct = int(_core.distinct_counts_bounded([values], _MAX_ENCODED_VALUES, 1)[0])
    if distinct <= _MAX_ENCODED_VALUES:
        return True, distinct
    return False, bins


def _cut_edges(lowest: float, highest: float, n_bins: int) -> np.ndarray:
    """The edges pandas' `cut` makes for `n_bins` equal-width bins: the lowest edge lowered by 0.1% of the
    range so that the smallest value falls in the first bin, or, without a range, the value widened by
    0.1% of itself (by 0.001 for 0) on either side."""
    if lowest == highest:
        lowest -= 0.001 * abs(lowest) if lowest != 0 else 0.001
        highest += 0.001 * abs(highest) if highest != 0 else 0.001
        return np.linspace(lowest, highest, n_bins + 1, endpoint=True)
    edges = np.linspace(lowest, highest, n_bins + 1, endpoint=True)
    edges[0] -= (highest - lowest) * 0.001
    return edges


def _unresolved_span_histogram(values: np.ndarray, lowest: float, highest: float, n_bins: int,
                               is_encoded: bool) -> Optional[List[List[Any]]]:
    """The histogram of a column whose equal-width edges cannot be written as distinct finite floats,
    else None (every ordinary column).

    Two spans defeat them: one beyond the largest float (-1e308 to 1e308), whose edges are weighed
    from the two extremes instead of stepped up from the lowest by a width that overflows, and one
    narrower than the floats can cut into `n_bins` (ids near 1.5e18 a few hundred apart, 0 beside
    5e-324), which gets one bin holding every value."""
    if n_bins < 1:
        return None
    with np.errstate(over="ignore", invalid="ignore"):
        edges = _cut_edges(lowest, highest, n_bins)
        if np.all(np.diff(edges) > 0) and np.all(np.abs(edges) < _LARGEST_LABELLED_EDGE):
            return None
    lowest, highest = float(lowest), float(highest)
    # Each edge weighs the two extremes (each weight at most 1) rather than adding widths to the
    # lowest: no span, width or edge overflows.
    share = np.arange(n_bins + 1, dtype=np.float64) / n_bins
    edges = lowest * (1.0 - share) + highest * share
    if lowest == highest or not np.all(np.diff(edges) > 0):
        edges = np.array([lowest, highest])
    lowered = lowest - (0.001 * highest - 0.001 * lowest)
    if np.isfinite(lowered):
        edges[0] = lowered
    intervals = [pd.Interval(left, right, closed="right") for left, right in zip(edges[:-1], edges[1:])]
    if len(intervals) == 1:
        counts = np.array([values.size])
    else:
        counts = _core.histogram_counts(-values, -edges[::-1])[::-1]
    return [[str_index(interval, is_encoded) for interval in intervals], [int(count) for count in counts]]


def _value_counts(column: pd.Series) -> List[List[Any]]:
    """One entry per distinct present value, in order of first occurrence."""
    counts = column.value_counts(sort=False, dropna=True)
    return [[str_index(value, True) for value in counts.index], [int(count) for count in counts]]


def _column_histogram_reference(column: pd.Series, bins: int = 15) -> List[List[Any]]:
    """The histogram through pandas alone: the column converted as the dataset's `to_dataframe` converts
    it, and the numbers cut by `value_counts(bins=...)`."""
    column = column.convert_dtypes()
    if not pd.api.types.is_numeric_dtype(column.dtype):
        return _value_counts(column)
    present = column.dropna().to_numpy(dtype=np.float64)
    present = present[np.isfinite(present)]
    if present.size == 0:
        return [[], []]
    distinct = np.unique(present)
    is_encoded = bool(distinct.size <= _MAX_ENCODED_VALUES and np.all(distinct == np.floor(distinct)))
    n_bins = distinct.size if is_encoded else bins
    unresolved = _unresolved_span_histogram(present, present.min(), present.max(), n_bins, is_encoded)
    if unresolved is not None:
        return unresolved
    counts = pd.Series(present).value_counts(bins=n_bins, sort=False)
    return [[str_index(value, is_encoded) for value in counts.index], [int(count) for count in counts]]
