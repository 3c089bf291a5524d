"""Pearson correlation of every feature with one compared column per segment, for the leakage checks.

`segment_correlations` answers, from one sweep of the compiled kernel over a segment's rows, what
`pearsons` gives feature by feature (`_segment_correlations_reference`), within 1e-12, by the same
rule: NaN for a segment of fewer than two rows, for a column constant over the segment and for a NaN
value; a column of extreme sizes scaled before the products; two rows on a line.

The columns are made comparable first (`comparable_matrix`): numbers as floats, text as the code of
its category among the sorted categories, and a column whose values cannot be ordered as NaN.
"""
from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd

from vorq import _core
from vorq.measures import ordered_codes, pearsons
from vorq._object_codes import holds_objects

__all__ = ["comparable_column", "comparable_matrix", "segment_correlations"]

_NUMBER_KINDS = "biuf"
_NUMBER_TEXTS = {"integer", "floating", "mixed-integer-float", "decimal", "boolean", "empty"}


def comparable_column(values: Any) -> np.ndarray:
    """One column as float64: numbers as they are, text as sorted category codes (a missing value
    NaN), and all NaN when its values cannot be ordered."""
    array = np.asarray(values)
    if array.dtype.kind in _NUMBER_KINDS:
        return array.astype(np.float64)
    if holds_objects(array.dtype) and pd.api.types.infer_dtype(array, skipna=True) in _NUMBER_TEXTS:
        return pd.to_numeric(pd.Series(array), errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    coded = ordered_codes(array)
    if coded is None:
        return np.full(len(array), np.nan)
    codes = coded[0].astype(np.float64)
    codes[coded[0] < 0] = np.nan
    return codes


def comparable_matrix(frame: pd.DataFrame) -> np.ndarray:
    """The frame's columns, each made comparable, as one C-ordered rows x columns float64 array."""
    matrix = np.empty((len(frame), frame.shape[1]), dtype=np.float64)
    for position in range(frame.shape[1]):
        matrix[:, position] = comparable_column(frame.iloc[:, position])
    return matrix


def segment_correlations(features: np.ndarray, compared: np.ndarray, mask: np.ndarray) -> np.ndarray:
    """The correlation of every column of `features` (rows x columns, float64) with `compared` over
    the rows that the boolean `mask` selects."""
    return _core.segment_correlations(features, compared, np.asarray(mask, dtype=bool).view(np.uint8))


def _segment_correlations_reference(features: np.ndarray, compared: np.ndarray, mask: np.ndarray) -> np.ndarray:
    mask = np.asarray(mask, dtype=bool)
    y = compared[mask]
    return np.array([pearsons(features[mask, position], y).value for position in range(features.shape[1])],
                    dtype=np.float64)
