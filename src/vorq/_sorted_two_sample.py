"""Two-sample computations on samples sorted once: the Kolmogorov-Smirnov test and histogram shares.

A drift scan sorts each column of both datasets once and answers every measure from the sorted values,
with the numbers SciPy's `ks_2samp` and NumPy's `histogram` give for the raw samples. A column of texts
is not sorted at all: coded once by the order of its categories, its test is read from each sample's
count of every code, which fixes both empirical distribution functions.
"""
from __future__ import annotations

import math
import threading
import warnings
from typing import Any, NamedTuple, Optional, Tuple

import numpy as np
import pandas as pd
from scipy.stats import distributions, ks_2samp

from vorq import _core
from vorq._kernel_inputs import as_exact_float64
from vorq._object_codes import factorized_objects
from vorq.measures import ordered_codes
from vorq.utils import thread_count

__all__ = ["AsymptoticKs", "PRESENT_VALUES", "histogram_shares", "ks_2samp_pvalue", "ks_asymptotic_pvalue_bounds",
           "ks_asymptotic_pvalues", "ks_pvalue", "ks_pvalue_of_samples", "ks_pvalue_of_sizes", "ks_pvalue_of_texts",
           "ks_statistic", "ks_test", "ks_test_of_texts", "resolved_ks", "text_codes"]

# Up to this sample size ks_2samp computes the exact distribution of the statistic; above it, the
# asymptotic one of the effective size.
_EXACT_KS_MAX_SIZE = 10000


def ks_statistic(sorted1: np.ndarray, sorted2: np.ndarray) -> float:
    """The two-sided Kolmogorov-Smirnov statistic of two ascending float64 samples without NaN, equal bit
    for bit to `ks_2samp`'s; one merge of the two samples in the kernel."""
    return _core.ks_statistic_sorted(sorted1, sorted2)


def _ks_statistic_reference(sorted1: np.ndarray, sorted2: np.ndarray) -> float:
    """`ks_2samp`'s own computation: the two empirical distribution functions at every pooled value."""
    pooled = np.concatenate([sorted1, sorted2])
    differences = (np.searchsorted(sorted1, pooled, side="right") / sorted1.size
                   - np.searchsorted(sorted2, pooled, side="right") / sorted2.size)
    below = np.clip(-differences[np.argmin(differences)], 0, 1)
    above = differences[np.argmax(differences)]
    return float(below if below > above else above)


def _ks_2samp_statistic_reference(first: Any, second: Any) -> float:
    """The statistic `ks_2samp` reports, by its rule: `_ks_statistic_reference` of the sorted samples,
    rounded to the common step 1 / lcm(n1, n2) while both are small enough for the exact p-value. SciPy's
    own statistic moves in its last bit between releases, so it is no reference for one compared bit for bit."""
    a, b = (np.sort(np.asarray(sample, dtype=np.float64)) for sample in (first, second))
    statistic = _ks_statistic_reference(a, b)
    if max(a.size, b.size) <= _EXACT_KS_MAX_SIZE:
        lcm = math.lcm(a.size, b.size)
        statistic = int(np.round(statistic * lcm)) * 1.0 / lcm
    return statistic


class AsymptoticKs(NamedTuple):
    """A Kolmogorov-Smirnov statistic of samples too large for the exact computation, whose p-value is
    left to `ks_asymptotic_pvalues`, so that a scan computes those of all its columns in one call."""

    statistic: float
    n1: int
    n2: int


def resolved_ks(test: Any) -> Any:
    """The p-value of a `ks_test` or `ks_test_of_texts`: the test itself, or its asymptotic p-value."""
    return _asymptotic_pvalue(*test) if isinstance(test, AsymptoticKs) else test


def ks_pvalue(statistic: float, sorted1: np.ndarray, sorted2: np.ndarray) -> Any:
    """The p-value `ks_2samp` gives with this statistic: for large samples the survival function of the
    statistic's distribution at the effective size, for small ones `ks_2samp`'s exact computation."""
    return resolved_ks(ks_test(statistic, sorted1, sorted2))


