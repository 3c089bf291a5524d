import itertools
import math
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, mannwhitneyu

from helpers.ks_rule import ks_2samp_by_rule
from vorq import _core, _sample_distances
from vorq.pipelines import eda_pipeline
from vorq._sample_distances import (
    _calculate_subset_distance_dist_reference,
    _hellinger_distance_reference,
    _split_side_distances_reference,
    _hellinger_test_reference,
    _subset_counts,
    _subset_counts_reference,
    calculate_hellinger_distance,
    calculate_subset_distance_dist,
    hellinger_distance,
    hellinger_of_counts,
    hellinger_tests,
    node_hellinger_test,
    node_ks_test,
    split_side_distances,
)

BOTH = pytest.mark.parametrize("hellinger", [hellinger_distance, _hellinger_distance_reference],
                               ids=["kernel", "reference"])


def seeded(call, seed=13):
    np.random.seed(seed)
    result = call()
    return result, np.random.get_state()


@pytest.mark.parametrize("first, second, expected", [
    ([0, 0, 1, 1], [0, 0], 0.541196),
    ([0, 1, 1, 1], [1], 0.366025),
    (["a", "b"], ["c"], 1.0),
    ([0, 1], [1, 0], 0.0),
])
@BOTH
def test_worked_distances(hellinger, first, second, expected):
    assert round(float(calculate_hellinger_distance(first, second)), 6) == expected
    assert round(float(hellinger(pd.Series(first), pd.Series(second))[0]), 6) == expected


def test_the_distance_is_symmetric_and_ignores_item_order():
    # Equal up to the rounding of the terms' order, which follows the items' first appearance.
    a, b = [0, 2, 1, 1, 2, 2], [2, 0, 0]
    distance = calculate_hellinger_distance(a, b)
    assert calculate_hellinger_distance(b, a) == pytest.approx(distance, rel=1e-15)
    assert calculate_hellinger_distance(a[::-1], b[::-1]) == pytest.approx(distance, rel=1e-15)


def _exact_share_at_least(per_class, counts):
    """The chance that a random subset of as many rows of a table of four classes, `per_class` rows
    each, lies at least as far from it as a subset with `counts`: every composition enumerated with
    its hypergeometric weight, each distance summed over its counts in ascending order, so that the
    compositions that tie tie exactly."""
    size = sum(counts)

    def distance(composition):
        terms = [(math.sqrt(0.25) - math.sqrt(c / size)) ** 2 for c in sorted(composition)]
        return math.sqrt(math.fsum(terms)) / math.sqrt(2)

    observed = distance(counts)
    compositions = [c for c in itertools.product(range(per_class + 1), repeat=4) if sum(c) == size]
    weight = math.comb(4 * per_class, size)
    return sum(math.prod(math.comb(per_class, c) for c in composition) / weight
               for composition in compositions if distance(composition) >= observed)


@pytest.mark.parametrize("counts", [(3, 1, 1, 0), (0, 1, 1, 3), (1, 3, 0, 1)])
@BOTH
def test_distances_that_tie_with_the_observed_one_count_as_at_least_as_far(hellinger, counts):
    # Four equally frequent classes: a subset holding the same counts in other classes lies as far,
    # though its terms, summed in another order, may round below the observed distance.
    parent = pd.Series(np.repeat([0, 1, 2, 3], 3))
    segment = pd.Series(np.repeat([0, 1, 2, 3], counts))
    pvalues = []
    for seed in range(20):
        np.random.seed(seed)
        pvalues.append(hellinger(parent, segment)[1])
    expected = _exact_share_at_least(3, counts)
    assert abs(np.mean(pvalues) - expected) < 4 * math.sqrt(expected * (1 - expected) / 20000)


def test_terms_are_summed_in_order_of_first_appearance():
    # Fifteen values with uneven frequencies: the pairwise sum of their terms depends on their order.
    rng = np.random.default_rng(4)
    first = rng.integers(0, 15, 400).tolist()
    second = rng.integers(0, 15, 90).tolist()
    members = list(dict.fromkeys(first + second))
    p = np.sqrt([first.count(v) / len(first) for v in members])
    q = np.sqrt([second.count(v) / len(second) for v in members])
    assert calculate_hellinger_distance(first, second) == np.sqrt(np.sum((p - q) ** 2)) / np.sqrt(2)


