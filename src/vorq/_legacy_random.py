"""Draws of NumPy's process-wide generator made in the C++ core, output for output as NumPy makes them.

The exploratory analysis takes all of its randomness from NumPy's legacy process-wide generator
(`numpy.random.seed`; its shuffles of samples, and its hypergeometric draws, which NumPy makes
itself). The kernels that shuffle in C++ take its state from
`numpy.random.get_state()` and the state after their draws is written back with `set_state`, so the
stream goes on exactly as if NumPy had drawn: later draws, and results depending on them, are the same.
"""
from __future__ import annotations

from typing import NamedTuple, Optional

import numpy as np

__all__ = ["LegacyState", "put_state", "take_state"]

# The kernels index sequences with 32-bit draws; NumPy switches to 64-bit draws beyond this length.
_KERNEL_LENGTH_LIMIT = 2**32


class LegacyState(NamedTuple):
    """The process-wide generator's state as `numpy.random.get_state()` gives it."""

    key: np.ndarray
    pos: int
    has_gauss: int
    cached_gaussian: float


def take_state(length: int = 0) -> Optional[LegacyState]:
    """The generator's state for a kernel that shuffles sequences of `length` items, or None when the
    kernels cannot stand in for NumPy (a generator other than MT19937, or sequences too long)."""
    state = np.random.get_state()
    if not isinstance(state, tuple) or state[0] != "MT19937" or length >= _KERNEL_LENGTH_LIMIT:
        return None
    return LegacyState(state[1], int(state[2]), int(state[3]), float(state[4]))


def put_state(taken: LegacyState, key: np.ndarray, pos: int) -> None:
    """Write back the state a kernel left, keeping the cached normal draw it does not touch."""
    np.random.set_state(("MT19937", key, pos, taken.has_gauss, taken.cached_gaussian))