def ks_test(statistic: float, sorted1: np.ndarray, sorted2: np.ndarray) -> Any:
    """`ks_pvalue`, the p-value of large samples left as their `AsymptoticKs`."""
    n1, n2 = sorted1.size, sorted2.size
    if max(n1, n2) <= _EXACT_KS_MAX_SIZE:
        return ks_2samp_pvalue(sorted1, sorted2)
    return AsymptoticKs(statistic, n1, n2)


def ks_pvalue_of_sizes(statistic: float, n1: int, n2: int) -> Optional[Any]:
    """The p-value `ks_2samp` gives with this statistic (as it reports it) for samples of these sizes
    (at least 1 each): for small samples its exact distribution of the statistic computed in the core
    (within 1e-12 of SciPy's), None where that computation fails (SciPy then goes on with the
    asymptotic one and a warning)."""
    if max(n1, n2) > _EXACT_KS_MAX_SIZE:
        return _asymptotic_pvalue(statistic, n1, n2)
    pvalues, succeeded = _core.ks_exact_pvalues(np.array([n1], dtype=np.int64), np.array([n2], dtype=np.int64),
                                                np.array([statistic], dtype=np.float64), 1)
    if not succeeded[0]:
        return None
    return np.float64(min(max(float(pvalues[0]), 0.0), 1.0))


def _asymptotic_pvalue(statistic: float, n1: int, n2: int) -> Any:
    """The survival function of the statistic's distribution at the samples' effective size."""
    return ks_asymptotic_pvalues(np.array([statistic], dtype=np.float64), np.array([n1]), np.array([n2]))[0]


def ks_asymptotic_pvalues(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray) -> np.ndarray:
    """The p-value `ks_2samp` gives each statistic of samples of these sizes (at least 1 each) where they
    are too large for its exact computation: the survival function of the statistic's one-sample
    distribution at the effective size, computed in the core for all of them at once, within 1e-12 of
    SciPy's `kstwo.sf` (relative), off the interpreter lock."""
    sizes = _effective_sizes(first_sizes, second_sizes)
    values = np.full(len(sizes), np.nan)
    valid = sizes >= 1
    values[valid] = _core.ks_two_sided_sf(sizes[valid], np.ascontiguousarray(statistics, dtype=np.float64)[valid],
                                          thread_count())
    return np.clip(values, 0, 1)


def ks_asymptotic_pvalue_bounds(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray,
                                most_steps: float) -> Tuple[np.ndarray, np.ndarray]:
    """(values, points): `ks_asymptotic_pvalues`, except where a p-value would take the core a matrix
    power of more than `most_steps` multiply-adds and a bound costs far less: there a lower bound of
    it, at most the p-value itself, from the chance of staying in the statistic's band at `points` > 0
    evenly spaced points alone (0 where the value is the p-value)."""
    sizes = _effective_sizes(first_sizes, second_sizes)
    values = np.full(len(sizes), np.nan)
    points = np.zeros(len(sizes), dtype=np.int64)
    valid = sizes >= 1
    values[valid], points[valid] = _core.ks_two_sided_sf_bounds(
        sizes[valid], np.ascontiguousarray(statistics, dtype=np.float64)[valid], most_steps, thread_count())
    return np.clip(values, 0, 1), points


def _ks_asymptotic_pvalue_bounds_reference(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray,
                                           points: np.ndarray) -> np.ndarray:
    """SciPy's `kstwo.sf` where `points` is 0, else one less the chance that the counts of n uniform
    values up to i / (points + 1) lie within n d of n i / (points + 1) at every i, each count a
    binomial step from the one before (the chance raised as the core raises it)."""
    values = _ks_asymptotic_pvalues_reference(statistics, first_sizes, second_sizes)
    sizes = _effective_sizes(first_sizes, second_sizes)
    for i in np.flatnonzero(points > 0).tolist():
        n, t, k = int(sizes[i]), float(sizes[i] * statistics[i]), int(points[i])
        chances, counts = np.ones(1), np.zeros(1, dtype=np.int64)
        for point in range(1, k + 1):
            centre = n * point / (k + 1)
            lo = max(int(counts[0]), math.floor(centre - t - 1e-7) + 1)
            hi = min(n, math.ceil(centre + t + 1e-7) - 1)
            targets = np.arange(lo, hi + 1)
            steps = distributions.binom.pmf(targets[None, :] - counts[:, None], n - counts[:, None], 1 / (k + 2 - point))
            chances, counts = chances @ steps, targets
        values[i] = np.clip(1 - (chances.sum() * (1 + 1e-6) + 1e-290), 0, 1)
    return values