@BOTH
def test_equal_frequencies_are_never_significant(hellinger):
    (distance, pvalue), _ = seeded(lambda: hellinger(pd.Series([1, 2] * 30), pd.Series([2, 1] * 5)))
    assert (distance, pvalue) == (0.0, 1.0)


@BOTH
@pytest.mark.parametrize("second, expected", [([1, 1, 2, 2], 1.0), ([1, 1, 1, 2], 0.0)])
def test_equal_lengths_resample_the_whole_second_sample(hellinger, second, expected):
    (_, pvalue), _ = seeded(lambda: hellinger(pd.Series([2, 1, 2, 1]), pd.Series(second)))
    assert pvalue == expected


def test_subsets_come_from_the_longer_sample_whichever_comes_first():
    long, short = pd.Series([0, 1, 1, 2, 0, 1, 2, 2, 1]), pd.Series([5, 5])
    one, _ = seeded(lambda: calculate_subset_distance_dist(long, short, calculate_hellinger_distance, 50))
    other, _ = seeded(lambda: calculate_subset_distance_dist(short, long, calculate_hellinger_distance, 50))
    assert len(one) == 50 and np.array_equal(one, other)


@BOTH
def test_pvalues_are_thousandths_and_repeat_under_the_same_seed(hellinger):
    rng = np.random.default_rng(0)
    a = pd.Series(rng.integers(0, 3, 200))
    b = a[rng.random(200) < 0.2]
    first, state = seeded(lambda: hellinger(a, b))
    again, state_again = seeded(lambda: hellinger(a, b))
    assert first == again and np.array_equal(state[1], state_again[1])
    assert round(first[1] * 1000, 9) == int(round(first[1] * 1000))


@BOTH
def test_empty_samples(hellinger):
    with pytest.raises(ZeroDivisionError):
        hellinger(pd.Series([], dtype=int), pd.Series([1, 2]))
    with pytest.raises(ZeroDivisionError):
        hellinger([1, 2], [])
    (result, state) = seeded(lambda: hellinger(pd.Series([], dtype=int), pd.Series([], dtype=int)))
    assert result == (0.0, 1.0)


@BOTH
def test_plain_lists_are_samples_too(hellinger):
    (distance, pvalue), _ = seeded(lambda: hellinger(["a", "b", "b", "a", "c"], ["c", "c"]))
    assert 0.0 < distance < 1.0 and 0.0 <= pvalue <= 1.0


def test_unhashable_values_are_a_type_error():
    with pytest.raises(TypeError):
        hellinger_distance([[1], [2]], [[1]])


def test_the_pipeline_module_offers_the_distances():
    assert eda_pipeline.hellinger_distance is hellinger_distance
    assert eda_pipeline._SQRT2 == np.sqrt(2)


def _cases():
    rng = np.random.default_rng(11)
    ints = pd.Series(rng.integers(0, 4, 500), index=rng.permutation(500) + 1000)
    words = pd.Series(rng.choice(["yes", "no", "maybe"], 300))
    many = pd.Series(rng.integers(0, 20, 800))
    with_nan = pd.Series(rng.choice([0.0, 1.0, np.nan], 120))
    mixed = pd.Series([1, "1", 2.5, True, "x"] * 20, dtype=object)
    return {
        "subset of ints": (ints, ints[rng.random(500) < 0.1]),
        "text": (words, words[:40]),
        "twenty values": (many, many[many < 5]),
        "first shorter": (words[:25], words),
        "disjoint": (pd.Series([0, 1] * 50), pd.Series([7, 8, 9])),
        "numpy arrays": (ints.to_numpy(), ints.to_numpy()[:7]),
        "missing values": (with_nan, with_nan[:30]),
        "mixed objects": (mixed, mixed[:13]),
        "booleans": (pd.Series(rng.random(300) < 0.3), pd.Series(rng.random(40) < 0.6)),
        "one row": (ints, ints[:1]),
    }


