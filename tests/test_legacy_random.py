import numpy as np
import pytest

from vorq import _core
from vorq._legacy_random import put_state, take_state


def skip_shuffles(length, count):
    """The core's skip of `count` shuffles of `length` items, on NumPy's own state."""
    taken = take_state(length)
    key, pos = _core.legacy_skip_shuffles(taken.key, taken.pos, length, count)
    put_state(taken, key, pos)


def _skip_shuffles_reference(length, count):
    items = [False] * length
    for _ in range(count):
        np.random.shuffle(items)


def state_after(draw, seed=13):
    np.random.seed(seed)
    draw()
    return np.random.get_state()


def assert_same_state(a, b):
    assert a[0] == b[0] and a[2:] == b[2:]
    assert np.array_equal(a[1], b[1])


@pytest.mark.parametrize("length", [0, 1, 2, 3, 4, 5, 17, 624, 625, 1000, 20000, 70001])
@pytest.mark.parametrize("count", [1, 7])
def test_skipping_leaves_the_generator_where_numpys_shuffles_leave_it(length, count):
    assert_same_state(state_after(lambda: skip_shuffles(length, count)),
                      state_after(lambda: _skip_shuffles_reference(length, count)))


def test_the_cached_normal_draw_is_kept():
    # A legacy normal draw caches its second value in the state; the kernels must hand it back.
    def draw(skip):
        np.random.normal()
        skip(300, 3)
        return np.random.normal()

    np.random.seed(5)
    kernel = draw(skip_shuffles)
    np.random.seed(5)
    assert kernel == draw(_skip_shuffles_reference)


@pytest.mark.parametrize("seed", range(5))
@pytest.mark.parametrize("length", [2, 10, 333])
def test_the_kernel_shuffle_is_numpys_shuffle(seed, length):
    rng = np.random.default_rng(seed)
    items = rng.integers(0, 2, length).astype(np.uint8)
    np.random.seed(seed)
    state = np.random.get_state()
    expected = [bool(item) for item in items]
    np.random.shuffle(expected)
    shuffled, key, pos = _core.legacy_shuffle(state[1], state[2], items)
    assert shuffled.astype(bool).tolist() == expected
    after = np.random.get_state()
    assert np.array_equal(key, after[1]) and pos == after[2]


def test_a_state_that_is_not_numpys_is_refused():
    key = np.zeros(624, dtype=np.uint32)
    with pytest.raises(ValueError, match="624 words"):
        _core.legacy_skip_shuffles(key[:10], 0, 5, 1)
    with pytest.raises(ValueError, match=r"\[0, 624\]"):
        _core.legacy_skip_shuffles(key, 625, 5, 1)
