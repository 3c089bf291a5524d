"""The range and the spread of two samples taken together, without building the pooled array.

Binning two samples needs the smallest and the largest value of both (equal-width edges) and, for
Scott's bin width, the standard deviation of the pooled values. The kernel reads both samples where
they are, sums NumPy's reduction buffers in NumPy's order on worker threads, and so gives exactly
`np.min`, `np.max` and `np.std` of the concatenated samples.
"""
from __future__ import annotations

from typing import Any, Optional, Tuple

import numpy as np

from vorq import _core
from vorq._buffered_sums import buffered_std
from vorq._kernel_inputs import as_exact_float64
from vorq.utils import thread_count

__all__ = ["pooled_range_and_spread"]


def pooled_range_and_spread(first: np.ndarray, second: np.ndarray, with_spread: bool = True,
                            threads: Optional[int] = None) -> Tuple[Any, Any, Optional[float]]:
    """(np.min, np.max, np.std) of the two one-dimensional samples concatenated; the spread is None
    without `with_spread`. Fails as NumPy does for no values at all. Samples that are not plain
    numbers (or not exactly float64) take the NumPy reference; `threads` None uses the scans' thread
    count, 0 every core."""
    exact = [as_exact_float64(sample) for sample in (first, second)]
    if exact[0] is None or exact[1] is None or not (first.size or second.size):
        return _pooled_range_and_spread_reference(first, second, with_spread)
    low, high, spread = _core.pooled_range_and_spread(exact[0], exact[1], with_spread,
                                                      thread_count() if threads is None else threads)
    return low, high, (spread if with_spread else None)


def _pooled_range_and_spread_reference(first: np.ndarray, second: np.ndarray,
                                       with_spread: bool = True) -> Tuple[Any, Any, Optional[float]]:
    pooled = np.concatenate([first, second])
    low, high = np.min(pooled), np.max(pooled)
    return low, high, (buffered_std(pooled) if with_spread else None)