@pytest.mark.parametrize("name", list(_cases()))
@pytest.mark.parametrize("seed", [0, 13])
def test_kernel_and_reference_give_the_same_pair_and_leave_the_same_state(name, seed):
    first, second = _cases()[name]
    kernel, kernel_state = seeded(lambda: hellinger_distance(first, second), seed)
    reference, reference_state = seeded(lambda: _hellinger_distance_reference(first, second), seed)
    assert kernel == reference
    assert type(kernel[0]) is type(reference[0]) and type(kernel[1]) is type(reference[1])
    assert np.array_equal(kernel_state[1], reference_state[1]) and kernel_state[2:] == reference_state[2:]


def _targets():
    rng = np.random.default_rng(2)
    return {
        "floats": pd.Series(rng.normal(size=400)),
        "rounded floats with ties": pd.Series(np.round(rng.normal(size=400), 1)),
        "integers": pd.Series(rng.integers(0, 5, 400)),
        "booleans": pd.Series(rng.random(400) < 0.3),
        "beyond the exact size": pd.Series(rng.normal(size=12000)),
    }


@pytest.mark.parametrize("name", list(_targets()))
@pytest.mark.parametrize("metric", [ks_2samp, hellinger_distance], ids=["ks", "hellinger"])
def test_side_distances_equal_the_metric_and_draw_alike(name, metric):
    y = _targets()[name]
    if metric is hellinger_distance and name != "integers" and name != "booleans":
        y = (y > 0).astype(int)
    rng = np.random.default_rng(7)
    rows = rng.random(len(y)) < 0.6
    sides = [rng.random(int(rows.sum())) < share for share in (0.05, 0.5, 0.95)]
    kernel = split_side_distances(metric, y, rows)
    # SciPy's statistic moves in its last bit between releases: the reference states the core's rule.
    reference = _split_side_distances_reference(ks_2samp_by_rule if metric is ks_2samp else metric, y, rows)
    assert kernel is not None
    np.random.seed(13)
    got = [kernel(side) for side in sides]
    got_state = np.random.get_state()
    np.random.seed(13)
    expected = [reference(side) for side in sides]
    expected_state = np.random.get_state()
    assert got == expected
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2] == expected_state[2]


@pytest.mark.parametrize("metric, y", [
    (mannwhitneyu, pd.Series([1.0, 2.0, 3.0])),
    (ks_2samp, pd.Series([1.0, np.nan, 3.0])),
    (ks_2samp, pd.Series(["a", "b", "c"])),
    (hellinger_distance, pd.Series([1.0, np.nan, 3.0])),
])
def test_other_metrics_and_values_are_left_to_the_metric(metric, y):
    assert split_side_distances(metric, y, np.ones(3, dtype=bool)) is None


@pytest.mark.parametrize("name", list(_cases()))
def test_shuffled_null_distances_of_the_core_are_the_plain_loops(name):
    first, second = _cases()[name]
    kernel, kernel_state = seeded(lambda: calculate_subset_distance_dist(first, second, calculate_hellinger_distance, 60))
    plain, plain_state = seeded(
        lambda: _calculate_subset_distance_dist_reference(first, second, calculate_hellinger_distance, 60))
    assert np.array_equal(kernel, plain)
    assert np.array_equal(kernel_state[1], plain_state[1]) and kernel_state[2:] == plain_state[2:]


@pytest.mark.parametrize("counts, child", [([5, 3, 2], 4), ([5, 3, 2], 10), ([0, 7, 0, 1], 3), ([4], 2), ([6, 6], 1)])
def test_drawn_subset_counts_are_subsets(counts, child):
    np.random.seed(1)
    drawn = _subset_counts(np.array(counts), child, 400)
    assert drawn.shape == (400, len(counts))
    assert (drawn.sum(axis=1) == child).all() and (drawn >= 0).all() and (drawn <= np.array(counts)).all()
    if child == sum(counts):
        assert (drawn == np.array(counts)).all()


