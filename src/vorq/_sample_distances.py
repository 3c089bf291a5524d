"""Distances between the distributions of two samples of target values, for the exploratory search.

`calculate_hellinger_distance` compares the value frequencies of two samples; `hellinger_distance`
adds a permutation p-value, resampled from the longer sample with NumPy's process-wide generator.
The terms of the distance are always summed in one order, that of the values' first appearance (in
the first sample, then the second), so that equal distances come out bit for bit equal and the
comparison of each resampled distance with the observed one cannot flip with the order of a set.

`hellinger_distance` runs in the C++ core and keeps its plain reference beside it; so does
`split_side_distances`, which the exploratory tree uses to score the two sides of candidate splits
(the distance alone: the statistic of `ks_2samp` without its p-value, or the Hellinger distance with
the generator advanced as its p-value would advance it).
"""
from __future__ import annotations

from typing import Any, Callable, Collection, Optional, Tuple, cast

import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

from vorq import _core
from vorq._kernel_inputs import as_exact_float64
from vorq._legacy_random import put_state, skip_shuffles, take_state

__all__ = [
    "calculate_hellinger_distance",
    "calculate_subset_distance_dist",
    "hellinger_distance",
    "split_side_distances",
]

_SQRT2 = np.sqrt(2)

# Resampled distances behind each p-value of `hellinger_distance`.
_NULL_SAMPLES = 1000

SideDistance = Callable[[np.ndarray], Any]


def calculate_hellinger_distance(dist1: Collection[Any], dist2: Collection[Any]) -> float:
    first = list(dist1)
    second = list(dist2)
    members = list(dict.fromkeys(first + second))
    m = len(first)
    n = len(second)
    p = [first.count(value) / m for value in members]
    q = [second.count(value) / n for value in members]
    return np.sqrt(np.sum((np.sqrt(p) - np.sqrt(q)) ** 2)) / _SQRT2


def calculate_subset_distance_dist(
    parent_dist: Collection[Any],
    dist2: Collection[Any],
    distance_statistic: Callable[[Collection[Any], Collection[Any]], float],
    num_samples: int = _NULL_SAMPLES,
) -> np.ndarray:
    null_distance_samples = np.empty(num_samples)
    if len(parent_dist) > len(dist2):
        parent_collection, child_collection = parent_dist, dist2
    else:
        parent_collection, child_collection = dist2, parent_dist
    cond_index = [True] * len(child_collection) + [False] * (len(parent_collection) - len(child_collection))
    for i in range(num_samples):
        np.random.shuffle(cond_index)
        # Selected by walking the two together, so any sequence serves, plain lists included.
        subset = [item for item, chosen in zip(parent_collection, cond_index) if chosen]
        null_distance_samples[i] = distance_statistic(parent_collection, subset)
    return null_distance_samples


def hellinger_distance(dist1: Collection[Any], dist2: Collection[Any]) -> Tuple[float, float]:
    coded = _coded(dist1, dist2)
    taken = take_state(max(len(dist1), len(dist2)))
    if coded is None or taken is None:
        return _hellinger_distance_reference(dist1, dist2)
    codes1, codes2, n_codes = coded
    _require_both_or_neither(codes1, codes2)
    distance = np.float64(_core.hellinger_counts(
        np.bincount(codes1, minlength=n_codes), np.bincount(codes2, minlength=n_codes)))
    parent, child = (codes1, codes2) if len(codes1) > len(codes2) else (codes2, codes1)
    # The null distances compare the parent with its subsets: their terms follow the parent's own
    # order of first appearance.
    parent_codes, parent_values = pd.factorize(parent)
    null, key, pos = _core.hellinger_null_distances(
        taken.key, taken.pos, parent_codes.astype(np.int64), len(parent_values), len(child), _NULL_SAMPLES)
    put_state(taken, key, pos)
    return cast(float, distance), _share_at_least(null, distance)


