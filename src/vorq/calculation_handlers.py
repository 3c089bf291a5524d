"""Registries through which a user replaces a calculation for one type of data, and the
built-in two-sample binning that serves when nothing is registered.

Keys are types matched exactly: a function registered for a class is not found for its subclasses.
The package registers nothing itself.
"""
from __future__ import annotations

import math
from collections import defaultdict
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from vorq import _core
from vorq._kernel_inputs import as_exact_float64
from vorq._object_codes import category_codes, factorize, holds_objects
from vorq._pooled_statistics import pooled_range_and_spread
from vorq._value_span import wide_extremes
from vorq.utils import thread_count

__all__ = [
    "GENERIC_CALCULATION_HANDLERS",
    "HISTOGRAM_CALCULATION_HANDLERS",
    "default_histogram_handler",
    "get_calculation_handler",
    "get_histogram_calculator",
    "proxy_calculation_for_type",
    "register_histogram_handler",
    "scale_range",
]

HISTOGRAM_CALCULATION_HANDLERS: Dict[Any, Callable] = {}
# A lookup of a name creates its (empty) inner map, as a registration does.
GENERIC_CALCULATION_HANDLERS: Dict[str, Dict[Any, Callable]] = defaultdict(dict)

Proportions = Union[np.ndarray, List[float]]

def register_histogram_handler(atype: Any, handler: Callable) -> None:
    """Bin samples whose type is exactly `atype` with `handler` instead of the default."""
    HISTOGRAM_CALCULATION_HANDLERS[atype] = handler


def get_histogram_calculator(atype: Any) -> Callable:
    """The histogram function registered for `atype`, else `default_histogram_handler`."""
    return HISTOGRAM_CALCULATION_HANDLERS.get(atype, default_histogram_handler)


def proxy_calculation_for_type(calculation_name: str, atype: Any) -> Callable[[Callable], Callable]:
    """A decorator that registers its function as the handler of `calculation_name` for data of
    exactly the type `atype`, and returns the function unchanged."""

    def wrapped_register(handler: Callable) -> Callable:
        GENERIC_CALCULATION_HANDLERS[calculation_name][atype] = handler
        return handler

    return wrapped_register


def get_calculation_handler(calculation_name: str, atype: Any) -> Optional[Callable]:
    """The handler registered under `calculation_name` for `atype`, or None."""
    return GENERIC_CALCULATION_HANDLERS[calculation_name].get(atype)


def scale_range(input: np.ndarray, min: Any, max: Any) -> np.ndarray:  # noqa: A002 - public parameter names
    """Rescale the float array `input` in place to run from `min` to `max`, and return it.
    An array of equal values becomes all NaN."""
    with np.errstate(divide="ignore", invalid="ignore"):
        input += -np.min(input)
        input *= (max - min) / np.max(input)
        input += min
    return input


def default_histogram_handler(
    expected_dist: Sequence,
    new_dist: Sequence,
    number_of_bins: Optional[int] = None,
    bucket_type: str = "bins",
    is_categorical: bool = False,
    breakpoints: Optional[Sequence[float]] = None,
    **kwargs: Any,
) -> Tuple[Proportions, Proportions]:
    """Each sample's share of its values per bin (or per category), over bins common to both."""
    return bin_two_samples(expected_dist, new_dist, number_of_bins, bucket_type, is_categorical, breakpoints,
                           numeric=_numeric_proportions, extremes=_pooled_extremes)


def _default_histogram_handler_reference(*args: Any, **kwargs: Any) -> Tuple[Proportions, Proportions]:
    """Plain NumPy binning, called as `default_histogram_handler`; the kernel path must agree with it
    bit for bit."""
    return bin_two_samples(*args, numeric=_numeric_proportions_reference,
                           categorical=_category_proportions_reference, extremes=_pooled_extremes_reference,
                           **kwargs)


def default_bin_count(n_values: int) -> int:
    """Sturges' rule with the constant 3.322 and a floor of 10; fails for no values."""
    with np.errstate(divide="ignore"):
        return max(10, int(np.round(1 + 3.322 * np.log10(n_values))))


def bin_two_samples(
    expected_dist: Sequence,
    new_dist: Sequence,
    number_of_bins: Optional[int] = None,
    bucket_type: str = "bins",
    is_categorical: bool = False,
    breakpoints: Optional[Sequence[float]] = None,
    *,
    numeric: Callable,
    categorical: Optional[Callable] = None,
    extremes: Callable,
    **kwargs: Any,
) -> Tuple[Proportions, Proportions]:
    """The two-sample binning of `default_histogram_handler`, with the numeric (and, if given, the
    categorical) counting and the pooled extremes given by the caller; further keyword arguments
    (those of the measure call) are ignored."""
    expected = np.asarray(expected_dist)
    new = np.asarray(new_dist)
    # One-dimensional numbers always concatenate, so only they may skip building the pooled array
    # where nothing reads it (anything else fails, or not, there as it always has).
    plain = all(sample.ndim == 1 and sample.dtype.kind in "iufb" for sample in (expected, new))
    combined = None if plain else np.concatenate([expected, new])
    n_values = len(expected) + len(new) if combined is None else len(combined)
    if number_of_bins is None and breakpoints is None:
        number_of_bins = default_bin_count(n_values)
    if is_categorical:
        combined = np.concatenate([expected, new]) if combined is None else combined
        return (categorical or _category_proportions)(combined, len(expected))
    if breakpoints is None:
        assert number_of_bins is not None  # set above whenever no breakpoints are given
        edges = np.arange(0, number_of_bins + 1) / number_of_bins * 100
        if bucket_type == "bins":
            # The range of integers is taken exactly: their own type could wrap around in the
            # subtraction and make the edges run backwards.
            low, high = wide_extremes(*extremes(expected, new))
            edges = scale_range(edges, low, high)
            # The computed last edge can fall a unit in the last place below the maximum, which
            # would then go uncounted.
            edges[-1] = high
            return numeric(expected, new, edges)
        if bucket_type == "quantiles":
            combined = np.concatenate([expected, new]) if combined is None else combined
            return numeric(expected, new, edges, quantiles_of=combined)
        return numeric(expected, new, edges)
    return numeric(expected, new, np.asarray(breakpoints))


