import math

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, kstwo

from vorq import _core
from vorq._sorted_two_sample import (
    _ks_asymptotic_pvalue_bounds_reference,
    _ks_asymptotic_pvalues_reference,
    _ks_pvalue_of_texts_reference,
    _ks_statistic_reference,
    histogram_shares,
    ks_asymptotic_pvalue_bounds,
    ks_asymptotic_pvalues,
    ks_pvalue,
    ks_pvalue_of_samples,
    ks_pvalue_of_texts,
    ks_statistic,
)

CASES = [
    ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]),
    ([1.0, 2.0], [3.0, 4.0, 5.0]),
    ([1.0, 1.0, 2.0], [1.0, 3.0]),
    ([0.0, 4.0, 4.0, 4.0], [0.0, 0.0, 0.0, 4.0]),
    ([-0.0, 1.0], [0.0, 1.0]),
    ([5.0], [5.0, 5.0, 6.0]),
]


@pytest.mark.parametrize("first, second", CASES)
def test_statistic_and_pvalue_on_a_table_of_cases(first, second):
    a, b = np.sort(first), np.sort(second)
    statistic = ks_statistic(a, b)
    assert statistic == _ks_statistic_reference(a, b)
    assert ks_pvalue(statistic, a, b) == ks_2samp(first, second)[1]


def test_statistic_and_pvalue_equal_scipys_on_seeded_samples():
    for seed in range(12):
        rng = np.random.default_rng(seed)
        sizes = rng.integers(1, 30000, 2)
        first = rng.normal(0, 1, sizes[0])
        second = rng.normal(rng.uniform(0, 0.2), 1, sizes[1])
        if seed % 3 == 0:
            first, second = np.round(first, 1), np.round(second, 1)
        a, b = np.sort(first), np.sort(second)
        expected = ks_2samp(first, second)
        statistic = ks_statistic(a, b)
        assert statistic == _ks_statistic_reference(a, b)
        # SciPy's own statistic, whose last bit moves between its releases; small samples take the exact
        # distribution, which rounds the statistic to a multiple of 1 / lcm.
        assert statistic == pytest.approx(expected[0], rel=1e-12, abs=0) or max(sizes) <= 10000
        # Large samples take the core's distribution of the statistic, within 1e-12 of SciPy's.
        if max(sizes) <= 10000:
            assert ks_pvalue(statistic, a, b) == expected[1]
        else:
            assert ks_pvalue(statistic, a, b) == pytest.approx(expected[1], rel=1e-12, abs=1e-300)


def test_histogram_shares_count_as_numpy_does():
    rng = np.random.default_rng(3)
    values = np.round(rng.normal(size=2000), 1)
    for edges in (np.linspace(-1, 1, 9), np.array([0.0, 0.0, 0.5, 0.5]), np.array([0.3, 0.3])):
        expected = np.histogram(values, edges)[0] / (values.size + 5)
        np.testing.assert_array_equal(histogram_shares(np.sort(values), values.size + 5, edges), expected)


def texts(*values):
    return np.array(values, dtype=object)


TEXT_CASES = [
    (texts("a", "b", "c"), texts("a", "b", "c")),
    (texts("b", "b", "a"), texts("c", "a", "a", "a")),  # ties, and a text only one side holds
    (texts("a", None, "b", np.nan), texts("b", "b", None)),  # missing values of both kinds left out
    (texts("a", pd.NA, "b", pd.NaT), texts(pd.NaT, "b", pd.NA, "a")),  # and of pandas' kinds
    (texts("b", float("nan"), "a", float("nan")), texts("a", None, np.nan, pd.NA, pd.NaT)),
    (texts("x", "x"), texts("x")),  # one category
    (texts("Z", "a", "ä", ""), texts("a", "", "b")),  # the order of code points, the empty text first
    (pd.Series(["m", None, "f"], dtype="string"), pd.Series(["f", "f", pd.NA], dtype="string")),
    (pd.Series(["m", "f", "f"], dtype="category"), pd.Series(["f", "m"], dtype="category")),
]


@pytest.mark.parametrize("first, second", TEXT_CASES)
def test_the_test_of_texts_on_their_codes_is_scipys_on_the_texts_present(first, second):
    assert ks_pvalue_of_texts(first, second) == _ks_pvalue_of_texts_reference(first, second)