def _ks_asymptotic_pvalues_reference(statistics: np.ndarray, first_sizes: np.ndarray,
                                     second_sizes: np.ndarray) -> np.ndarray:
    """`ks_2samp`'s own computation: SciPy's `kstwo.sf` at the rounded effective size."""
    sizes = _effective_sizes(first_sizes, second_sizes)
    return np.clip(distributions.kstwo.sf(statistics, np.where(sizes >= 1, sizes, np.nan)), 0, 1)


def _effective_sizes(first_sizes: np.ndarray, second_sizes: np.ndarray) -> np.ndarray:
    """`ks_2samp`'s effective size of each pair of samples, rounded: larger * smaller / (larger + smaller)
    in float64, in that order."""
    larger = np.maximum(first_sizes, second_sizes).astype(np.float64)
    smaller = np.minimum(first_sizes, second_sizes).astype(np.float64)
    return np.round(larger * smaller / (larger + smaller)).astype(np.int64)


# SciPy's policy for samples whose missing values are already left out. Its default policy finds a
# missing value where the sum of the values is NaN, which an infinity of each sign makes it, and answers
# NaN; "omit" leaves a sample without missing values whole, so that its infinities are tested as the
# outermost values they are, and a sample of finite values gets the very same answer.
PRESENT_VALUES = "omit"


# `warnings.catch_warnings` saves and restores the process's one list of filters: two threads inside it at
# once (root-cause trees grow on worker threads) could restore each other's list and leave the "ignore"
# below behind for the rest of the user's session. Our own calls take turns.
_FILTERS_LOCK = threading.Lock()


def ks_2samp_pvalue(sample1: Any, sample2: Any) -> Any:
    """`ks_2samp`'s p-value, without SciPy's warning that the exact computation failed: on large samples
    it then falls back to the asymptotic value, its documented behaviour, and nothing the user can act on."""
    with _FILTERS_LOCK, warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="ks_2samp: Exact calculation unsuccessful", category=RuntimeWarning)
        return ks_2samp(sample1, sample2, nan_policy=PRESENT_VALUES)[1]


def ks_pvalue_of_samples(sample1: Any, sample2: Any) -> Any:
    """`ks_2samp`'s p-value of two non-empty samples without missing values: for numbers too many for
    its exact computation, from the statistic of the sorted samples and the core's distribution of it;
    otherwise `ks_2samp`'s own."""
    first, second = as_exact_float64(np.asarray(sample1)), as_exact_float64(np.asarray(sample2))
    if first is None or second is None:
        # Values float64 does not hold exactly (integers beyond 2**53 held as objects, say): the test reads
        # only their order, so it runs on their ranks, which SciPy tests as it tested the values themselves
        # before it refused arrays of objects (1.18).
        pooled = np.concatenate([np.asarray(sample1), np.asarray(sample2)])
        ranks = np.unique(pooled, return_inverse=True)[1].reshape(-1).astype(np.float64)
        return ks_2samp_pvalue(ranks[:len(sample1)], ranks[len(sample1):])
    if max(first.size, second.size) <= _EXACT_KS_MAX_SIZE or np.isnan(first).any() or np.isnan(second).any():
        # The numbers as exact float64, which SciPy tests as it tests them held as objects; SciPy 1.18 and
        # later refuse an array of objects.
        return ks_2samp_pvalue(first, second)
    sorted1, sorted2 = np.sort(first), np.sort(second)
    return _asymptotic_pvalue(ks_statistic(sorted1, sorted2), sorted1.size, sorted2.size)


def _ks_pvalue_of_samples_reference(sample1: Any, sample2: Any) -> Any:
    """SciPy's `ks_2samp` of the samples themselves."""
    return ks_2samp_pvalue(sample1, sample2)