# (parent counts, subset size): two values drawn by HYP and by HRUA, values absent, one value alone,
# empty subsets and whole samples, many values (draws with an array of sample sizes), large counts.
SUBSET_CASES = [([7000, 25561], 16000), ([7000, 25561], 5), ([7000, 25561], 11), ([3, 0, 5, 9, 1], 7),
                ([3, 0, 5, 9, 1], 0), ([3, 0, 5, 9, 1], 18), ([10], 4), ([0, 10, 0], 12), ([0, 0], 0), ([], 0),
                ([400, 300, 200, 100, 50, 25, 12, 6], 350), ([1, 1], 2), ([50, 50], 11), ([10**7, 3 * 10**7], 10**6),
                # HYP with the smaller kind at least the sample: every draw takes as many uniforms as items.
                ([40, 60], 7), ([3, 30], 3), ([30, 3], 3), ([2, 30], 3)]


@pytest.mark.parametrize("seed", [0, 7])
@pytest.mark.parametrize("counts, child", SUBSET_CASES)
def test_subset_counts_of_the_core_are_the_plain_draws(counts, child, seed):
    counts = np.array(counts, dtype=np.int64)
    got, got_state = seeded(lambda: _subset_counts(counts, child, 300), seed)
    expected, expected_state = seeded(lambda: _subset_counts_reference(counts, child, 300), seed)
    assert np.array_equal(got, expected) and got.dtype == np.int64
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2:] == expected_state[2:]


def test_a_subset_larger_than_its_sample_is_refused_as_numpy_refuses_it():
    for draw in (_subset_counts, _subset_counts_reference):
        with pytest.raises(ValueError, match="ngood \\+ nbad < nsample"):
            draw(np.array([3, 4]), 8, 10)


def _hellinger_cases():
    rng = np.random.default_rng(11)
    cases = [(np.array(first), np.array(second), np.array(parent), child) for first, second, parent, child in [
        ([7000, 25561], [300, 900], [7000, 25561], 1200),
        ([30, 10], [3, 1], [30, 10], 4),
        ([30, 10], [30, 10], [30, 10], 40),
        ([0, 0], [0, 0], [], 0),
        ([5], [2], [5], 2),
        ([12, 0, 7, 30], [2, 0, 1, 9], [12, 7, 30], 12),
        ([6, 6], [3, 3], [6, 6], 6),
    ]]
    for _ in range(20):
        parent = rng.integers(0, 60, rng.integers(1, 6))
        parent[0] += 1
        child = int(rng.integers(1, parent.sum() + 1))
        inner = _subset_counts_reference(parent, child, 1)[0]
        cases.append((parent, inner, parent[parent > 0], child))
    return cases


def test_hellinger_tests_in_one_call_are_the_tests_one_by_one():
    cases = _hellinger_cases()
    got, got_state = seeded(lambda: hellinger_tests(cases))
    expected, expected_state = seeded(lambda: [_hellinger_test_reference(*case) for case in cases])
    assert [(float(d), float(p)) for d, p in got] == [(float(d), float(p)) for d, p in expected]
    assert all(isinstance(value, np.float64) for result in got for value in result)
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2:] == expected_state[2:]


def test_pairs_of_row_sets_tested_at_once_are_the_pairs_one_by_one():
    rng = np.random.default_rng(9)
    y = pd.Series(rng.choice(["b", "a", "c"], 400, p=[0.2, 0.5, 0.3]))
    test = node_hellinger_test(y)
    outer = np.flatnonzero(rng.random(400) < 0.6)
    samples = [test.sample(rows) for rows in (np.arange(400), outer, outer[rng.random(len(outer)) < 0.2],
                                              outer[:3], outer[:0])]
    pairs = [(samples[a], samples[b]) for a, b in [(0, 1), (0, 2), (1, 2), (1, 3), (2, 3), (0, 0), (4, 4), (1, 1)]]
    got, got_state = seeded(lambda: test.pairs(pairs))
    expected, expected_state = seeded(lambda: [test.pair(outer, inner) for outer, inner in pairs])
    assert got == expected
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2:] == expected_state[2:]
    # A pair of an empty sample beside one that is not fails after the draws of the pairs before it.
    broken = pairs[:2] + [(samples[1], samples[4])]
    states = []
    for call in (lambda: test.pairs(broken), lambda: [test.pair(outer, inner) for outer, inner in broken]):
        np.random.seed(3)
        with pytest.raises(ZeroDivisionError):
            call()
        states.append(np.random.get_state())
    assert np.array_equal(states[0][1], states[1][1]) and states[0][2:] == states[1][2:]


