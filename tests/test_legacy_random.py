import numpy as np
import pytest

from vorq import _core
from vorq._legacy_random import _hypergeometric_reference, hypergeometric, put_state, take_state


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


# (ngood, nbad, nsample, size): HYP up to samples of 10, HRUA from 11, one kind absent, samples of the
# whole population, counts in the millions and billions, and the broadcasting of arrays of parameters.
HYPERGEOMETRIC_CASES = {
    "hyp one item": (5, 5, 1, 300),
    "hyp largest": (5, 6, 10, 300),
    "hrua smallest": (5, 6, 11, 300),
    "few good": (100, 3, 10, 300),
    "few good hrua": (100, 3, 11, 300),
    "no good": (0, 50, 20, 100),
    "no bad": (50, 0, 20, 100),
    "no good hyp": (0, 50, 5, 100),
    "whole population": (7, 9, 16, 100),
    "whole population hyp": (3, 4, 7, 100),
    "more than half": (30, 2, 31, 100),
    "census": (25_561, 7_000, 16_000, 300),
    "millions": (10**6, 10**6, 10**5, 100),
    "billions": (10**9, 3 * 10**9, 10**8, 50),
    "no size": (40, 60, 30, None),
    "empty size": (40, 60, 30, 0),
    "two dimensions": (40, 60, 30, (7, 3)),
    "array of samples": (40, 60, np.array([1, 10, 11, 50, 100]), None),
    "samples beside a size": (40, 60, np.array([1, 10, 11, 50, 100]), (4, 5)),
    "runs of equal samples": (400, 300, np.array([20, 20, 20, 5, 20, 20, 30, 30, 11, 11]), (30, 10)),
    "arrays of all three": (np.array([[3], [30], [300]]), np.array([5, 50, 500, 5000]), np.array([1, 2, 8, 9]), None),
}


@pytest.mark.parametrize("seed", [0, 1, 13, 2**32 - 1])
@pytest.mark.parametrize("name", list(HYPERGEOMETRIC_CASES))
def test_hypergeometric_draws_are_numpys_draws(name, seed):
    case = HYPERGEOMETRIC_CASES[name]
    np.random.seed(seed)
    got = hypergeometric(*case)
    got_state = np.random.get_state()
    np.random.seed(seed)
    expected = _hypergeometric_reference(*case)
    assert type(got) is type(expected)
    assert np.array_equal(got, expected) and np.shape(got) == np.shape(expected)
    assert_same_state(got_state, np.random.get_state())


def test_hypergeometric_draws_of_random_parameters_are_numpys():
    rng = np.random.default_rng(0)
    good, bad = rng.integers(0, 300, 4000), rng.integers(0, 300, 4000)
    sample = np.clip(rng.integers(1, 400, 4000), 1, np.maximum(good + bad, 1))
    keep = good + bad >= sample
    args = (good[keep], bad[keep], sample[keep])
    np.random.seed(13)
    got = hypergeometric(*args)
    got_state = np.random.get_state()
    np.random.seed(13)
    assert np.array_equal(got, _hypergeometric_reference(*args))
    assert_same_state(got_state, np.random.get_state())


@pytest.mark.parametrize("case", [(5, 5, 0), (-1, 5, 2), (5, -1, 2), (2, 2, 5), (2, 2, -1), ([5, 5], 5, [0, 1]),
                                  ([2, 2], 2, [5, 1]), ([-1, 2], 2, [1, 1]), ([5, 6], 5, 3, 3)])
def test_hypergeometric_parameters_are_refused_as_numpy_refuses_them(case):
    with pytest.raises(ValueError) as expected:
        _hypergeometric_reference(*case)
    np.random.seed(2)
    before = np.random.get_state()
    with pytest.raises(ValueError) as got:
        hypergeometric(*case)
    # The broadcast failure has a message of its own; the checks of the counts say what NumPy says.
    if len(case) < 4:
        assert str(got.value) == str(expected.value)
    assert_same_state(before, np.random.get_state())


def test_hypergeometric_draws_keep_the_cached_normal_draw():
    def draw(sampler):
        np.random.normal()
        sampler(50, 60, 20, 30)
        return np.random.normal()

    np.random.seed(5)
    kernel = draw(hypergeometric)
    np.random.seed(5)
    assert kernel == draw(_hypergeometric_reference)


def at_position(seed, pos):
    """Seed NumPy's generator and move it to `pos` of its words, as draws before would have."""
    np.random.seed(seed)
    state = np.random.get_state()
    np.random.set_state((state[0], state[1], pos, 0, 0.0))


# Positions at the start of the words, inside them on either parity, and at their last words, where
# a uniform's second output comes from the regenerated words.
POSITIONS = [0, 1, 2, 311, 622, 623, 624]

# (ngood, nbad, nsample, size): HYP with the smaller kind at least the sample and below it, HRUA,
# shapes HRUA rejects most candidates of, tiny populations, blocks of draws ending inside the
# regeneration of the words, and runs of sets one after another.
POSITIONED_CASES = {
    "hyp": (10_000, 10_000, 10, 1000),
    "hyp few of a kind": (3, 90, 8, 1000),
    "hrua": (5_000, 5_000, 3_000, 1000),
    "hrua smallest": (10_000, 10_000, 11, 1000),
    "hrua rejecting": (19_990, 10, 19_000, 1000),
    "hrua wide": (7_000, 2_000, 8_000, 1000),
    "tiny": (1, 1, 1, 300),
    "no bad": (2, 0, 2, 300),
    "whole population": (13, 13, 26, 300),
    "many blocks": (25_561, 7_000, 16_000, 5_000),
    "runs": (np.repeat([400, 401, 400], [700, 1, 300]), 300, np.repeat([20, 5, 20], [300, 400, 301]), None),
    # Sets in turn whose log-gamma sums are the same (the kinds swapped, the sample's complement).
    "runs sharing their sums": (np.repeat([300, 700, 300, 300], 250), np.repeat([700, 300, 700, 700], 250),
                                np.repeat([400, 400, 600, 400], 250), None),
}


@pytest.mark.parametrize("pos", POSITIONS)
@pytest.mark.parametrize("name", list(POSITIONED_CASES))
def test_hypergeometric_draws_from_any_position_are_numpys(name, pos):
    case = POSITIONED_CASES[name]
    at_position(4, pos)
    got = hypergeometric(*case)
    got_state = np.random.get_state()
    at_position(4, pos)
    assert np.array_equal(got, _hypergeometric_reference(*case))
    assert_same_state(got_state, np.random.get_state())