def text_codes(sample1: Any, sample2: Any) -> Optional[Tuple[np.ndarray, Tuple[np.ndarray, Any]]]:
    """(the pooled values, their `pandas.factorize`) of two samples of texts, coded once for every measure
    of the column; None when a present value is not a text (the order and the equality of other objects
    are theirs alone)."""
    pooled = np.concatenate([np.asarray(sample1, dtype=object), np.asarray(sample2, dtype=object)])
    factorized = factorized_objects(pooled)
    if len(factorized[1]) and pd.api.types.infer_dtype(factorized[1], skipna=False) != "string":
        return None
    return pooled, factorized


def ks_pvalue_of_texts(sample1: Any, sample2: Any,
                       coded: Optional[Tuple[np.ndarray, Tuple[np.ndarray, Any]]] = None) -> Optional[Any]:
    """`ks_2samp`'s p-value of the texts both samples hold (missing values left out), from the counts of
    the texts' codes, numbered in the order of the texts, which is the order `ks_2samp` sorts them in:
    the statistic is the same on the codes as on the texts, computed in the core, and its p-value the one
    `ks_2samp` gives, exact or asymptotic as it chooses by the sizes. NaN when a sample holds no text;
    None when a present value is not a text, so that the caller takes SciPy's own path. `coded`: the
    samples' `text_codes` where the caller holds them already."""
    return resolved_ks(ks_test_of_texts(sample1, sample2, coded))


def ks_test_of_texts(sample1: Any, sample2: Any,
                     coded: Optional[Tuple[np.ndarray, Tuple[np.ndarray, Any]]] = None) -> Optional[Any]:
    """`ks_pvalue_of_texts`, the p-value of large samples left as their `AsymptoticKs`."""
    coded = coded if coded is not None else text_codes(sample1, sample2)
    if coded is None:
        return None
    ordered = ordered_codes(*coded)
    assert ordered is not None  # texts are always ordered
    codes, width = ordered
    # One row of counts per sample, with the column the kernel reads as the missing values' left empty:
    # the test counts only the values present.
    counts = np.zeros((2, width + 1), dtype=np.int64)
    for row, part in enumerate((codes[:len(sample1)], codes[len(sample1):])):
        counts[row, :width] = np.bincount(part[part >= 0], minlength=width)
    statistics, first_sizes, second_sizes = _core.ks_count_statistics(counts[:1], counts[1:], 1)
    n1, n2 = int(first_sizes[0]), int(second_sizes[0])
    if n1 == 0 or n2 == 0:
        return float("nan")
    if max(n1, n2) > _EXACT_KS_MAX_SIZE:
        return AsymptoticKs(float(statistics[0]), n1, n2)
    # Small samples take ks_2samp's exact path on their ascending codes, as a column of numbers does, so
    # that texts and their codes give the same p-value to the bit.
    values = np.arange(width, dtype=np.float64)
    return ks_2samp_pvalue(np.repeat(values, counts[0, :width]), np.repeat(values, counts[1, :width]))


def _ks_pvalue_of_texts_reference(sample1: Any, sample2: Any) -> Any:
    """SciPy's `ks_2samp` of the texts, the missing values left out: the test reads only their order, so
    each text is tested as its rank among the sorted texts both samples hold."""
    present = [[value for value in sample if not pd.isna(value)] for sample in (sample1, sample2)]
    if not len(present[0]) or not len(present[1]):
        return float("nan")
    rank = {text: position for position, text in enumerate(sorted(set(present[0]) | set(present[1])))}
    ranks = [np.array([rank[text] for text in sample], dtype=np.float64) for sample in present]
    return ks_2samp_pvalue(ranks[0], ranks[1])


def histogram_shares(sorted_values: np.ndarray, n_total: int, edges: np.ndarray) -> np.ndarray:
    """Each bin's count among the ascending values (NaN left out), divided by `n_total`; bins as NumPy's
    `histogram` makes them: edge_k <= v < edge_k+1, the last bin also holding its upper edge."""
    below = np.searchsorted(sorted_values, edges, side="left")
    below[-1] = np.searchsorted(sorted_values, edges[-1], side="right")
    return np.diff(below) / n_total
