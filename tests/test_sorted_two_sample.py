import numpy as np
import pytest
from scipy.stats import ks_2samp

from vorq._sorted_two_sample import _ks_statistic_reference, histogram_shares, ks_pvalue, ks_statistic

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
        # Small samples take the exact distribution, which rounds the statistic to a multiple of 1 / lcm.
        assert statistic == expected[0] or max(sizes) <= 10000
        assert ks_pvalue(statistic, a, b) == expected[1]


def test_histogram_shares_count_as_numpy_does():
    rng = np.random.default_rng(3)
    values = np.round(rng.normal(size=2000), 1)
    for edges in (np.linspace(-1, 1, 9), np.array([0.0, 0.0, 0.5, 0.5]), np.array([0.3, 0.3])):
        expected = np.histogram(values, edges)[0] / (values.size + 5)
        np.testing.assert_array_equal(histogram_shares(np.sort(values), values.size + 5, edges), expected)