def _hellinger_distance_reference(dist1: Collection[Any], dist2: Collection[Any]) -> Tuple[float, float]:
    distance = calculate_hellinger_distance(dist1, dist2)
    null = calculate_subset_distance_dist(dist1, dist2, calculate_hellinger_distance)
    return distance, _share_at_least(null, distance)


def _share_at_least(null: np.ndarray, distance: Any) -> float:
    """The p-value: the share of resampled distances at least the observed one, without an add-one
    correction (0.0 when every one is smaller)."""
    return cast(float, np.sum(null >= distance) / len(null))


def split_side_distances(metric: Callable[..., Any], reference: Any, rows: np.ndarray) -> Optional[SideDistance]:
    """For `ks_2samp` and `hellinger_distance`, the function that takes a boolean `side` over the rows
    of `reference` selected by `rows` and gives `metric(reference, reference[rows][side])[0]`, leaving
    NumPy's generator where that call leaves it; None for other metrics and for values the kernels do
    not take (missing values, values that cannot be ordered or counted)."""
    if metric is ks_2samp:
        return _ks_sides(reference, rows)
    if metric is hellinger_distance:
        return _hellinger_sides(reference, rows)
    return None


def _split_side_distances_reference(metric: Callable[..., Any], reference: Any, rows: np.ndarray) -> SideDistance:
    selected = reference[rows]
    return lambda side: metric(reference, selected[side])[0]


def _ks_sides(reference: Any, rows: np.ndarray) -> Optional[SideDistance]:
    values = as_exact_float64(np.asarray(reference), allow_bool=True)
    if values is None or not len(values) or np.isnan(values).any():
        return None
    ordered = np.sort(values)
    selected = values[rows]
    return lambda side: np.float64(_core.ks_2samp_statistic_sorted(ordered, np.sort(selected[side])))


def _hellinger_sides(reference: Any, rows: np.ndarray) -> Optional[SideDistance]:
    coded = _coded(reference, ())
    if coded is None:
        return None
    codes, _, n_codes = coded
    counts = np.bincount(codes, minlength=n_codes)
    selected = codes[rows]

    def distance(side: np.ndarray) -> Any:
        sample = selected[side]
        _require_both_or_neither(codes, sample)
        result = np.float64(_core.hellinger_counts(counts, np.bincount(sample, minlength=n_codes)))
        # The p-value is not needed, but its shuffles are drawn all the same.
        skip_shuffles(max(len(codes), len(sample)), _NULL_SAMPLES)
        return result

    return distance


def _coded(dist1: Collection[Any], dist2: Collection[Any]) -> Optional[Tuple[np.ndarray, np.ndarray, int]]:
    """Both samples as codes numbered by first appearance in the first sample, then the second, with
    the number of distinct values; None when a value is missing (its counting would depend on object
    identity) or cannot be hashed."""
    first, second = _values(dist1), _values(dist2)
    if any(values.dtype.kind not in "biuf" for values in (first, second) if len(values)):
        # Anything but numbers is compared as Python objects: joined with text, NumPy would turn
        # numbers into text.
        first, second = first.astype(object), second.astype(object)
    try:
        codes, distinct = pd.factorize(np.concatenate([first, second]))
    except TypeError:
        return None
    if (codes < 0).any():
        return None
    codes = codes.astype(np.int64)
    return codes[: len(first)], codes[len(first):], len(distinct)


def _values(sample: Collection[Any]) -> np.ndarray:
    if isinstance(sample, (pd.Series, pd.Index)):
        return sample.to_numpy()
    if isinstance(sample, np.ndarray) and sample.ndim == 1:
        return sample
    values = np.empty(len(sample), dtype=object)
    values[:] = list(sample)
    return values


def _require_both_or_neither(codes1: np.ndarray, codes2: np.ndarray) -> None:
    """Frequencies in an empty sample beside a non-empty one divide by zero, as the reference does."""
    if (len(codes1) == 0) != (len(codes2) == 0):
        raise ZeroDivisionError("division by zero")
