"""The Kolmogorov-Smirnov drift tree scored from per-value counts: SciPy's p-values, and the very tree the
candidate-by-candidate search grows."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp
from scipy.stats._stats_py import _attempt_exact_2kssamp

from vorq import _core, calculation_handlers
from vorq.algorithms import VorqDriftDecisionTreePandas as DriftTree
from vorq.algorithms import _ks_sweep as ks
from vorq.algorithms._ks_sweep import (
    KolmogorovSmirnovScorer,
    _ks_count_statistics_reference,
    _ks_pvalues_reference,
    ks_pvalues,
    value_codes,
)
from vorq.drift_measures import kolmogorov_smirnov

from helpers.drift_trees import INTEGER_SCORES, WIDE_IDS, HookTree, drift_frames, settings, wide_id_frames, wide_id_settings


def coded_counts(first, second):
    """Each sample's count of every value code, as the sweeps count a side, and the distinct values."""
    def sample(values):  # int64 samples stay integers, which float64 would merge beyond 2**53
        return values if getattr(values, "dtype", None) == np.int64 else np.asarray(values, dtype=np.float64)

    first_codes, second_codes, distinct = value_codes(sample(first), sample(second), 1 << 20)
    width = len(distinct) + 1
    return (np.bincount(first_codes, minlength=width)[None], np.bincount(second_codes, minlength=width)[None],
            distinct)


rng = np.random.default_rng(3)


@pytest.mark.parametrize(
    "first, second",
    [
        pytest.param([1.0], [2.0], id="one row each"),
        pytest.param([1.0, 1.0, 2.0], [1.0, 2.0, 2.0, 2.0], id="ties across the samples"),
        pytest.param([0.5, 1.5, 2.5] * 4, [0.5, 1.5, 2.5] * 4, id="equal samples"),
        pytest.param([3.0, 4.0], [1.0, 2.0, 5.0, 6.0, 7.0], id="interleaved, unequal sizes"),
        pytest.param(np.round(rng.normal(size=700), 1), np.round(rng.normal(0.2, 1.0, 900), 1), id="exact, many ties"),
        pytest.param(rng.normal(size=400), rng.normal(size=400), id="exact, equal sizes"),
        pytest.param(np.round(rng.normal(size=10_500), 2), np.round(rng.normal(0.05, 1.0, 9_000), 2),
                     id="asymptotic: a sample above the exact size"),
        pytest.param([1.0, np.nan, 2.0], [1.0, 3.0], id="a NaN in the first sample"),
        pytest.param([1.0, 2.0], [np.nan, 3.0], id="a NaN in the second sample"),
        pytest.param(np.r_[rng.normal(size=2999), np.nan], rng.normal(0.8, 1.0, 3000), id="one NaN in 3000, a shift"),
        pytest.param([np.nan, np.nan], [1.0, 3.0], id="a sample of NaN only"),
        pytest.param(np.array([2**60] * 6 + [2**60 + 1] * 2), np.array([2**60 + 1] * 5 + [-(2**62)]),
                     id="ids 2**60 and 2**60 + 1"),
    ],
)
def test_pvalues_from_counts_are_scipys(first, second):
    first_counts, second_counts, distinct = coded_counts(first, second)
    (value,) = ks_pvalues(first_counts, second_counts)
    # The test of the values present; NaN where a sample has none (SciPy refuses such a sample).
    present = [np.asarray(values)[~np.isnan(np.asarray(values, dtype=np.float64))] for values in (first, second)]
    expected = ks_2samp(*present)[1] if all(len(values) for values in present) else np.nan
    if np.isnan(expected):
        assert np.isnan(value)
    else:
        assert abs(value - expected) <= 1e-12
    assert _ks_pvalues_reference(first_counts, second_counts, distinct) == pytest.approx([expected], nan_ok=True,
                                                                                          abs=1e-12)


def random_counts(rows, width, high, empty_every=0):
    first, second = rng.integers(0, high, size=(2, rows, width))
    first[:, -1] = second[:, -1] = 0
    if empty_every:
        first[::empty_every] = 0
    return first, second


