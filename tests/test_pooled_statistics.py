import numpy as np
import pytest

from vorq import _core
from vorq._pooled_statistics import _pooled_range_and_spread_reference, pooled_range_and_spread

BUFFER = 8192  # NumPy's reduction buffer, whose pairwise sums np.std adds in order


def assert_same(got, expected):
    for got_value, expected_value in zip(got, expected):
        if expected_value is None:
            assert got_value is None
        else:
            np.testing.assert_array_equal(np.float64(got_value), np.float64(expected_value), strict=True)


@pytest.mark.parametrize("sizes", [(1, 0), (0, 3), (7, 9), (BUFFER - 3, 5), (BUFFER, BUFFER), (3 * BUFFER + 11, 17),
                                   (5, 40 * BUFFER + 1), (150_000, 210_001)])
@pytest.mark.parametrize("kind", ["normal", "offset", "integers"])
def test_kernel_equals_numpy_on_the_concatenated_samples(sizes, kind):
    rng = np.random.default_rng(sum(sizes))
    first, second = (rng.normal(size=size) for size in sizes)
    if kind == "offset":  # a large mean, where the order of the sums shows in the last bits
        first, second = first * 1e-3 + 1e6, second * 1e-3 + 1e6
    elif kind == "integers":
        first, second = (np.round(sample * 1000).astype(np.int64) for sample in (first, second))
    reference = _pooled_range_and_spread_reference(first, second)
    for threads in (1, 3, 0):
        assert_same(_core.pooled_range_and_spread(first.astype(float), second.astype(float), True, threads),
                    reference)
    assert_same(pooled_range_and_spread(first, second), reference)
    assert_same(pooled_range_and_spread(first, second, with_spread=False),
                _pooled_range_and_spread_reference(first, second, with_spread=False))


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("first, second", [
    ([1.0, np.nan, -2.0], [5.0]),
    ([1.0] * 20, [np.nan] + [3.0] * 20),
    ([np.inf, 1.0], [-np.inf]),
    ([0.0, -0.0], [-0.0, 0.0]),
    ([2.0**52, 1.0], [3.0]),
])
def test_missing_and_infinite_values_as_numpy(first, second):
    first, second = np.array(first), np.array(second)
    assert_same(pooled_range_and_spread(first, second), _pooled_range_and_spread_reference(first, second))


def test_kernel_spread_of_nothing_is_nan_and_the_wrapper_fails_as_numpy():
    assert all(np.isnan(_core.pooled_range_and_spread(np.array([]), np.array([]))))
    with pytest.raises(ValueError):
        pooled_range_and_spread(np.array([]), np.array([]))


@pytest.mark.filterwarnings("ignore:overflow encountered")
def test_samples_numpy_computes_on_differently_take_the_reference():
    for first, second in ((np.array([1.5, 2.5], dtype=np.float32), np.array([0.5], dtype=np.float32)),
                          (np.array([True, False]), np.array([True])),
                          (np.array([2**60, 3], dtype=np.int64), np.array([1], dtype=np.int64))):
        assert_same(pooled_range_and_spread(first, second), _pooled_range_and_spread_reference(first, second))
