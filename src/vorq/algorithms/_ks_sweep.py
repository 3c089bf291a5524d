"""The Kolmogorov-Smirnov drift of sides from how many rows of each score value they hold.

SciPy's two-sample test reads a pair of samples only through their empirical distribution functions,
and those of a side follow from its count of rows at each distinct value of the score feature, in
ascending order: the counts up to a value over the sample's size. So each row is coded by the rank of
its score value among the distinct values of both tables (the last code for NaN), the candidate sweeps
count the codes on every side (`vorq.algorithms._candidate_sweep`), and the statistic and its p-value
come from the counts: the statistic bit for bit as `ks_2samp` computes it, the p-value from the exact
or asymptotic distribution of it, as `ks_2samp`'s default method chooses. The exact p-values of all
sides come from one call of the C++ core (SciPy's exact routine, within 1e-12 of its p-values relative
to them, equal sizes to the bit), where SciPy's routine itself would cost a Python loop per side; a side
it fails for takes SciPy's own path.
`_ks_pvalues_reference` calls `ks_2samp` on the samples the counts stand for.
"""
from __future__ import annotations

import math
from typing import Any, List, Optional, Tuple

import numpy as np
from scipy.stats import distributions, ks_2samp

try:  # ks_2samp's own exact distribution of the statistic, which its public form reaches only from samples
    from scipy.stats._stats_py import _attempt_exact_2kssamp
except ImportError:  # a SciPy that keeps it elsewhere: the trees then test candidate by candidate
    _attempt_exact_2kssamp = None

from vorq import _core
from vorq.algorithms._candidate_sweep import THREADS, FeatureSides, SweepScorer

__all__ = ["KolmogorovSmirnovScorer", "ks_pvalues", "value_codes", "EXACT_PVALUES"]

# Whether SciPy's exact distribution is at hand, without which no p-value is computed from counts.
EXACT_PVALUES = _attempt_exact_2kssamp is not None

# ks_2samp computes the exact distribution of the statistic while neither sample is larger than this.
_EXACT_MAX_SIZE = 10000


def value_codes(base: np.ndarray, comparison: np.ndarray, max_codes: int) -> Optional[Tuple[np.ndarray, np.ndarray,
                                                                                             np.ndarray]]:
    """(base codes, comparison codes, the distinct values): each value's rank among the distinct
    values of both float64 samples, and len(values) for NaN; None when that makes more than
    `max_codes` codes."""
    pooled = np.concatenate([base, comparison])
    missing = np.isnan(pooled)
    distinct = np.unique(pooled[~missing])
    if len(distinct) + 1 > max_codes:
        return None
    codes = np.searchsorted(distinct, pooled).astype(np.int64)
    codes[missing] = len(distinct)
    return codes[: len(base)], codes[len(base):], distinct


def _exact(n1: Any, n2: Any) -> Any:
    """Whether ks_2samp's default method takes the exact distribution for samples of these sizes
    (sizes or arrays of them)."""
    return np.maximum(n1, n2) <= _EXACT_MAX_SIZE


def _pvalue(statistic: float, n1: int, n2: int) -> float:
    """The p-value ks_2samp's default method gives for the statistic of samples of these sizes."""
    if _exact(n1, n2):
        success, _, prob = _attempt_exact_2kssamp(n1, n2, math.gcd(n1, n2), statistic, "two-sided")
        if success:
            return float(np.clip(prob, 0, 1))
    larger, smaller = sorted([float(n1), float(n2)], reverse=True)
    effective_size = larger * smaller / (larger + smaller)
    return float(np.clip(distributions.kstwo.sf(statistic, np.round(effective_size)), 0, 1))


def _pvalues(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray) -> List[float]:
    """`_pvalue` of every (statistic, n1, n2): the exact ones in one call of the core, on parallel
    threads; a side too large for the exact method, or one it fails for, through `_pvalue`."""
    values = np.full(len(statistics), np.nan)
    done = np.zeros(len(statistics), dtype=bool)
    exact = np.flatnonzero(_exact(first_sizes, second_sizes))
    if len(exact):
        values[exact], done[exact] = _core.ks_exact_pvalues(first_sizes[exact], second_sizes[exact],
                                                            statistics[exact], THREADS)
    for i in np.flatnonzero(~done).tolist():
        values[i] = _pvalue(float(statistics[i]), int(first_sizes[i]), int(second_sizes[i]))
    return values.tolist()