# Pooled types whose extremes the kernel reads (as float64) without changing the edges: narrower
# floats take their range in their own type, and the other types keep NumPy's own extremes.
_WIDE_POOLED_TYPES = (np.dtype(np.float64), np.dtype(np.int64), np.dtype(np.uint64))


def _pooled_extremes(expected: np.ndarray, new: np.ndarray) -> Tuple[Any, Any]:
    """The smallest and the largest value of both samples, read where they are."""
    if np.result_type(expected.dtype, new.dtype) not in _WIDE_POOLED_TYPES:
        return _pooled_extremes_reference(expected, new)
    low, high, _ = pooled_range_and_spread(expected, new, with_spread=False)
    return low, high


def _pooled_extremes_reference(expected: np.ndarray, new: np.ndarray) -> Tuple[Any, Any]:
    combined = np.concatenate([expected, new])
    return np.min(combined), np.max(combined)


# The present values of an object sample whose categories are counted in bulk: texts, or none at all.
_TEXT_KINDS = ("string", "empty")


def _category_proportions(combined: np.ndarray, n_expected: int) -> Tuple[List[float], List[float]]:
    """Shares of every category of the combined sample, in order of first occurrence (see the
    reference). Numbers, booleans and texts beside missing values of the kinds pandas writes are
    counted in bulk; any other mix of objects takes the reference's value-by-value path, where equality
    is the interpreter's own."""
    kind = combined.dtype.kind
    if holds_objects(combined.dtype):
        coded = category_codes(combined, _TEXT_KINDS)
        if coded is None:
            return _category_proportions_reference(combined, n_expected)
        codes, n_categories = coded
    elif kind in "iubf":
        # Narrow floats widen exactly, as their Python values do in the reference.
        codes, uniques = factorize(combined.astype(np.float64) if kind == "f" else combined, sort=False,
                                      use_na_sentinel=True)
        n_categories = len(uniques)
    else:
        return _category_proportions_reference(combined, n_expected)
    present = codes >= 0
    # Slot positions: each distinct value where it first occurs, and every NaN where it stands.
    first_positions = np.full(n_categories, len(codes), dtype=np.int64)
    np.minimum.at(first_positions, codes[present], np.flatnonzero(present))
    nan_positions = np.flatnonzero(~present)
    order = np.argsort(np.concatenate([first_positions, nan_positions]), kind="stable")
    shares: List[List[float]] = []
    for part, size in ((codes[:n_expected], n_expected), (codes[n_expected:], len(codes) - n_expected)):
        if not size:
            shares.append([])
            continue
        counts = np.concatenate([np.bincount(part[part >= 0], minlength=n_categories),
                                 np.zeros(len(nan_positions), dtype=np.int64)])
        shares.append((counts[order] / size).tolist())
    return shares[0], shares[1]


def _category_proportions_reference(combined: np.ndarray, n_expected: int) -> Tuple[List[float], List[float]]:
    """Shares of every category of the combined sample, in order of first occurrence. A NaN
    equals nothing, so each one is a category of its own that neither sample holds."""
    index: Dict[Any, int] = {}
    counts: List[List[int]] = [[], []]
    for position, value in enumerate(combined.tolist()):
        side = 0 if position < n_expected else 1
        if isinstance(value, float) and math.isnan(value):
            counts[0].append(0)
            counts[1].append(0)
            continue
        slot = index.get(value)
        if slot is None:
            slot = index[value] = len(counts[0])
            counts[0].append(0)
            counts[1].append(0)
        counts[side][slot] += 1
    sizes = (n_expected, len(combined) - n_expected)
    return tuple([count / size for count in side_counts] if size else []  # type: ignore[return-value]
                 for side_counts, size in zip(counts, sizes))


def _numeric_proportions(expected: np.ndarray, new: np.ndarray, edges: np.ndarray,
                         quantiles_of: Optional[np.ndarray] = None) -> Tuple[Proportions, Proportions]:
    """Per-bin shares of both samples through the kernels; edges given as percents when
    `quantiles_of` is given."""
    arrays = [expected, new, edges] if quantiles_of is None else [expected, new, edges, quantiles_of]
    exact = [converted for converted in map(as_exact_float64, arrays) if converted is not None]
    if len(exact) < len(arrays) or (quantiles_of is not None and quantiles_of.size == 0):
        return _numeric_proportions_reference(expected, new, edges, quantiles_of)
    if quantiles_of is not None:
        edges = _core.percentiles_linear(exact[3], exact[2])
    else:
        edges = exact[2]
    counts = _core.histogram_counts_of_samples(exact[:2], edges, thread_count())
    return tuple(sample_counts / len(sample) if len(sample) else []  # type: ignore
                 for sample_counts, sample in zip(counts, exact[:2]))


def _numeric_proportions_reference(expected: np.ndarray, new: np.ndarray, edges: np.ndarray,
                                   quantiles_of: Optional[np.ndarray] = None) -> Tuple[Proportions, Proportions]:
    if quantiles_of is not None:
        edges = np.percentile(quantiles_of, edges)
    return tuple(np.histogram(sample, edges)[0] / len(sample) if len(sample) else []  # type: ignore
                 for sample in (expected, new))
