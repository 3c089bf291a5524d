"""The standardised feature space of the neighbour-based fairness metrics, searched in the core.

Every subset of a table's rows is searched as the metrics search it when handed those rows alone:
the table is coded once (numbers as numbers, a text column as codes), and a subset's text codes are
renumbered in order of first appearance among its own rows, its incomplete rows dropped, its columns
standardised with the arithmetic of scikit-learn's `StandardScaler` and its neighbours found by the
core's copy of the ball tree, so that the neighbours and the consistency are the same to the last bit.
"""
from __future__ import annotations

import math
from typing import Any, List, NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from vorq import _core
from vorq.utils import thread_count
from vorq._object_codes import factorize, holds_objects

__all__ = ["CONSISTENCY_NEIGHBOURS", "CodedRows", "GroupedRows", "NEIGHBOURS", "coded_rows", "consistency",
           "each_group_consistency", "group_consistencies", "grouped_rows", "scaled_down_huge_columns",
           "sides_group_consistencies", "standardised"]

NEIGHBOURS = 10  # also the fewest rows the neighbour-based metrics are computed for
CONSISTENCY_NEIGHBOURS = 5
_LEAF_SIZE = 30  # NearestNeighbors' default leaf size, which shapes the tree and so the order of ties
_EPS = np.finfo(np.float64).eps
_HUGE_COLUMN = 2.0 ** 480  # the core's huge_column_exponent: past it a column's sum of squares may overflow


class CodedRows(NamedTuple):
    """A table's rows as numbers: the columns `text` hold codes from 0 below `n_codes` in order of first
    appearance, missing values NaN."""

    values: np.ndarray
    text: np.ndarray
    n_codes: int


def coded_rows(data: Any) -> Optional[CodedRows]:
    """The table coded once for all its subsets, or None when a subset's coding would depend on which
    rows it holds (a column of text beside numbers, or of a kind the metrics take apart column by column)."""
    values = np.asarray(data)
    if values.ndim != 2 or values.shape[1] == 0:
        return None  # for the reference to refuse
    if values.dtype.kind in "biuf":
        return CodedRows(values.astype(np.float64), np.zeros(0, dtype=np.int64), 0)
    frame = data if isinstance(data, pd.DataFrame) else pd.DataFrame(values)
    coded = np.empty(values.shape, dtype=np.float64)
    text: List[int] = []
    n_codes = 0
    for position, (_, column) in enumerate(frame.items()):
        if pd.api.types.is_numeric_dtype(column.dtype):
            coded[:, position] = column.to_numpy(dtype=np.float64, na_value=np.nan)
            continue
        if not holds_objects(column.dtype):
            return None
        numbers = pd.to_numeric(column, errors="coerce")
        missing = column.isna().to_numpy()
        texts = numbers.isna().to_numpy() & ~missing
        if not texts.any():
            coded[:, position] = numbers.to_numpy(dtype=np.float64, na_value=np.nan)
        elif np.array_equal(texts, ~missing):
            # A subset of such a column holds text or only missing values, coded alike either way.
            codes, kinds = factorize(column)
            coded[:, position] = np.where(codes < 0, np.nan, codes)
            text.append(position)
            n_codes = max(n_codes, len(kinds))
        else:
            return None
    return CodedRows(coded, np.asarray(text, dtype=np.int64), n_codes)


class GroupedRows(NamedTuple):
    """A coded table with each row's group (-1 for none) and its prediction, as the core takes them."""

    coded: CodedRows
    groups: np.ndarray
    pred: np.ndarray
    n_groups: int


def grouped_rows(coded: CodedRows, pred: Any, masks: Sequence[np.ndarray]) -> Optional[GroupedRows]:
    """The table's rows with their groups (masks over its rows), or None where a row is in two groups or
    the predictions are numbers whose sums the core does not take as NumPy's (anything but integers,
    booleans and doubles)."""
    pred = np.asarray(pred)
    if not (pred.dtype.kind in "biu" or pred.dtype == np.float64) or (np.sum(masks, axis=0) > 1).any():
        return None
    groups = np.full(len(pred), -1, dtype=np.int64)
    for index, mask in enumerate(masks):
        groups[mask] = index
    return GroupedRows(coded, groups, pred.astype(np.float64), len(masks))