@pytest.mark.parametrize(
    "first, second",
    [
        # Two codes share the largest exact gap, 3/10, whose float64 forms differ: 1/2 - 2/10 and 1 - 7/10.
        pytest.param([[1, 1, 0, 0]], [[2, 5, 3, 0]], id="tied exact extremes, the later float larger"),
        # 1/2 - 2/6 and 1 - 5/6: the earlier float is the larger.
        pytest.param([[1, 1, 0, 0]], [[2, 3, 1, 0]], id="tied exact extremes, the earlier float larger"),
        pytest.param([[0, 0, 1, 0]], [[1, 0, 0, 0]], id="only the lower side"),
        pytest.param([[3, 0, 0, 0]], [[3, 0, 0, 0]], id="equal samples"),
        pytest.param([[0, 0, 0, 2]], [[1, 1, 0, 0]], id="NaN's code is not read"),
        pytest.param(*random_counts(400, 30, 4, empty_every=7), id="random, small counts, empty samples"),
        pytest.param(*random_counts(50, 200, 2), id="random, wide rows"),
        pytest.param(*random_counts(20, 6, 1 << 21), id="random, sizes whose product needs the float path"),
    ],
)
def test_count_statistics_are_the_cumulative_shares_bit_for_bit(first, second):
    first, second = np.asarray(first, dtype=np.int64), np.asarray(second, dtype=np.int64)
    got = _core.ks_count_statistics(first, second, 3)
    expected = _ks_count_statistics_reference(first, second)
    for values, reference in zip(got, expected):
        np.testing.assert_array_equal(values, reference)
    with pytest.raises(ValueError):
        _core.ks_count_statistics(first, second[:, :-1])


# (n1, n2, first sample's share of zeros, second's): two-valued samples whose statistic is the
# difference of the shares.
KERNEL_CASES = [
    pytest.param(1, 1, 1, 0, id="one row each, d = 1"),
    pytest.param(1, 7, 1, 3, id="n1 = 1"),
    pytest.param(1, 2, 1, 0, id="tiny, d = 1"),
    pytest.param(3, 5, 2, 1, id="tiny, coprime"),
    pytest.param(7, 7, 5, 1, id="tiny, equal sizes"),
    pytest.param(16, 33, 9, 10, id="a few columns, coprime"),
    pytest.param(40, 40, 25, 10, id="equal sizes"),
    pytest.param(600, 600, 330, 270, id="equal sizes, p around 5e-3"),
    pytest.param(5, 5, 3, 2, id="equal sizes one step apart, where the exact method fails"),
    pytest.param(97, 89, 50, 40, id="coprime"),
    pytest.param(600, 400, 300, 200, id="common factor, d = 0"),
    pytest.param(600, 400, 310, 190, id="common factor, p near 1"),
    pytest.param(2000, 1500, 1100, 700, id="common factor, p around 1e-5"),
    pytest.param(1201, 800, 700, 380, id="coprime, p around 1e-5"),
    pytest.param(2000, 1000, 1500, 250, id="p below 1e-100"),
    pytest.param(1400, 1000, 1300, 300, id="p below 1e-200"),
    pytest.param(1401, 1000, 1400, 280, id="coprime, p below 1e-290, swept with every subnormal kept"),
    pytest.param(1400, 1000, 1400, 275, id="p near the smallest normal doubles"),
    pytest.param(3000, 2000, 2900, 100, id="tiny p-value"),
    pytest.param(10_000, 10_000, 5200, 4900, id="largest equal exact sizes"),
    pytest.param(10_000, 10_000, 5500, 4500, id="largest equal exact sizes, p below 1e-40"),
    pytest.param(10_000, 9_999, 5100, 4900, id="largest coprime exact sizes"),
    pytest.param(9_998, 10_000, 5200, 4800, id="near the largest sizes, common factor"),
    pytest.param(10_000, 4_000, 6000, 1800, id="largest size, p below 1e-50"),
    pytest.param(10_000, 5_000, 10_000, 0, id="largest exact sizes, d = 1"),
    pytest.param(9, 2, 8, 0, id="n2 = 2, n1 odd"),
    pytest.param(3, 10, 1, 9, id="n1 = 3, coprime"),
    pytest.param(10_000, 3, 5000, 3, id="n2 = 3 beside the largest size"),
    pytest.param(9_999, 2, 9_999, 0, id="n2 = 2 beside the largest odd size, d = 1"),
    pytest.param(10_000, 1, 3000, 1, id="n2 = 1 beside the largest size"),
    pytest.param(10_000, 5_000, 5003, 2500, id="a band two or three rows high"),
    pytest.param(9_999, 3_333, 5001, 1666, id="n1 odd, a band one or two rows high"),
    pytest.param(9_999, 6_666, 5200, 3100, id="n1 odd near the largest size, common factor, p around 1e-10"),
    pytest.param(2001, 1000, 1500, 250, id="n1 odd, p below 1e-150"),
    pytest.param(1400, 999, 1300, 300, id="n2 odd, p below 1e-200"),
    pytest.param(1401, 999, 1380, 280, id="both odd, p just above 1e-280"),
    pytest.param(1400, 999, 1390, 280, id="n2 odd, p below 1e-280, swept with every subnormal kept"),
]


@pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful")
@pytest.mark.parametrize("n1, n2, zeros1, zeros2", KERNEL_CASES)
def test_the_cores_exact_pvalues_are_scipys(n1, n2, zeros1, zeros2):
    """Within 1e-12 of SciPy's p-value relative to it (so within 1e-12 absolute, and to the leading digits of
    the tiniest, down to the smallest normal doubles, below which SciPy's own lose theirs); the p-values of
    equal sizes to the bit. Unequal sizes differ by roundings: the core multiplies where SciPy divides."""
    first = np.repeat([0.0, 1.0], [zeros1, n1 - zeros1])
    second = np.repeat([0.0, 1.0], [zeros2, n2 - zeros2])
    statistic, expected = ks_2samp(first, second, method="exact")[:2]
    # A statistic a hair off its lattice step is read as that step, as SciPy rounds it.
    statistics = np.array([statistic, min(statistic * (1 + 1e-12), 1.0), 0.0, 1.0])
    values, succeeded = _core.ks_exact_pvalues(np.full(4, n1), np.full(4, n2), statistics, 3)
    for d, value, ok in zip(statistics.tolist(), values.tolist(), succeeded.tolist()):
        success, _, prob = _attempt_exact_2kssamp(n1, n2, math.gcd(n1, n2), d, "two-sided")
        assert ok == success
        assert abs(value - prob) <= 1e-12 * max(prob, 1e-300)
        assert value == prob or n1 != n2
    assert abs(values[0] - expected) <= 1e-12 * max(expected, 1e-300) or not succeeded[0]
    # A side the core's method fails for takes SciPy's own path.
    counts = np.array([[zeros1, n1 - zeros1, 0]]), np.array([[zeros2, n2 - zeros2, 0]])
    assert abs(ks_pvalues(*counts)[0] - expected) <= 1e-12


def test_threads_never_change_the_cores_pvalues():
    sizes = rng.integers(1, 3000, size=(2, 300))
    sizes[1, ::4] = sizes[0, ::4]
    statistics = rng.integers(0, 101, size=300) / 100
    one = _core.ks_exact_pvalues(sizes[0], sizes[1], statistics, 1)
    many = _core.ks_exact_pvalues(sizes[0], sizes[1], statistics, 8)
    np.testing.assert_array_equal(one[1], many[1])
    np.testing.assert_array_equal(one[0][one[1]], many[0][many[1]])


@pytest.mark.parametrize(
    "n1, n2, d",
    [
        pytest.param([3, 4], [3], [0.5, 0.5], id="unequal lengths"),
        pytest.param([0], [3], [0.5], id="an empty sample"),
        pytest.param([3], [4], [np.nan], id="a NaN statistic"),
        pytest.param([3], [4], [1.5], id="a statistic above 1"),
    ],
)
def test_the_core_refuses_triples_that_are_no_test(n1, n2, d):
    with pytest.raises(ValueError):
        _core.ks_exact_pvalues(np.array(n1), np.array(n2), np.array(d, dtype=float))


def test_a_side_with_an_empty_sample_has_no_pvalue():
    counts = np.array([[2, 1, 0], [0, 0, 0]])
    assert ks_pvalues(counts, counts[::-1].copy()) == [None, None]



def rounded(frames, nan):
    """The score column on a grid of one decimal (ties), with or without its missing values."""
    for frame in frames:
        frame["s"] = frame["s"].round(1)
        if not nan:
            frame["s"] = frame["s"].fillna(0.25)
    return frames


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("nan", [False, True])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
@pytest.mark.parametrize("base_rows, comparison_rows, min_samples", [(600, 400, 20), (40, 25, 1), (12, 3, 2)])
def test_sweep_grows_the_hook_by_hook_tree(same_tree_to_rounding, nan, maximize, threshold, base_rows, comparison_rows,
                                           min_samples):
    x, y = rounded(drift_frames(base_rows, comparison_rows, 5), nan)
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold,
                      min_samples=min_samples)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    same_tree_to_rounding(swept, hooked)


