"""The statistics of one column on a part's rows: distinct values, extremes, centre, quantiles and
the spread pooled with another dataset."""
from __future__ import annotations

import math
from typing import Any, List, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq._object_codes import holds_objects

__all__ = ["combined_std", "extreme", "mean", "median", "quantiles", "sorted_distinct"]


def sorted_distinct(values: pd.Series) -> Tuple[Any, ...]:
    """The distinct values in ascending order; a missing value counts as one, listed last."""
    distinct = values.drop_duplicates()
    missing = distinct.isna().to_numpy()
    ordered = sorted(distinct[~missing].tolist())
    if missing.any():
        ordered.append(distinct[missing].iloc[0])
    return tuple(ordered)


def extreme(values: pd.Series, which: str) -> Any:
    """The smallest or largest present value, in the column's own type; NaN when none is present."""
    present = values.dropna()
    if len(present.index) == 0:
        return math.nan
    if isinstance(present.dtype, np.dtype) and not holds_objects(present.dtype):
        array = present.to_numpy()
        return array.min() if which == "min" else array.max()
    return present.min() if which == "min" else present.max()


def median(values: pd.Series) -> float:
    present = _present_numbers(values)
    return float(np.median(present)) if present.size else math.nan


def mean(values: pd.Series) -> float:
    present = _present_numbers(values)
    return float(np.mean(present)) if present.size else math.nan


def quantiles(values: pd.Series, quantile_vals: Sequence[float]) -> List[float]:
    present = _present_numbers(values)
    if present.size == 0:
        return [math.nan] * len(quantile_vals)
    return np.quantile(present, list(quantile_vals)).tolist()


def combined_std(mine: pd.Series, theirs: pd.Series) -> float:
    """The standard deviation of the present values of both columns pooled; NaN when none is present."""
    pooled = pd.concat([mine, theirs], ignore_index=True).dropna().to_numpy(dtype=np.float64)
    if not pooled.size:
        return math.nan
    # Values whose squares pass the largest float give an infinite spread, and infinite values none; the
    # binning takes either as "no finite bin width", so NumPy's warnings about them are not the caller's.
    with np.errstate(over="ignore", invalid="ignore"):
        return float(np.std(pooled))


def _present_numbers(values: pd.Series) -> np.ndarray:
    return values.dropna().to_numpy(dtype=np.float64)
