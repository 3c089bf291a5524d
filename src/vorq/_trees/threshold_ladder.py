"""The candidate thresholds of a continuous column of an issue-tree node: the distinct linear
quantiles of the node's values at the levels step, 2 * step, ... below 1, with a step of
`min_samples` / rows and at least 0.01; the median when no level is left.

`threshold_candidates` reads them from the split-search kernels; `_threshold_candidates_reference`
computes them with NumPy's quantile, unique and median, and the two agree bit for bit. Both read a
-0.0 as 0.0: NumPy picks between equal zeros by the internals of its sort, so a threshold's text
would otherwise change at random.
"""
from __future__ import annotations

from typing import Any, List, Tuple

import numpy as np
import pandas as pd

from vorq._trees import split_search
from vorq._object_codes import holds_objects

__all__ = ["present_threshold_candidates", "threshold_candidates"]


def threshold_candidates(values: np.ndarray, min_samples: int, number_of_samples: int) -> Tuple[float, List[Any]]:
    """(quantile step, thresholds ascending) of a column with at least two distinct values."""
    values = _positive_zeros(values)
    step, _ = split_search.quantile_levels(min_samples, number_of_samples)
    search = split_search.continuous_candidates(values, min_samples, number_of_samples)
    # The array engine takes the mean where the median is the maximum; an issue tree keeps the median.
    if search.mean_fallback:
        return step, [np.median(values)]
    return step, list(search.candidates)


def present_threshold_candidates(values: np.ndarray, min_samples: int, number_of_samples: int) -> Tuple[float, List[Any]]:
    """`threshold_candidates` of a column that may hold missing values: the thresholds come from the
    values present, the node's size setting the ladder, and a single value present beside missing
    ones is the one threshold, which parts the two (the rows without a value take the right side)."""
    if not split_search.holds_missing(values):
        return threshold_candidates(values, min_samples, number_of_samples)
    present = values[~np.asarray(pd.isna(values), dtype=bool)]
    if holds_objects(present.dtype):
        present = present.astype(np.float64)
    if len(present) and (present == present[0]).all():
        return split_search.quantile_levels(min_samples, number_of_samples)[0], [_positive_zeros(present)[0].item()]
    return threshold_candidates(present, min_samples, number_of_samples)


def _threshold_candidates_reference(values: np.ndarray, min_samples: int, number_of_samples: int) -> Tuple[float, List[Any]]:
    values = _positive_zeros(values)
    step, levels = split_search.quantile_levels(min_samples, number_of_samples)
    row_values = list(np.unique(np.quantile(values, levels)))
    return step, row_values if row_values else [np.median(values)]


def _positive_zeros(values: np.ndarray) -> np.ndarray:
    return values + 0.0 if values.dtype == np.float64 else values
