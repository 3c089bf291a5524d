"""The Kolmogorov-Smirnov drift of sides from how many rows of each score value they hold.

SciPy's two-sample test reads a pair of samples only through their empirical distribution functions,
and those of a side follow from its count of rows at each distinct value of the score feature, in
ascending order: the counts up to a value over the sample's size. So each row is coded by the rank of
its score value among the distinct values of both tables (the last code for a missing value), the
candidate sweeps count the codes on every side (`vorq.algorithms._candidate_sweep`), and the statistic
and its p-value come from the counts of the values present, the missing ones left out as SciPy's
`nan_policy="omit"` leaves them out: the statistic bit for bit as `ks_2samp` computes it, the p-value from the exact
or asymptotic distribution of it, as `ks_2samp`'s default method chooses. The exact p-values of all
sides come from one call of the C++ core (SciPy's exact routine, within 1e-12 of its p-values relative
to them, equal sizes to the bit), where SciPy's routine itself would cost a Python loop per side; a side
it fails for takes SciPy's own path. Only a node's winning split's p-value is ever read, so in a tree's
sweeps a costly side first takes an optimistic bound of its p-value (from one point of its path when the
tree looks for small p-values; from a maximal inequality, or else a narrower band, when it looks for
large ones), and the choice of the split asks for the exact p-values of only the sides that might
still win. Sides too large for the exact distribution whose limiting p-value, near 1, would cost the
core a matrix power take the core's lower bound of it instead, when the tree looks for small p-values.
`_ks_pvalues_reference` calls `ks_2samp` on the values present of the samples the counts stand for.
"""
from __future__ import annotations

import math
from typing import Any, List, Optional, Tuple

import numpy as np
from scipy.special import gammaln
from scipy.stats import distributions, ks_2samp

try:  # ks_2samp's own exact distribution of the statistic, which its public form reaches only from samples
    from scipy.stats._stats_py import _attempt_exact_2kssamp
except ImportError:  # a SciPy that keeps it elsewhere: the trees then test candidate by candidate
    _attempt_exact_2kssamp = None

from vorq import _core
from vorq._sorted_two_sample import PRESENT_VALUES, ks_asymptotic_pvalue_bounds, ks_asymptotic_pvalues, text_codes
from vorq._trees.tree_rules import split_scores_at_once
from vorq.algorithms._candidate_sweep import FeatureSides, SweepScorer
from vorq.algorithms._sweep_scorers import SweepArguments
from vorq.measures import ordered_codes
from vorq.utils import thread_count

__all__ = ["KolmogorovSmirnovScorer", "ks_pvalues", "text_value_codes", "value_codes", "EXACT_PVALUES"]

# Whether SciPy's exact distribution is at hand, without which no p-value is computed from counts.
EXACT_PVALUES = _attempt_exact_2kssamp is not None

# ks_2samp computes the exact distribution of the statistic while neither sample is larger than this.
_EXACT_MAX_SIZE = 10000


def value_codes(base: np.ndarray, comparison: np.ndarray, max_codes: int) -> Optional[Tuple[np.ndarray, np.ndarray,
                                                                                             np.ndarray]]:
    """(base codes, comparison codes, the distinct values): each value's rank among the distinct
    values of both samples, both float64 or both int64 (ranked exactly, where float64 would take ids
    beyond 2**53 for their neighbours), and len(values) for NaN; None when that makes more than
    `max_codes` codes."""
    pooled = np.concatenate([base, comparison])
    missing = np.isnan(pooled) if pooled.dtype.kind == "f" else np.zeros(len(pooled), dtype=bool)
    distinct = np.unique(pooled[~missing])
    if len(distinct) + 1 > max_codes:
        return None
    codes = np.searchsorted(distinct, pooled).astype(np.int64)
    codes[missing] = len(distinct)
    return codes[: len(base)], codes[len(base):], distinct