@pytest.mark.parametrize("first, second", [(texts(None, np.nan), texts("a")), (texts("a"), texts(None))])
def test_a_sample_without_texts_gives_nan(first, second):
    assert math.isnan(ks_pvalue_of_texts(first, second))
    assert math.isnan(_ks_pvalue_of_texts_reference(first, second))


def test_values_that_are_not_texts_are_left_to_scipy():
    assert ks_pvalue_of_texts(texts("a", 1), texts("a")) is None
    assert ks_pvalue_of_texts(texts(b"a"), texts(b"b")) is None


def test_the_test_of_texts_equals_scipys_on_seeded_samples():
    # Sizes on both sides of the exact method's limit, and some beyond it on one side only.
    categories = texts(*("c%03d" % i for i in range(60)))
    for seed in range(10):
        rng = np.random.default_rng(seed)
        sizes = rng.integers(1, 25000, 2)
        first = rng.choice(categories[: rng.integers(1, 60)], sizes[0])
        second = rng.choice(categories, sizes[1])
        first[rng.random(sizes[0]) < 0.05] = None
        expected = _ks_pvalue_of_texts_reference(first, second)
        # Beyond the exact method's limit the core's distribution of the statistic is within 1e-12 of SciPy's.
        if max(sizes) <= 10000:
            assert ks_pvalue_of_texts(first, second) == expected
        else:
            assert ks_pvalue_of_texts(first, second) == pytest.approx(expected, rel=1e-12, abs=1e-300)


def _cut(value, n, step):
    """The statistic d where n d^2 equals `value`, moved `step` relative steps either side of it."""
    return math.sqrt(value / n) * (1 + step * 1e-9)


def _matrix_cut(n, step):
    """The statistic where n d^1.5 equals 1.4, moved `step` relative steps either side of it."""
    return (1.4 / n) ** (2 / 3) * (1 + step * 1e-9)


# (n, d) reaching every region of the statistic's distribution, and each side of every cut-off.
DISTRIBUTION_CASES = [
    pytest.param(10, 0.04, id="at most 1/(2n)"),
    pytest.param(7, 0.5 / 7, id="exactly 1/(2n)"),
    pytest.param(1, 0.7, id="n = 1"),
    pytest.param(5, 0.15, id="end n d <= 1, small n"),
    pytest.param(140, 1 / 140, id="end n d = 1"),
    pytest.param(141, 0.006, id="end n d <= 1, large n"),
    pytest.param(3, 0.7, id="end n d >= n - 1"),
    pytest.param(140, 1 - 1 / 140, id="end d = 1 - 1/n"),
    pytest.param(10_000_000, 1 - 1e-8, id="end n d >= n - 1, large n"),
    pytest.param(10, 0.5, id="d = 1/2, small n"),
    pytest.param(1000, 0.6, id="d above 1/2"),
    pytest.param(2_000_000, 0.5, id="d = 1/2, asymptotic tail"),
    pytest.param(10, _cut(0.5, 10, 0), id="matrix method, small n"),
    pytest.param(140, _cut(0.754693, 140, -1), id="below the matrix method's cut-off"),
    pytest.param(140, _cut(0.754693, 140, 1), id="above the matrix method's cut-off"),
    pytest.param(10, _cut(1.0, 10, 0), id="Pomeranz"),
    pytest.param(140, _cut(4.0, 140, -1), id="below Pomeranz's cut-off"),
    pytest.param(140, _cut(4.0, 140, 1), id="above Pomeranz's cut-off"),
    pytest.param(50, _cut(5.0, 50, 0), id="tail, small n"),
    pytest.param(140, 0.3, id="tail, n = 140"),
    pytest.param(141, _cut(2.2, 141, -1), id="below the tail's cut-off"),
    pytest.param(141, _cut(2.2, 141, 1), id="above the tail's cut-off"),
    pytest.param(10_000, _cut(10.0, 10_000, 0), id="tail"),
    pytest.param(333_333, 0.005, id="tail at n = 333,333"),
    pytest.param(1_000_000, _cut(30.0, 1_000_000, 0), id="tail, largest exact n"),
    pytest.param(1_000_001, _cut(2.2, 1_000_001, 1), id="tail, asymptotic form"),
    pytest.param(10_000_000, _cut(100.0, 10_000_000, 0), id="tail, n = 1e7"),
    pytest.param(100_000, _cut(369.9, 100_000, 0), id="tail below 1e-300"),
    pytest.param(1000, _cut(370.0, 1000, 1), id="n d^2 above 370"),
    pytest.param(141, _matrix_cut(141, -1), id="below the large matrix cut-off, n = 141"),
    pytest.param(141, _matrix_cut(141, 1), id="above the large matrix cut-off, n = 141"),
    pytest.param(10_000, _matrix_cut(10_000, -1), id="matrix method, n = 10,000"),
    pytest.param(100_000, _matrix_cut(100_000, -1), id="matrix method, largest n"),
    pytest.param(100_001, _matrix_cut(100_001, -1), id="expansion past the matrix method's n"),
    pytest.param(141, _cut(0.0295, 141, 0), id="matrix method's region, distribution function near 1e-15"),
    pytest.param(50_000, _matrix_cut(50_000, -1), id="matrix method's region, distribution function below 1e-14"),
    pytest.param(141, _cut(2.1, 141, 0), id="expansion, n = 141"),
    pytest.param(10_000_000, _cut(1.0, 10_000_000, 0), id="expansion, n = 1e7"),
    pytest.param(10_000_000, 1e-12, id="tiny d"),
    pytest.param(10_000_000, 1 - 1e-16, id="d next to 1"),
    pytest.param(20, 1.0, id="d = 1"),
]