def ks_pvalues(first: np.ndarray, second: np.ndarray) -> List[Optional[float]]:
    """Per side (one row of value-code counts per sample, NaN's code last), the p-value of ks_2samp of
    its first sample against its second: None for a side with an empty sample, NaN for one with a NaN."""
    statistics, first_sizes, second_sizes = _core.ks_count_statistics(
        np.ascontiguousarray(first, dtype=np.int64), np.ascontiguousarray(second, dtype=np.int64), THREADS)
    return _side_pvalues(statistics, first_sizes, second_sizes, (first[:, -1] != 0) | (second[:, -1] != 0))


def _side_pvalues(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray,
                  missing: np.ndarray) -> List[Optional[float]]:
    """The p-values of sides from their statistics and sizes: None for a side with an empty sample,
    NaN for one `missing` says holds a NaN."""
    values: List[Optional[float]] = [None] * len(statistics)
    empty = (first_sizes == 0) | (second_sizes == 0)
    missing = ~empty & missing
    for i in np.flatnonzero(missing).tolist():
        values[i] = float("nan")
    scored = np.flatnonzero(~empty & ~missing)
    for i, value in zip(scored.tolist(), _pvalues(statistics[scored], first_sizes[scored], second_sizes[scored])):
        values[i] = value
    return values


def _ks_count_statistics_reference(first: np.ndarray, second: np.ndarray) -> Tuple[np.ndarray, np.ndarray,
                                                                                     np.ndarray]:
    first_sizes, second_sizes = first.sum(axis=1), second.sum(axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        differences = (np.cumsum(first[:, :-1], axis=1) / first_sizes[:, None]
                       - np.cumsum(second[:, :-1], axis=1) / second_sizes[:, None])
    # Every code's difference is one ks_2samp takes at a value of the side's samples, or the 0 it
    # takes at their largest value, so the extremes are the same.
    above = differences.max(axis=1, initial=0.0)
    below = np.clip(-differences.min(axis=1, initial=0.0), 0, 1)
    statistics = np.where(below > above, below, above)
    statistics[(first_sizes == 0) | (second_sizes == 0)] = np.nan
    return statistics, first_sizes, second_sizes


def _ks_pvalues_reference(first: np.ndarray, second: np.ndarray, distinct: np.ndarray) -> List[Optional[float]]:
    def sample(counts: np.ndarray) -> np.ndarray:
        return np.repeat(np.append(distinct, np.nan), counts)

    values: List[Optional[float]] = []
    for first_counts, second_counts in zip(first, second):
        if first_counts.sum() == 0 or second_counts.sum() == 0:
            values.append(None)
        else:
            values.append(float(ks_2samp(sample(first_counts), sample(second_counts))[1]))
    return values


class KolmogorovSmirnovScorer(SweepScorer):
    """Scores a set of base and comparison rows from how many of each hold each score value."""

    ORDER_ONLY = True

    def side_scores(self, x_left: np.ndarray, x_right: np.ndarray, y_left: Optional[np.ndarray],
                    y_right: Optional[np.ndarray]) -> Tuple[List[Optional[float]], List[Optional[float]]]:
        assert y_left is not None and y_right is not None
        # A side is scored as the drift of its comparison rows from its base rows.
        return ks_pvalues(y_left, x_left), ks_pvalues(y_right, x_right)

    def node_score(self, x_counts: np.ndarray, y_counts: Optional[np.ndarray]) -> Optional[float]:
        assert y_counts is not None
        return ks_pvalues(x_counts[None, :], y_counts[None, :])[0]

    def swept_sides(self, arguments: Tuple[Any, ...], x_rows: int,
                    y_rows: int) -> Tuple[List[Optional[FeatureSides]], List[FeatureSides]]:
        # The statistics come from the core's sweep, which never hands over the counts; the p-values of
        # every side of the node are then computed in one call.
        continuous, categorical = _core.ks_sweep_statistics(*arguments)
        swept = [result for result in continuous + categorical if result is not None]
        pvalues: List[Optional[float]] = []
        if swept:
            x_left = np.concatenate([result[1] for result in swept])
            y_left = np.concatenate([result[2] for result in swept])
            pvalues = _side_pvalues(
                np.concatenate([result[3] for result in swept] + [result[4] for result in swept]),
                np.concatenate([y_left, y_rows - y_left]), np.concatenate([x_left, x_rows - x_left]),
                np.concatenate([result[5] for result in swept] + [result[6] for result in swept]))
        half = len(pvalues) // 2
        position = 0

        def sides(result: Any) -> FeatureSides:
            nonlocal position
            candidates, x_left = result[0], result[1]
            ends = position, position + len(candidates)
            position = ends[1]
            return FeatureSides(candidates, x_left.tolist(), (x_rows - x_left).tolist(),
                                pvalues[ends[0]:ends[1]], pvalues[half + ends[0]:half + ends[1]])

        return [None if result is None else sides(result) for result in continuous], [sides(result) for result in categorical]