def group_consistencies(grouped: GroupedRows, rows: np.ndarray) -> List[float]:
    """The consistency of each group's rows among the table rows `rows`, all groups in one call of the core."""
    return sides_group_consistencies(grouped, [rows])[0]


def sides_group_consistencies(grouped: GroupedRows, sides: Sequence[np.ndarray]) -> List[List[float]]:
    """For each side (table rows), the consistency of each group's rows among them, as `group_consistencies`
    gives it for that side alone: every side and group in one call of the core, searched side by side on
    the scans' threads."""
    coded = grouped.coded
    offsets = np.zeros(len(sides) + 1, dtype=np.int64)
    np.cumsum([len(side) for side in sides], out=offsets[1:])
    rows = np.concatenate([np.asarray(side, dtype=np.int64) for side in sides]) if sides else offsets[:0]
    values = _core.group_consistencies(coded.values, grouped.groups, grouped.pred, rows, offsets, grouped.n_groups,
                                       coded.text, coded.n_codes, NEIGHBOURS, CONSISTENCY_NEIGHBOURS, _LEAF_SIZE,
                                       thread_count())
    return values.tolist()


def each_group_consistency(coded: CodedRows, pred: Any, masks: Sequence[np.ndarray]) -> List[float]:
    """The consistency of each group (a mask over the table's rows), one group at a time."""
    pred = np.asarray(pred)
    rows = np.arange(len(pred))
    return [_consistency_of_rows(coded, rows[mask], pred[mask]) for mask in masks]


def _consistency_of_rows(coded: CodedRows, rows: np.ndarray, pred: np.ndarray) -> float:
    values = _core.gather_first_seen(coded.values, rows, coded.text, coded.n_codes)
    complete = np.isfinite(values).all(axis=1)
    values, pred = values[complete], pred[complete]
    if values.shape[0] < NEIGHBOURS:
        return math.nan
    neighbours = _core.ball_tree_neighbours(standardised(values), NEIGHBOURS, _LEAF_SIZE, thread_count())
    return consistency(pred, neighbours)


def scaled_down_huge_columns(values: np.ndarray) -> np.ndarray:
    """The finite values with each column whose largest magnitude passes 2**480 multiplied by the power of
    two that brings it into [1, 2), as the core does before it standardises. Standardising cannot tell the
    scaled column from the original (every sum, square, root and quotient scales exactly), but the
    original's sum of squares could overflow and turn the whole column into NaN; other columns are kept."""
    largest = np.max(np.abs(values), axis=0, initial=0.0)
    huge = largest > _HUGE_COLUMN
    if not huge.any():
        return values
    values = values.copy(order="K")  # in its layout, on which NumPy's order of summing depends
    values[:, huge] = np.ldexp(values[:, huge], -np.frexp(largest[huge])[1] + 1)
    return values


def standardised(values: np.ndarray) -> np.ndarray:
    """`StandardScaler().fit_transform(values)` for finite values, in its operations and their order:
    the two-pass variance with its correction, near-constant columns scaled by 1; huge columns are first
    scaled down (`scaled_down_huge_columns`)."""
    values = scaled_down_huge_columns(values)
    n = values.shape[0]
    total = np.sum(values, axis=0)
    mean = (np.zeros(values.shape[1]) + total) / n
    centred = values - total / n
    correction = np.sum(centred, axis=0)
    centred **= 2
    variance = np.sum(centred, axis=0)
    variance -= correction ** 2 / n
    variance = variance / n
    scale = np.sqrt(variance)
    scale[variance <= n * _EPS * variance + (n * mean * _EPS) ** 2] = 1.0
    scaled = values - mean
    scaled /= scale
    return scaled


def consistency(pred: np.ndarray, neighbours: np.ndarray) -> float:
    """1 minus the mean gap between each row's prediction and the mean prediction of the first entries of
    its neighbour list, to 2 decimal places."""
    deviations = np.abs(pred - pred[neighbours[:, :CONSISTENCY_NEIGHBOURS]].mean(axis=1))
    return float(np.round(1 - deviations.mean(), 2))