def test_drawn_subset_counts_follow_the_hypergeometric_law():
    # 30 of 100 items, a third of them class 0, a fifth class 2: mean 30 * share, variance of the law.
    counts = np.array([33, 47, 20])
    np.random.seed(5)
    drawn = _subset_counts(counts, 30, 20000)
    share = counts / counts.sum()
    variance = 30 * share * (1 - share) * (100 - 30) / (100 - 1)
    assert np.allclose(drawn.mean(axis=0), 30 * share, atol=4 * np.sqrt(variance / 20000))
    assert np.allclose(drawn.var(axis=0), variance, rtol=0.05)


def test_distances_to_count_rows_are_the_distances_of_counts():
    rng = np.random.default_rng(3)
    counts = np.array([40, 0, 25, 35])
    rows = np.array([rng.multinomial(20, [0.3, 0.1, 0.3, 0.3]) for _ in range(50)])
    got = _core.hellinger_to_count_rows(counts, rows, 20)
    assert got.tolist() == [_core.hellinger_counts(counts, row) for row in rows]
    assert got.tolist() == [float(hellinger_of_counts(counts, row)) for row in rows]
    with pytest.raises(ValueError, match="sum to the sample size"):
        _core.hellinger_to_count_rows(counts, rows, 21)


def test_tests_of_row_sets_are_those_of_the_selected_samples():
    rng = np.random.default_rng(8)
    y = pd.Series(rng.choice(["b", "a", "c"], 300, p=[0.2, 0.5, 0.3]))
    test = node_hellinger_test(y)
    outer = np.flatnonzero(rng.random(300) < 0.5)
    # Among the outer rows the values first appear in another order than among all rows.
    outer = outer[y.iloc[outer].to_numpy() != "b"][:40].tolist() + outer[40:].tolist()
    outer = np.array(sorted(set(outer)))
    inner = outer[rng.random(len(outer)) < 0.3]
    cases = [
        (lambda: test(inner), lambda: hellinger_distance(y, y.iloc[inner])),
        (lambda: test(np.arange(300)), lambda: hellinger_distance(y, y)),
        (lambda: test.pair(test.sample(outer), test.sample(inner)),
         lambda: hellinger_distance(y.iloc[outer], y.iloc[inner])),
        (lambda: test.pair(test.sample(outer), test.sample(outer)),
         lambda: hellinger_distance(y.iloc[outer], y.iloc[outer])),
    ]
    for counted, selected in cases:
        got, got_state = seeded(counted)
        expected, expected_state = seeded(selected)
        assert got == expected
        assert np.array_equal(got_state[1], expected_state[1]) and got_state[2:] == expected_state[2:]


@pytest.mark.parametrize("y", [
    pd.Series(np.random.default_rng(2).integers(0, 2, 300)),
    pd.Series(np.round(np.random.default_rng(3).normal(size=300), 1)),
    pd.Series(np.random.default_rng(4).random(300) < 0.3),
    # Beyond ten thousand values the p-value is the asymptotic one.
    pd.Series(np.random.default_rng(5).integers(0, 40, 10_050)),
], ids=["two values", "ties", "truth values", "asymptotic"])
def test_kolmogorov_smirnov_tests_of_row_sets_are_scipys(y):
    rng = np.random.default_rng(6)
    test = node_ks_test(y)
    outer = np.flatnonzero(rng.random(len(y)) < 0.6)
    inner = outer[rng.random(len(outer)) < 0.3]
    cases = [
        (test(inner), ks_2samp_by_rule(y, y.iloc[inner])),
        (test(np.arange(len(y))), ks_2samp_by_rule(y, y)),
        (test(inner[:3]), ks_2samp_by_rule(y, y.iloc[inner[:3]])),
        (test.pair(test.sample(outer), test.sample(inner)), ks_2samp_by_rule(y.iloc[outer], y.iloc[inner])),
    ]
    for (statistic, pvalue), expected in cases:
        assert statistic == expected[0]
        assert pvalue == pytest.approx(expected[1], rel=1e-12, abs=0)