def test_scores_the_large_sample_tree_with_the_asymptotic_distribution(same_tree_to_rounding):
    x, y = rounded(drift_frames(10_400, 10_100, 6), nan=False)
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=False, threshold=0.0, min_samples=3000,
                      max_depth=1)
    swept, hooked = DriftTree(**config), HookTree(**config)
    swept.build_decision_tree()
    hooked.build_decision_tree()
    same_tree_to_rounding(swept, hooked)


def test_a_registered_test_too_many_values_or_no_exact_distribution_take_the_hook_path(monkeypatch):
    x, y = drift_frames(60, 60, 0)
    config = settings(x, y, measure=kolmogorov_smirnov)
    monkeypatch.setattr("vorq.algorithms.drift_decision_tree._MAX_CODES", 50)
    assert DriftTree(**config).sweep_scorer() is None
    monkeypatch.undo()
    # A SciPy without the exact distribution the p-values are computed with.
    monkeypatch.setattr("vorq.algorithms.drift_decision_tree.EXACT_PVALUES", False)
    assert DriftTree(**config).sweep_scorer() is None
    monkeypatch.undo()
    assert DriftTree(**config).sweep_scorer() is not None
    handlers = calculation_handlers.GENERIC_CALCULATION_HANDLERS["ks_2samp"]
    monkeypatch.setitem(handlers, np.ndarray, lambda first, second: (0.0, 0.5))
    assert DriftTree(**config).sweep_scorer() is None


@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
def test_sides_scored_in_the_core_grow_the_tree_counted_sides_grow(same_tree, monkeypatch, maximize, threshold):
    x, y = rounded(drift_frames(600, 400, 5), nan=False)
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold, min_samples=20)
    fused = DriftTree(**config)
    fused.build_decision_tree()
    monkeypatch.setattr(KolmogorovSmirnovScorer, "swept_sides", lambda self, *arguments: None)
    counted = DriftTree(**config)
    counted.build_decision_tree()
    same_tree(fused, counted)
    assert len(fused.nodes) > 3


@pytest.fixture
def bounds_used(monkeypatch):
    """Records whether a grown tree's sweeps bounded any side, so that a comparison is not vacuous."""
    used = []
    scores = KolmogorovSmirnovScorer._side_scores

    def spy(self, *arguments):
        values, keys = scores(self, *arguments)
        used.append(bool((keys >= 0).any()))
        return values, keys

    monkeypatch.setattr(KolmogorovSmirnovScorer, "_side_scores", spy)
    return used


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("maximize, threshold", [(True, 0.9), (False, 1e-30)])
@pytest.mark.parametrize(
    "base_rows, comparison_rows, shift, nan, min_samples, max_depth",
    [
        pytest.param(3000, 2500, 0.0, False, 40, 0, id="no drift"),
        pytest.param(3000, 2500, 0.3, False, 40, 0, id="weak drift"),
        pytest.param(3000, 2500, 1.0, False, 40, 0, id="strong drift"),
        # A NaN score makes the root's p-value NaN, where growth stops.
        pytest.param(3000, 2500, 1.0, True, 40, 0, id="NaN scores"),
        pytest.param(2000, 1700, 1.0, False, 3, 4, id="small min_samples"),
        pytest.param(10_500, 3000, 0.3, False, 200, 3, id="a sample above the exact size"),
    ],
)
def test_bounded_sides_grow_the_tree_of_exact_sides(same_tree, bounds_used, maximize, threshold, base_rows,
                                                     comparison_rows, shift, nan, min_samples, max_depth):
    # The split columns hold a categorical feature, text and NaN (in both tables).
    x, y = rounded(drift_frames(base_rows, comparison_rows, 7, shift=shift), nan)
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold,
                      min_samples=min_samples, max_depth=max_depth)
    bounded = DriftTree(**config)
    bounded.build_decision_tree()
    assert any(bounds_used) or nan
    exact = DriftTree(**config)
    exact_scorer = exact.sweep_scorer
    exact.sweep_scorer = lambda: _with_bounds_off(exact_scorer())
    exact.build_decision_tree()
    same_tree(bounded, exact)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("moved, nan", [(40, False), (60, True)])