def text_value_codes(base: np.ndarray, comparison: np.ndarray,
                     max_codes: int) -> Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]]:
    """`value_codes` of two samples of text (object arrays): each text's rank among the distinct texts
    of both in the order `ks_2samp` sorts them, and len(values) for a missing value (as `pd.isna` finds
    them), which the test leaves out as it does among numbers; None when a present value is not text
    (the order of other objects is theirs alone), or for more than `max_codes` codes."""
    coded = text_codes(base, comparison)
    if coded is None or len(coded[1][1]) + 1 > max_codes:
        return None
    ordered = ordered_codes(*coded)
    assert ordered is not None  # texts are always ordered
    codes, width = ordered
    uniques = np.asarray(coded[1][1], dtype=object)
    codes = np.where(codes < 0, width, codes)
    return codes[: len(base)], codes[len(base):], uniques[np.argsort(uniques, kind="stable")]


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
    return float(ks_asymptotic_pvalues(np.array([statistic]), np.array([n1]), np.array([n2]))[0])


def _pvalues(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray) -> List[float]:
    """`_pvalue` of every (statistic, n1, n2): the exact ones in one call of the core, the asymptotic
    ones in another, both on parallel threads; a side the exact method fails for through `_pvalue`."""
    values = np.full(len(statistics), np.nan)
    done = np.zeros(len(statistics), dtype=bool)
    exact = _exact(first_sizes, second_sizes)
    if exact.any():
        values[exact], done[exact] = _core.ks_exact_pvalues(first_sizes[exact], second_sizes[exact],
                                                            statistics[exact], thread_count())
    if not exact.all():
        values[~exact] = ks_asymptotic_pvalues(statistics[~exact], first_sizes[~exact], second_sizes[~exact])
        done[~exact] = True
    for i in np.flatnonzero(~done).tolist():
        values[i] = _pvalue(float(statistics[i]), int(first_sizes[i]), int(second_sizes[i]))
    return values.tolist()


def ks_pvalues(first: np.ndarray, second: np.ndarray) -> List[Optional[float]]:
    """Per side (one row of value-code counts per sample, NaN's code last), the p-value of ks_2samp of
    the values present of its first sample against its second: None for a side with an empty sample,
    NaN for one whose sample holds only missing values."""
    statistics, first_present, second_present = _core.ks_count_statistics(
        np.ascontiguousarray(first, dtype=np.int64), np.ascontiguousarray(second, dtype=np.int64), thread_count())
    return _side_pvalues(statistics, first.sum(axis=1), second.sum(axis=1), first_present, second_present)


def _side_pvalues(statistics: np.ndarray, first_rows: np.ndarray, second_rows: np.ndarray,
                  first_present: np.ndarray, second_present: np.ndarray) -> List[Optional[float]]:
    """The p-values of sides from their statistics and their samples' values present: None for a side
    with an empty sample (no rows), NaN for one whose sample has rows but no value."""
    values: List[Optional[float]] = [None] * len(statistics)
    empty = (first_rows == 0) | (second_rows == 0)
    valueless = ~empty & ((first_present == 0) | (second_present == 0))
    for i in np.flatnonzero(valueless).tolist():
        values[i] = float("nan")
    scored = np.flatnonzero(~empty & ~valueless)
    for i, value in zip(scored.tolist(), _pvalues(statistics[scored], first_present[scored], second_present[scored])):
        values[i] = value
    return values


def _ks_count_statistics_reference(first: np.ndarray, second: np.ndarray) -> Tuple[np.ndarray, np.ndarray,
                                                                                     np.ndarray]:
    # The missing values' code, the last, counts in neither sample.
    first_sizes, second_sizes = first[:, :-1].sum(axis=1), second[:, :-1].sum(axis=1)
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
    values: List[Optional[float]] = []
    for first_counts, second_counts in zip(first, second):
        if first_counts.sum() == 0 or second_counts.sum() == 0:
            values.append(None)
        elif first_counts[:-1].sum() == 0 or second_counts[:-1].sum() == 0:
            values.append(float("nan"))
        else:
            # The values present; the missing ones, counted last, are left out.
            values.append(float(ks_2samp(np.repeat(distinct, first_counts[:-1]),
                                         np.repeat(distinct, second_counts[:-1]), nan_policy=PRESENT_VALUES)[1]))
    return values