def _pomeranz_region(n, d):
    return n <= 140 and 1 < n * d <= n - 1 and d < 0.5 and 0.754693 < n * d * d <= 4


@pytest.mark.parametrize("n, d", DISTRIBUTION_CASES)
def test_the_statistics_distribution_is_scipys_in_every_region(n, d):
    expected = kstwo.sf(d, n)
    (value,) = _core.ks_two_sided_sf(np.array([n]), np.array([d]), 2)
    if expected < 1e-300:
        assert value < 1e-300
    else:
        # SciPy's own relative error reaches 1e-11 in Pomeranz's region (see the exact values below).
        assert value == pytest.approx(expected, rel=2e-11 if _pomeranz_region(n, d) else 1e-12)


@pytest.mark.parametrize("n, d, exact", [
    (139, 0.16961657988729129, 0.00057692481731350358293),
    (140, 0.1690308509457033, 0.00057615210400518574599),
    (50, 0.282842712474619, 0.00049490324250869210661),
    (20, 0.2, 0.35272017362341598261),
])
def test_pomeranzs_region_has_the_exact_values(n, d, exact):
    # The exact values from the matrix method in 40-digit arithmetic.
    (value,) = _core.ks_two_sided_sf(np.array([n]), np.array([d]), 1)
    assert value == pytest.approx(exact, rel=1e-13)


def test_the_statistics_distribution_is_scipys_on_seeded_pairs():
    rng = np.random.default_rng(5)
    n = np.unique(np.round(np.exp(rng.uniform(0, np.log(1e7), 300))).astype(np.int64))
    d = np.exp(rng.uniform(np.log(1e-5), 0, len(n)))
    # SciPy spends up to seconds on each long exact tail: those stay in the table above.
    quick = ~((n > 20_000) & (n <= 1_000_000) & (n * d * d >= 2.2) & (n * d * d < 370) & (d < 0.5) & (n * d < n - 1))
    n, d = n[quick], d[quick]
    values = _core.ks_two_sided_sf(n, d, 0)
    expected = kstwo.sf(d, n)
    tolerance = np.where([_pomeranz_region(*pair) for pair in zip(n.tolist(), d.tolist())], 2e-11, 1e-12)
    tiny = (expected < 1e-300) & (values < 1e-300)
    np.testing.assert_array_less(np.abs(values - expected)[~tiny], (tolerance * expected)[~tiny] + 1e-300)
    np.testing.assert_array_equal(_core.ks_two_sided_sf(n, d, 1), values)


@pytest.mark.parametrize("n", [141, 300, 2000, 20_000])
def test_the_matrix_methods_region_is_scipys_as_the_distribution_function_vanishes(n):
    # From the cut-off down to where the distribution function is far below 1e-14.
    d = (1.4 / n) ** (2 / 3) * np.geomspace(1, 0.15, 12)
    d = d[n * d > 1]
    values = _core.ks_two_sided_sf(np.full(len(d), n), d, 0)
    np.testing.assert_allclose(values, kstwo.sf(d, n), rtol=1e-12, atol=0)


# Effective sizes across the large-sample matrix method's region, each from two equal samples, with
# statistics from its cut-off n d^1.5 = 1.4 (either side of it) down to where its distribution function
# is far below 1e-14.
BOUND_SIZES = [141, 1000, 3300, 10_000, 100_000, 100_001]