def test_bounded_limiting_pvalues_grow_the_tree_of_exact_sides(same_tree, monkeypatch, moved, nan):
    # Samples above the exact size that hardly differ (the comparison rows are the base rows, a few
    # with their score moved past every other): many sides' limiting p-values lie just below 1, where
    # the core bounds them in place of their matrix power.
    taken = []
    bounds = ks.ks_asymptotic_pvalue_bounds

    def spy(*arguments):
        values, points = bounds(*arguments)
        taken.append(int((points > 0).sum()))
        return values, points

    monkeypatch.setattr(ks, "ks_asymptotic_pvalue_bounds", spy)
    x, _ = rounded(drift_frames(24_000, 1, 11), nan)
    y = x.copy()
    y.loc[np.random.default_rng(3).choice(len(y), moved, replace=False), "s"] = 9.0
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=False, threshold=1e-30, min_samples=300, max_depth=2)
    bounded = DriftTree(**config)
    bounded.build_decision_tree()
    assert sum(taken) > 0
    exact = DriftTree(**config)
    exact_scorer = exact.sweep_scorer
    exact.sweep_scorer = lambda: _with_bounds_off(exact_scorer())
    exact.build_decision_tree()
    same_tree(bounded, exact)


def _with_bounds_off(scorer):
    scorer.bounds = False
    return scorer


# (n1, n2, d): unequal sizes, p-values from near 1 down to the tiniest doubles.
BOUND_CASES = [
    (300, 200, 0.08), (300, 200, 0.2), (997, 1000, 0.05), (997, 1000, 0.12), (2000, 1500, 0.1),
    (4000, 2500, 0.04), (4000, 2500, 0.3), (9999, 10_000, 0.03), (9000, 700, 0.09), (700, 9000, 0.5),
    (1400, 1000, 0.45), (3000, 2000, 0.9), (10_000, 4001, 0.02),
]


def _exact_pvalues(cases):
    n1, n2, d = (np.array(column) for column in zip(*cases))
    values, succeeded = _core.ks_exact_pvalues(n1, n2, d, 2)
    assert succeeded.all()
    return n1, n2, d, values


def test_lower_bounds_stay_below_the_exact_pvalues_and_near_them():
    n1, n2, d, exact = _exact_pvalues(BOUND_CASES)
    bounds = ks._lower_bounds(d, n1, n2)
    assert (bounds <= exact).all() and (bounds >= 0).all()
    # One point of the path holds a good share of the chance of leaving the band anywhere, unless that
    # chance is tiny.
    moderate = (exact > 1e-10) & (exact < 0.5)
    assert (bounds[moderate] >= 0.05 * exact[moderate]).all()


@pytest.mark.parametrize("pooled, marked, draws, start, share", [
    (3000, 2000, 1500, 1150, 1 - 1e-6),  # far out: the first terms hold all of the tail
    (500, 200, 250, 130, 1 - 1e-6),
    (20_000, 9000, 10_000, 4700, 0.9),  # six deviations out
    (3000, 2000, 1500, 1000, 0.5),  # near the mean
    (1000, 400, 500, 401, 0.0),  # beyond every draw's reach
])
def test_the_hypergeometric_tail_is_bounded_by_its_first_terms(pooled, marked, draws, start, share):
    from scipy.stats import hypergeom

    got = ks._hypergeometric_tail(*(np.array([value]) for value in (pooled, marked, draws, start)))[0]
    expected = hypergeom.sf(start - 1, pooled, marked, draws)
    assert expected * share <= got <= expected * (1 + 1e-9)


@pytest.mark.parametrize("target", [1.0, 0.3, 1e-3, 1e-40, 0.0])
def test_narrow_band_bounds_stay_above_the_exact_pvalues(target):
    n1, n2, d, exact = _exact_pvalues(BOUND_CASES)
    bounds, is_exact = ks._narrow_band_bounds(d, n1, n2, target)
    assert (bounds >= exact).all() and (bounds <= 1).all()
    np.testing.assert_array_equal(bounds[is_exact], exact[is_exact])
    if 0 < target < 1:
        assert not is_exact.all()