class KolmogorovSmirnovScorer(SweepScorer):
    """Scores a set of base and comparison rows from how many of each hold each score value."""

    ORDER_ONLY = True
    # Whether `swept_sides` may bound the p-values of costly sides; off, every p-value is exact.
    bounds = True
    _sides: Tuple[np.ndarray, np.ndarray, np.ndarray] = (np.zeros(0), np.zeros(0, dtype=np.int64),
                                                         np.zeros(0, dtype=np.int64))

    def side_scores(self, x_left: np.ndarray, x_right: np.ndarray, y_left: Optional[np.ndarray],
                    y_right: Optional[np.ndarray]) -> Tuple[List[Optional[float]], List[Optional[float]]]:
        assert y_left is not None and y_right is not None
        # A side is scored as the drift of its comparison rows from its base rows.
        return ks_pvalues(y_left, x_left), ks_pvalues(y_right, x_right)

    def node_score(self, x_counts: np.ndarray, y_counts: Optional[np.ndarray]) -> Optional[float]:
        assert y_counts is not None
        return ks_pvalues(x_counts[None, :], y_counts[None, :])[0]

    def swept_sides(self, arguments: SweepArguments, x_rows: int, y_rows: int, maximize: bool,
                    min_samples: Any) -> Tuple[List[Optional[FeatureSides]], List[FeatureSides]]:
        # The statistics come from the core's sweep, which never hands over the counts; the p-values of
        # every side of the node are then computed at once, or bounded.
        continuous, categorical = _core.ks_sweep_statistics(*arguments)
        swept = [result for result in continuous + categorical if result is not None]
        pvalues: List[Optional[float]] = []
        keys = np.zeros(0, dtype=np.int64)
        if swept:
            x_left = np.concatenate([result[1] for result in swept])
            y_left = np.concatenate([result[2] for result in swept])
            # Left sides first, then the right ones; the statistics are of the values present.
            self._sides = (np.concatenate([result[3] for result in swept] + [result[4] for result in swept]),
                           np.concatenate([result[6] for result in swept] + [result[8] for result in swept]),
                           np.concatenate([result[5] for result in swept] + [result[7] for result in swept]))
            pvalues, keys = self._side_scores(self._sides[0], np.concatenate([y_left, y_rows - y_left]),
                                              np.concatenate([x_left, x_rows - x_left]), *self._sides[1:],
                                              maximize, min_samples)
        half = len(pvalues) // 2
        bounded = bool((keys >= 0).any())
        position = 0

        def sides(result: Any) -> FeatureSides:
            nonlocal position
            candidates, x_left = result[0], result[1]
            ends = position, position + len(candidates)
            position = ends[1]
            return FeatureSides(candidates, x_left.tolist(), (x_rows - x_left).tolist(),
                                pvalues[ends[0]:ends[1]], pvalues[half + ends[0]:half + ends[1]],
                                np.stack([keys[ends[0]:ends[1]], keys[half + ends[0]:half + ends[1]]]) if bounded
                                else None)

        return [None if result is None else sides(result) for result in continuous], [sides(result) for result in categorical]

    def resolve(self, keys: np.ndarray) -> List[Any]:
        statistics, first_present, second_present = self._sides
        return _pvalues(statistics[keys], first_present[keys], second_present[keys])

    def _side_scores(self, statistics: np.ndarray, first_rows: np.ndarray, second_rows: np.ndarray,
                     first_present: np.ndarray, second_present: np.ndarray, maximize: bool,
                     min_samples: Any) -> Tuple[List[Optional[float]], np.ndarray]:
        """The p-values of the sides (the left ones, then the right ones in the same order) as
        `_side_pvalues` gives them, some replaced by optimistic bounds, and each side's key: its own
        position for a bounded one, else -1. The side rule counts rows; the p-values are of the
        values present."""
        keys = np.full(len(statistics), -1, dtype=np.int64)
        empty = (first_rows == 0) | (second_rows == 0)
        scored = ~empty & (first_present != 0) & (second_present != 0)
        exact_sized = _exact(first_present, second_present)
        large = scored & exact_sized & (first_present != second_present)
        large &= _lattice_cells(first_present, second_present, statistics) > _CHEAP_CELLS
        # Where the tree looks for small p-values, the core bounds those of larger samples from below
        # where they would cost it a matrix power (p-values near 1).
        limiting = scored & ~exact_sized & (not maximize)
        if not self.bounds or not (large.any() or limiting.any()):
            return _side_pvalues(statistics, first_rows, second_rows, first_present, second_present), keys
        # The candidate the limiting distribution makes the likely winner is scored exactly with the
        # cheap sides: the best of those steers the bounds of the others.
        estimates = np.full(len(statistics), np.nan)
        estimates[scored] = _asymptotic_pvalues(statistics[scored], first_present[scored], second_present[scored])
        likely = _best_candidate(estimates, ~empty, second_rows, min_samples, maximize)
        large[[likely, likely + len(statistics) // 2]] = False
        limiting[[likely, likely + len(statistics) // 2]] = False
        bounded = np.flatnonzero(large)
        # Bounded sides are scored at no cost (a statistic of 0, the limiting ones as if empty), then
        # given their bounds.
        values = _side_pvalues(np.where(large, 0.0, statistics), np.where(limiting, 0, first_rows), second_rows,
                               first_present, second_present)
        if limiting.any():
            at = np.flatnonzero(limiting)
            limits, points = ks_asymptotic_pvalue_bounds(statistics[at], first_present[at], second_present[at],
                                                         _CHEAP_MATRIX_STEPS)
            for i, value, point in zip(at.tolist(), limits.tolist(), points.tolist()):
                values[i] = value
                if point > 0:
                    keys[i] = i
        if maximize:
            # Any score a candidate reaches with its large sides at 0 is at most the winner's.
            known = np.array([np.nan if value is None else value for value in values])
            known[large] = 0.0
            target = _candidate_scores(known, ~empty, second_rows, min_samples, maximize)
            bounds, exact = _narrow_band_bounds(statistics[bounded], first_present[bounded], second_present[bounded],
                                                float(np.nanmax(target, initial=0.0)))
        else:
            bounds = _lower_bounds(statistics[bounded], first_present[bounded], second_present[bounded])
            exact = np.zeros(len(bounded), dtype=bool)
        for i, value, is_exact in zip(bounded.tolist(), bounds.tolist(), exact.tolist()):
            values[i] = value
            if not is_exact:
                keys[i] = i
        return values, keys


def _candidate_scores(values: np.ndarray, present: np.ndarray, rows: np.ndarray, min_samples: Any,
                      maximize: bool) -> np.ndarray:
    """The split score of every candidate from its sides' values (left sides first, then right ones)
    as the side rule takes them, NaN for one that is no split or has no score."""
    half = len(values) // 2
    scores, scored = split_scores_at_once(values[:half], values[half:], present[:half], present[half:], rows[:half],
                                          rows[half:], min_samples, maximize)
    return np.where(scored, scores, np.nan)


def _best_candidate(values: np.ndarray, present: np.ndarray, rows: np.ndarray, min_samples: Any,
                    maximize: bool) -> int:
    """The position of the candidate whose sides' values make the best split score (the first one
    without any)."""
    scores = _candidate_scores(values, present, rows, min_samples, maximize)
    if np.isnan(scores).all():
        return 0
    return int(np.nanargmax(scores) if maximize else np.nanargmin(scores))


# A side whose lattice holds at most this many cells (about 2 d n + 1 rows, at most n + 1, in each of
# its m + 1 columns, for sizes m > n) costs less exactly than a bound costs (the kernel sweeps a cell in
# a fraction of a nanosecond; a bound takes a microsecond or two of array work), so it is never bounded.
_CHEAP_CELLS = 50_000
# A limiting p-value whose matrix power takes at most this many multiply-adds (some tens of microseconds)
# costs less exactly than its bound and the resolution it may need.
_CHEAP_MATRIX_STEPS = 100_000
# The lower bounds are shrunk by this factor: they and the kernel's p-values are each computed within
# far less than it of their true values (the bounds within about 1e-10, from sums of logarithms near
# 1e5; the kernel within 1e-14), so a bound stays below the p-value the kernel computes, and below
# SciPy's exact one, which a side takes should the kernel fail for it.
_LOWER_BOUND_SAFETY = 1 - 1e-6
# The narrow bands' p-values are raised by this factor, above the few roundings that part the kernel's
# p-values of two bands from the true ones.
_UPPER_BOUND_SAFETY = 1 + 1e-9
# The terms of the hypergeometric tail summed for a lower bound: any first terms bound it from below,
# and far out in the tail, where the bounds of sides that might win lie, each term is a small fraction
# of the one before, so these hold nearly all of it.
_TAIL_TERMS = 16
# A narrow band whose half-width would be above this share of the side's own is not narrow enough to be
# worth a second sweep: the side is scored exactly instead.
_NARROW_SHARE = 0.8
# The narrow bands' scaled statistic over the one the limiting distribution gives the target p-value,
# and the least of them (p-value 1 - 1e-5).
_NARROW_MARGIN = 1.1
_NARROWEST_SCALE = 0.3


def _lattice_cells(first_sizes: np.ndarray, second_sizes: np.ndarray, statistics: np.ndarray) -> np.ndarray:
    """About how many lattice cells the exact p-value of each side sweeps."""
    larger = np.maximum(first_sizes, second_sizes).astype(np.float64)
    smaller = np.minimum(first_sizes, second_sizes).astype(np.float64)
    return larger * np.minimum(2 * statistics * smaller + 1, smaller + 1)


def _effective_sizes(first_sizes: np.ndarray, second_sizes: np.ndarray) -> np.ndarray:
    return first_sizes * second_sizes / (first_sizes + second_sizes).astype(np.float64)


def _asymptotic_pvalues(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray) -> np.ndarray:
    """The limiting distribution's estimates of the p-values, which only steer the bounds."""
    return distributions.kstwobign.sf(statistics * np.sqrt(_effective_sizes(first_sizes, second_sizes)))


def _lattice_steps(first_sizes: np.ndarray, second_sizes: np.ndarray,
                   statistics: np.ndarray) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """(lcm, h, the step of a first sample's value, of a second's): a path leaves the band of the
    statistic where its steps add up to h away from 0, h rounded as the kernel rounds it."""
    lcm = first_sizes // np.gcd(first_sizes, second_sizes) * second_sizes
    return lcm, np.rint(statistics * lcm.astype(np.float64)).astype(np.int64), lcm // first_sizes, lcm // second_sizes


def _lower_bounds(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray) -> np.ndarray:
    """Lower bounds of the exact p-values: the chance that the path of the pooled ordered values is
    outside the band halfway, after t = N // 2 values, where the number of the first sample's among
    them is hypergeometric."""
    _, h, first_step, second_step = _lattice_steps(first_sizes, second_sizes, statistics)
    pooled = first_sizes + second_sizes
    t = pooled // 2
    step = first_step + second_step
    # i first values (and t - i second ones) are h above 0 from i >= (h + t L2) / (L1 + L2) on, and h
    # below it up to i <= (t L2 - h) / (L1 + L2); the second tail is the first of the other sample.
    above = -(-(h + t * second_step) // step)
    below = (t * second_step - h) // step
    outside = _hypergeometric_tail(pooled, first_sizes, t, above) + _hypergeometric_tail(pooled, second_sizes, t,
                                                                                          t - below)
    return np.minimum(outside, 1.0) * _LOWER_BOUND_SAFETY


def _log_binomial(n: np.ndarray, k: np.ndarray) -> np.ndarray:
    return gammaln(n + 1.0) - gammaln(k + 1.0) - gammaln(n - k + 1.0)


def _hypergeometric_tail(pooled: np.ndarray, marked: np.ndarray, draws: np.ndarray, start: np.ndarray) -> np.ndarray:
    """A lower bound of the chance of at least `start` marked among `draws` drawn of `pooled`, of which
    `marked` are: the sum of its first `_TAIL_TERMS` terms, each from the one before by their ratio."""
    unmarked = pooled - marked
    start = np.maximum(start, np.maximum(draws - unmarked, 0))
    top = np.minimum(marked, draws)
    held = start <= top
    start = np.where(held, start, top)
    first = np.exp(_log_binomial(marked, start) + _log_binomial(unmarked, draws - start)
                   - _log_binomial(pooled, draws))
    i = (start[:, None] + np.arange(_TAIL_TERMS - 1)).astype(np.float64)
    ratios = ((marked[:, None] - i) * (draws[:, None] - i)
              / ((i + 1) * (unmarked[:, None] - draws[:, None] + i + 1)))
    ratios[i + 1 > top[:, None]] = 0.0
    return np.where(held, first * (1.0 + np.cumprod(ratios, axis=1).sum(axis=1)), 0.0)


def _narrow_scale(target: float) -> float:
    """The scaled statistic d sqrt(n1 n2 / (n1 + n2)) of the narrow bands: a tenth above the one the
    limiting distribution gives the `target` p-value, so that their p-values lie clearly below the
    target but not far below it (the bands as narrow as they can be and still rule the sides out); and
    never below the one of p-value 1 - 1e-5, so that a target of 1 is beaten too."""
    return max(_NARROW_MARGIN * float(distributions.kstwobign.isf(target)), _NARROWEST_SCALE)


def _maximal_inequality_bounds(h: np.ndarray, lcm: np.ndarray, first_sizes: np.ndarray,
                               second_sizes: np.ndarray) -> np.ndarray:
    """Upper bounds of the exact p-values that cost no sweep, from the Hajek-Renyi inequality.

    After t of the N = n1 + n2 pooled ordered values, the count S of the first sample's among them
    makes M = (S - t n1 / N) / (N - t) a martingale, whose increments have the variance
    K N / ((N - t)(N - t + 1)), K = n1 n2 / (N^2 (N - 1)). The path is outside the band of d = h / lcm
    there when |M| >= a = d n1 n2 / (N (N - t)), which grows with t; so by the inequality (weights 1 / a,
    which do not grow) the path leaves the band within the first T = ceil(N / 2) values with a chance of
    at most the sum over t <= T of N (N - t) / (d^2 n1 n2 (N - 1)(N - t + 1)) <= N T / (d^2 n1 n2 (N - 1)).
    The pooled values read backwards are another such path, whose first T values are the last T of
    this one: twice that bounds the p-value. About 1 / z^2 for z = d sqrt(n1 n2 / N): loose, yet
    enough to rule out the many sides of a node far from a winner near 1."""
    pooled = (first_sizes + second_sizes).astype(np.float64)
    d = h / lcm.astype(np.float64)
    with np.errstate(divide="ignore"):
        bound = (2.0 * pooled * np.ceil(pooled / 2)
                 / (d * d * first_sizes.astype(np.float64) * second_sizes.astype(np.float64) * (pooled - 1)))
    return bound * _UPPER_BOUND_SAFETY


def _narrow_band_bounds(statistics: np.ndarray, first_sizes: np.ndarray, second_sizes: np.ndarray,
                        target: float) -> Tuple[np.ndarray, np.ndarray]:
    """Upper bounds of the exact p-values, and which are the exact values themselves: those of
    `_maximal_inequality_bounds` where they lie below the `target`, else a narrower band's p-value
    (every path that leaves a band reaches any narrower one first, so that is at least the side's).
    Each band is the one of `_narrow_scale`, just below the `target` p-value, at a cost that
    grows with its width; a side whose band would not be clearly narrower than its own is scored
    exactly. A bound is valid whatever the target: the target only steers the cost."""
    lcm, h, _, _ = _lattice_steps(first_sizes, second_sizes, statistics)
    # A side the maximal inequality already rules out needs no band at all.
    maximal = _maximal_inequality_bounds(h, lcm, first_sizes, second_sizes)
    ruled_out = maximal < target
    wanted = _narrow_scale(target) / np.sqrt(_effective_sizes(first_sizes, second_sizes))
    narrow = np.floor(np.minimum(wanted, 1.0) * lcm).astype(np.int64)
    exact = ~ruled_out & (narrow >= _NARROW_SHARE * h)
    # A band of no width holds no path: its bound is 1, and so is that of a band the kernel fails for.
    bounds = np.ones(len(statistics))
    swept = np.flatnonzero(~ruled_out & (exact | (narrow >= 1)))
    values, succeeded = _core.ks_exact_pvalues(first_sizes[swept], second_sizes[swept],
                                               np.where(exact, statistics, narrow / lcm)[swept], thread_count())
    bounds[swept[succeeded]] = values[succeeded]
    bounds[~exact] = np.minimum(bounds[~exact] * _UPPER_BOUND_SAFETY, 1.0)
    bounds[ruled_out] = maximal[ruled_out]
    for i in swept[exact[swept] & ~succeeded].tolist():
        bounds[i] = _pvalue(float(statistics[i]), int(first_sizes[i]), int(second_sizes[i]))
    return bounds, exact
