"""Correlation measures on subsets of one node's rows, as the proxy and correlation trees score the
sides of their candidate splits.

A `SideMeasure` holds the node's two value columns, gathered once for all candidates of the node;
the value of a side is the measure's value on the side's rows, in row order. Cramér's V takes the
category codes of the node, made once, through the contingency kernels (`side_value` beside its
reference `_side_value_reference`, which calls the measure on the gathered rows); every other
measure is called on the gathered rows.
"""
from __future__ import annotations

from typing import Any, Optional, Tuple

import numpy as np
import pandas as pd

from vorq.measures import MeasureCallback, cramersv, cramersv_of_codes, ordered_codes

__all__ = ["SideMeasure", "numeric_binary", "side_value"]

_NUMBER_KINDS = {"integer", "floating", "mixed-integer-float", "decimal", "boolean"}


def numeric_binary(values: np.ndarray) -> np.ndarray:
    """The two-valued variable of the binary-continuous measure as numbers, which the coefficient
    needs: numbers as they are (numbers held as objects as float64), other values (texts) as 0.0
    and 1.0 in order of first appearance, a missing value as NaN."""
    array = np.asarray(values)
    if array.dtype.kind in "biuf":
        return array
    if pd.api.types.infer_dtype(array, skipna=True) in _NUMBER_KINDS:
        return array.astype(np.float64)
    codes, _ = pd.factorize(array)
    return np.where(codes < 0, np.nan, codes.astype(np.float64))


class SideMeasure:
    """One measure of two value columns of a node (`first` and `second`, the measure's argument
    order), asked for subsets of the node's rows given as boolean masks."""

    def __init__(self, measure: MeasureCallback, first: np.ndarray, second: np.ndarray):
        self.measure = measure
        self.first = np.asarray(first)
        self.second = np.asarray(second)
        self.codes: Optional[Tuple[Tuple[np.ndarray, int], Tuple[np.ndarray, int]]] = None
        if measure is cramersv:
            first_codes, second_codes = ordered_codes(self.first), ordered_codes(self.second)
            if first_codes is not None and second_codes is not None:
                self.codes = (first_codes, second_codes)

    def value(self, rows: np.ndarray) -> Any:
        """The measure's value on the rows of the mask."""
        return side_value(self, rows)


def side_value(side: SideMeasure, rows: np.ndarray) -> Any:
    """The measure's value of a `SideMeasure` on the rows of a mask."""
    if side.codes is None:
        return _side_value_reference(side, rows)
    (first_codes, n_first), (second_codes, n_second) = side.codes
    if np.count_nonzero(rows) < 2:
        return _side_value_reference(side, rows)
    return cramersv_of_codes(first_codes[rows], n_first, second_codes[rows], n_second)


def _side_value_reference(side: SideMeasure, rows: np.ndarray) -> Any:
    return side.measure(side.first[rows], side.second[rows]).value
