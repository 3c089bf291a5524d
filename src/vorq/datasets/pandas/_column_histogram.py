"""The histogram of one column of a tabular dataset: one bin per value for texts and for at most a hundred
distinct whole numbers, else equal-width bins, as pandas' `value_counts(bins=...)` cuts them.

`column_histogram` reads the column once and counts through the binning kernel; the plain pandas
computation stays beside it as the reference. Missing and infinite values are left out of the bins.
"""
from __future__ import annotations

import functools
from typing import Any, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq._object_codes import TextCodes, holds_objects, text_codes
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


def column_histogram(column: pd.Series, bins: int = 15, coded: Optional[TextCodes] = None) -> List[List[Any]]:
    """[labels, counts] of `column` (a column of the dataset's table, before type conversion); `coded`
    may hold the text codes of its values, found already."""
    if not (isinstance(column.dtype, np.dtype) and column.dtype.kind in _PLAIN_NUMERIC_KINDS):
        counted = _text_value_counts(column, coded)
        if counted is not None:
            return counted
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


def _text_value_counts(column: pd.Series, coded: Optional[TextCodes]) -> Optional[List[List[Any]]]:
    """The histogram of a column of objects or of pandas' texts whose present values are all texts, from
    their codes: one counting pass, in place of the conversion to pandas' text type and its count of
    every value, listed in the order that count lists them. None for any other column."""
    if not holds_objects(column.dtype):
        return None
    values = column.to_numpy(dtype=object)
    if coded is None:
        coded = text_codes(values)
    if coded is None:
        return None
    counts = np.bincount(coded.codes, minlength=len(coded.texts))[:coded.n_present]
    order = np.arange(coded.n_present)
    # Texts beside a missing time stay objects, counted in the order they first appear; the conversion
    # turns any other column of texts into pandas' text type, whose count lists them as `_text_order` does.
    if pd.api.types.infer_dtype(values, skipna=True) == "string":
        order = _text_order(counts)
    return [[coded.texts[k] for k in order], [int(counts[k]) for k in order]]


def _text_order(counts: np.ndarray) -> np.ndarray:
    """The order in which pandas' text type lists its values' counts, given the counts in the order the
    values first appear: that order itself, or (where its count sorts them) the order pandas' sort of
    the counts, largest first, leaves them in."""
    if not _text_counts_sorted():
        return np.arange(len(counts))
    return pd.Series(counts).sort_values(ascending=False).index.to_numpy()


@functools.lru_cache(maxsize=None)
def _text_counts_sorted() -> bool:
    """Whether the count of pandas' text type lists its values by count rather than by first appearance
    (a text seen first, and less often, comes out last)."""
    listed = pd.array(["rare", "common", "common"], dtype="string").value_counts(dropna=True)
    return bool(listed.index[0] == "common")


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
