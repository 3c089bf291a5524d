"""Sums, means and spreads in the order the core computes them, which is NumPy's up to 2.4: the values
cast to float64 in buffers of 8192, each buffer summed pairwise as `np.sum` sums it, and the buffers'
sums added in row order. NumPy 2.5 sums a mean and a spread otherwise, in their last bit, so the
kernels' references state this order rather than call `np.mean` or `np.std`."""
from __future__ import annotations

import math

import numpy as np

__all__ = ["buffered_mean", "buffered_std", "buffered_sum"]

# The values cast and summed at a time.
BUFFER = 8192


def buffered_sum(values: np.ndarray) -> float:
    """The values' sum, buffer by buffer."""
    total = 0.0
    for start in range(0, len(values), BUFFER):
        total += float(np.sum(np.asarray(values[start:start + BUFFER], dtype=np.float64)))
    return total


def buffered_mean(values: np.ndarray) -> float:
    """The values' mean: their `buffered_sum` divided by their number."""
    return buffered_sum(values) / len(values)


def buffered_std(values: np.ndarray) -> float:
    """The values' standard deviation as `np.std` computes it: the square root of the mean of the squared
    deviations from the mean, both means by `buffered_mean`."""
    deviations = np.asarray(values, dtype=np.float64) - buffered_mean(values)
    return math.sqrt(buffered_mean(deviations * deviations))
