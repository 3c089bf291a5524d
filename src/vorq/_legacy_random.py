"""Draws of NumPy's process-wide generator made in the C++ core, output for output as NumPy makes them.

The exploratory analysis takes all of its randomness from NumPy's legacy process-wide generator
(`numpy.random.seed`; its shuffles of samples, and its hypergeometric draws). The kernels that shuffle
or draw in C++ take its state from `numpy.random.get_state()` and the state after their draws is
written back with `set_state`, so the stream goes on exactly as if NumPy had drawn: later draws, and
results depending on them, are the same. `hypergeometric` is `numpy.random.hypergeometric` so made,
NumPy's own call its reference.
"""
from __future__ import annotations

import math
from typing import Any, NamedTuple, Optional, Tuple

import numpy as np

from vorq import _core

__all__ = ["LegacyState", "hypergeometric", "put_state", "take_state"]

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


def hypergeometric(ngood: Any, nbad: Any, nsample: Any, size: Any = None) -> Any:
    """`numpy.random.hypergeometric(ngood, nbad, nsample, size)`, drawn in the core: the same draws,
    the same checks and messages, the same shape (a Python int for scalars without a size), and the
    generator left where NumPy leaves it."""
    taken = take_state()
    if taken is None:
        return _hypergeometric_reference(ngood, nbad, nsample, size)
    good, bad, sample = (np.asarray(values, dtype=np.int64) for values in (ngood, nbad, nsample))
    scalar = good.ndim == bad.ndim == sample.ndim == 0
    _require_drawable(good, bad, sample, scalar)
    shape = _output_shape(size, (good.shape, bad.shape, sample.shape))
    if scalar:
        # One parameter set however many draws: its arrays of equal values are never made.
        drawn, key, pos = _core.legacy_hypergeometric_of_one_set(taken.key, taken.pos, int(good), int(bad),
                                                                 int(sample), math.prod(shape))
    else:
        flat = [np.ascontiguousarray(np.broadcast_to(values, shape)).reshape(-1) for values in (good, bad, sample)]
        drawn, key, pos = _core.legacy_hypergeometric(taken.key, taken.pos, *flat)
    put_state(taken, key, pos)
    if scalar and size is None:
        return int(drawn[0])
    return drawn.reshape(shape)


def _hypergeometric_reference(ngood: Any, nbad: Any, nsample: Any, size: Any = None) -> Any:
    return np.random.hypergeometric(ngood, nbad, nsample, size)


def _require_drawable(good: np.ndarray, bad: np.ndarray, sample: np.ndarray, scalar: bool) -> None:
    """NumPy's checks of the parameters, in its order, with its messages."""
    if np.any(good + bad < sample):
        raise ValueError("ngood + nbad < nsample")
    for name, values in (("ngood", good), ("nbad", bad)):
        if np.any(values < 0):
            raise ValueError(f"{name} < 0")
    if np.any(sample < 1):
        raise ValueError("nsample < 1 or nsample is NaN" if scalar else "nsample < 1 or nsample contains NaNs")


def _output_shape(size: Any, shapes: Tuple[Tuple[int, ...], ...]) -> Tuple[int, ...]:
    """The shape of the draws: the parameters' broadcast shape, or `size`, to which they must broadcast."""
    if size is None:
        return np.broadcast_shapes(*shapes)
    wanted = tuple(int(length) for length in np.atleast_1d(size))
    if np.broadcast_shapes(wanted, *shapes) != wanted:
        raise ValueError("size is not compatible with inputs")
    return wanted
