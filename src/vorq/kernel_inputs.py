"""Conversion of arrays into the float64 form the compiled kernels take, where that conversion
keeps every result equal to what NumPy computes on the original array."""
from __future__ import annotations

from typing import Optional

import numpy as np

__all__ = ["as_exact_float64"]

# Integers below this magnitude convert to float64 exactly, and so do their differences, so a
# kernel working in float64 computes what NumPy computes in integer arithmetic.
_EXACT_INTEGER_LIMIT = 2**52


def as_exact_float64(array: np.ndarray, *, allow_bool: bool = False) -> Optional[np.ndarray]:
    """`array` (one-dimensional) as float64, or None when NumPy would compute on it differently:
    narrow floats (NumPy computes in their own precision), very large integers, and booleans
    unless `allow_bool` (NumPy's histogram converts them with a warning of its own)."""
    if array.ndim != 1:
        return None
    if array.dtype == np.float64:
        return array
    if array.dtype.kind == "b" and allow_bool:
        return array.astype(np.float64)
    if array.dtype.kind in "iu":
        if array.size and max(abs(int(array.min())), abs(int(array.max()))) >= _EXACT_INTEGER_LIMIT:
            return None
        return array.astype(np.float64)
    return None