def _bound_cases():
    n = np.repeat(BOUND_SIZES, 14)
    d = np.concatenate([[_matrix_cut(size, 1), _matrix_cut(size, -1)] + list((1.4 / size) ** (2 / 3)
                                                                             * np.geomspace(0.99, 0.2, 12))
                        for size in BOUND_SIZES])
    keep = n * d > 1
    return d[keep], 2 * n[keep], 2 * n[keep]


@pytest.mark.parametrize("most_steps", [0.0, 1e5, math.inf])
def test_bounds_of_the_limiting_pvalues_stay_below_scipys_and_are_the_values_elsewhere(most_steps):
    statistics, first, second = _bound_cases()
    values, points = ks_asymptotic_pvalue_bounds(statistics, first, second, most_steps)
    exact = ks_asymptotic_pvalues(statistics, first, second)
    bounded = points > 0
    np.testing.assert_array_equal(values[~bounded], exact[~bounded])
    assert (values[bounded] <= exact[bounded]).all()
    assert (values[bounded] <= kstwo.sf(statistics, first // 2)[bounded]).all()
    # Only the matrix method's costly values are bounded: none past its sizes or its cut-off, or
    # where its distribution function is negligible.
    assert not bounded[(first // 2 > 100_000) | ((first // 2) * statistics ** 1.5 > 1.4) | (exact == 1.0)].any()
    assert bounded.sum() == 0 if most_steps == math.inf else bounded.sum() > 10
    if most_steps == 0.0:
        np.testing.assert_allclose(1 - values[bounded],
                                   1 - _ks_asymptotic_pvalue_bounds_reference(statistics, first, second,
                                                                              points)[bounded], rtol=1e-9)


def test_the_statistics_distribution_refuses_no_values():
    with pytest.raises(ValueError):
        _core.ks_two_sided_sf(np.array([0]), np.array([0.5]))


def test_asymptotic_pvalues_are_ks_2samps():
    rng = np.random.default_rng(8)
    first = rng.normal(size=40_000)
    pairs = [(first, rng.normal(shift, 1.0, size)) for shift, size in [(0.02, 15_000), (0.05, 30_000), (0.3, 12_000),
                                                                          (0.0, 11_000), (0.5, 25)]]
    sorted_pairs = [(np.sort(a), np.sort(b)) for a, b in pairs]
    statistics = np.array([ks_statistic(a, b) for a, b in sorted_pairs])
    n1 = np.array([a.size for a, _ in pairs])
    n2 = np.array([b.size for _, b in pairs])
    values = ks_asymptotic_pvalues(statistics, n1, n2)
    # SciPy's own statistic, from which it computes the p-value, moves in its last bit between releases.
    np.testing.assert_allclose(_ks_asymptotic_pvalues_reference(statistics, n1, n2),
                               [ks_2samp(a, b)[1] for a, b in pairs], rtol=1e-12, atol=1e-300)
    # The last pair's effective size, 25, falls in Pomeranz's region, where SciPy's own error reaches 1e-11.
    np.testing.assert_allclose(values, [ks_2samp(a, b)[1] for a, b in pairs], rtol=2e-11, atol=1e-300)
    for (a, b), value in zip(pairs, values):
        assert ks_pvalue_of_samples(a, b) == value
        assert ks_pvalue_of_samples(a.tolist(), b) == value



def test_p_values_taken_on_many_threads_leave_the_warning_filters_as_they_were():
    import sys
    import threading
    import warnings

    from vorq import _sorted_two_sample

    rng = np.random.default_rng(4)
    samples = [(rng.normal(size=40), rng.normal(0.1, 1, size=30)) for _ in range(8)]
    before, failures = list(warnings.filters), []

    def take(first, second):
        try:
            for _ in range(300):
                _sorted_two_sample.ks_2samp_pvalue(first, second)
        except Exception as error:  # a failure in a thread would otherwise go unseen
            failures.append(error)

    # Switching threads as often as the interpreter can puts them inside the filters' block together.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=take, args=pair) for pair in samples]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert not failures
    assert list(warnings.filters) == before


def test_numbers_beyond_float64_are_tested_by_their_order():
    big, other = (np.array([2**63 + k for k in values], dtype=object) for values in ((5, 1, 9, 3, 3), (2, 8, 7)))
    small, small_other = np.array([5.0, 1.0, 9.0, 3.0, 3.0]), np.array([2.0, 8.0, 7.0])
    assert ks_pvalue_of_samples(big, other) == ks_pvalue_of_samples(small, small_other)