@pytest.mark.parametrize("y", [pd.Series([0.5, np.nan, 1.0]), pd.Series(["a", "b"]), pd.Series([], dtype=float)],
                         ids=["missing", "texts", "empty"])
def test_samples_the_kolmogorov_smirnov_kernels_do_not_take_have_no_test(y):
    assert node_ks_test(y) is None


def test_the_first_value_is_drawn_with_one_sample_size_as_numpy_draws_each():
    counts = np.array([30, 50, 20])
    np.random.seed(2)
    drawn = _subset_counts(counts, 40, 300)
    np.random.seed(2)
    first = np.random.hypergeometric(30, 70, np.full(300, 40))
    second = np.random.hypergeometric(50, 20, np.maximum(40 - first, 1))
    assert drawn[:, 0].tolist() == first.tolist() and drawn[:, 1].tolist() == np.where(40 - first > 0, second, 0).tolist()


@pytest.mark.parametrize("block", [1, 5, 1 << 21])
def test_row_sets_counted_together_are_the_row_sets_counted_one_by_one(monkeypatch, block):
    monkeypatch.setattr(_sample_distances, "_SAMPLE_BLOCK", block)
    rng = np.random.default_rng(5)
    # Four classes, one of which no row holds.
    test = node_hellinger_test(pd.Series(rng.choice(["c", "a", "b"], 60)).astype(
        pd.CategoricalDtype(["c", "a", "b", "never"])).astype(object))
    some = np.flatnonzero(rng.random(60) < 0.3)
    rows = [np.arange(60), some, some[:1], some[:0], np.arange(0), np.array([59]), some[some % 2 == 0]]
    counted = test.samples(rows)
    for at, own in enumerate(rows):
        expected, got = test.sample(own), counted.sample(at)
        assert np.array_equal(got.order, expected.order) and np.array_equal(got.counts, expected.counts)
        assert got.size == expected.size
    assert len(counted.sizes) == len(rows)
    assert len(test.samples([]).sizes) == 0


def test_tests_handed_over_as_arrays_draw_as_the_cases_without_the_core(monkeypatch):
    cases = _hellinger_cases()
    got, got_state = seeded(lambda: hellinger_tests(cases))
    monkeypatch.setattr(_sample_distances, "take_state", lambda length=0: None)
    expected, expected_state = seeded(lambda: hellinger_tests(cases))
    assert [(float(d), float(p)) for d, p in got] == [(float(d), float(p)) for d, p in expected]
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2:] == expected_state[2:]


@pytest.mark.parametrize("pos", [0, 1, 311, 623, 624])
def test_hellinger_tests_from_any_position_draw_what_numpy_draws(pos):
    # NumPy's own draws for the tests one by one, the core left out: HYP and HRUA sets, sets HRUA
    # rejects most candidates of, parents of several values and of one.
    rng = np.random.default_rng(pos)
    cases = _hellinger_cases()
    for parent, child in [([19_990, 10], 19_000), ([7_000, 2_000], 8_000), ([5_000, 5_000], 3_000),
                          ([9_000, 800], 10), ([40, 30, 30], 60), ([1, 1], 1)]:
        parent = np.array(parent)
        cases.append((parent, rng.multivariate_hypergeometric(parent, child), parent, child))

    def from_position(call):
        np.random.seed(6)
        state = np.random.get_state()
        np.random.set_state((state[0], state[1], pos, 0, 0.0))
        return call(), np.random.get_state()

    got, got_state = from_position(lambda: hellinger_tests(cases))
    with mock.patch.object(_sample_distances, "take_state", lambda length=0: None):
        expected, expected_state = from_position(lambda: hellinger_tests(cases))
    assert [(float(d), float(p)) for d, p in got] == [(float(d), float(p)) for d, p in expected]
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2:] == expected_state[2:]