def test_maximal_inequality_bounds_stay_above_the_exact_pvalues():
    # The cases above, and every statistic of a few small sizes, where the lattice is coarse.
    small = [(n1, n2, h / (n1 * n2 // math.gcd(n1, n2))) for n1, n2 in ((1, 2), (2, 3), (3, 100), (7, 11), (2, 200))
             for h in range(1, n1 * n2 // math.gcd(n1, n2) + 1)]
    n1, n2, d, exact = _exact_pvalues(BOUND_CASES + small)
    lcm = n1 // np.gcd(n1, n2) * n2
    bounds = ks._maximal_inequality_bounds(np.rint(d * lcm).astype(np.int64), lcm, n1, n2)
    assert (bounds >= exact).all()
    # About 1 / z^2: a side of z = 2 is ruled out against any target above 0.3.
    z = d * np.sqrt(n1 * n2 / (n1 + n2))
    assert (bounds[z >= 2] < 0.3).all()


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("missing", [False, True])
@pytest.mark.parametrize("as_categorical", [False, True])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
def test_text_scores_are_swept_in_the_order_the_test_sorts_them(same_tree_to_rounding, missing, as_categorical,
                                                                 maximize, threshold):
    x, y = drift_frames(600, 400, 5)
    for frame in (x, y):
        # Unpadded numbers, so that the texts' order is not the numbers' ("v10" < "v9").
        text = pd.Series(["v" + str(int(k)) for k in np.clip(np.round(frame["s"].fillna(0) * 4) + 12, 0, 30)],
                         dtype=object)
        if missing:
            text[frame["s"].isna().to_numpy()] = None
        frame["s"] = pd.Categorical(text) if as_categorical else text
    config = dict(x=x, y=y, score_feature="s", categorical=["b", "city"], continuous=["a", "gaps"],
                  is_categorical=True, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold,
                  min_samples=20)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    same_tree_to_rounding(swept, hooked)


def test_objects_other_than_text_keep_the_hook_path():
    x, y = drift_frames(60, 60, 0)
    for frame in (x, y):
        frame["s"] = pd.Series([1 if k % 2 else "one" for k in range(len(frame))], dtype=object)
    config = dict(x=x, y=y, score_feature="s", categorical=["b", "city"], continuous=["a", "gaps"],
                  is_categorical=True, measure=kolmogorov_smirnov)
    assert DriftTree(**config).sweep_scorer() is None


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("ids", sorted(WIDE_IDS))
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
@pytest.mark.parametrize("mixed, float_comparison", [(False, False), (True, True)])
@pytest.mark.usefixtures("same_tree_to_rounding")
def test_sweep_grows_the_hook_by_hook_tree_over_wide_ids(grow_alike, ids, maximize, threshold, mixed,
                                                         float_comparison):
    x, y = rounded(wide_id_frames(WIDE_IDS[ids], 300, 200, 5, mixed, float_comparison), nan=False)
    # Nodes of at least 25 rows: in tiny ones two p-values equal but for the core's rounding of one
    # would pick the winner by that rounding.
    config = wide_id_settings(x, y, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold,
                              min_samples=25, find_most_granular=True)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None and swept._swept_features() is not None
    grow_alike(swept, hooked)
    assert any("`id`" in node.segment_name for node in swept.nodes)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("score", sorted(INTEGER_SCORES))
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
@pytest.mark.usefixtures("same_tree_to_rounding")
def test_integer_scores_are_swept_in_the_order_the_test_sorts_them(grow_alike, score, maximize, threshold):
    x, y = wide_id_frames(WIDE_IDS["2**60 and 2**60 + 1"], 300, 200, 6, mixed=True)
    rng = np.random.default_rng(6)
    x["s"] = INTEGER_SCORES[score](rng, len(x))
    # The comparison's scores of odd ids are the base's upper half.
    upper = np.sort(x["s"].to_numpy())[len(x) // 2:]
    y["s"] = np.where(y["id"] % 2 == 1, rng.choice(upper, len(y)), INTEGER_SCORES[score](rng, len(y)))
    y["s"] = y["s"].astype(x["s"].dtype)
    config = wide_id_settings(x, y, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold,
                              min_samples=25, find_most_granular=True)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None
    grow_alike(swept, hooked)


def test_each_segment_is_scored_on_the_values_its_rows_hold():
    # The score column misses a value here and there, in both tables; every node's p-value is SciPy's of
    # the values present among its rows.
    x, y = drift_frames(600, 400, 5)
    tree = DriftTree(**settings(x, y, measure=kolmogorov_smirnov, maximize=False, threshold=0.02, min_samples=20))
    assert tree.sweep_scorer() is not None
    tree.build_decision_tree()
    assert len(tree.nodes) > 1
    for node in tree.nodes:
        base = x["s"].to_numpy()[node.x_int_mask]
        comparison = y["s"].to_numpy()[node.y_int_mask]
        expected = ks_2samp(base, comparison, nan_policy="omit")[1]
        assert abs(node.score - expected) <= 1e-12 * max(expected, 1e-300) or node.score == expected
