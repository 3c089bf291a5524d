"""A measure over subsets of one node's rows, with the node's codes made once."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest

from vorq._trees import measure_sides
from vorq._trees.tree_rules import MISSING_ON_NEITHER, MISSING_ON_RIGHT
from vorq._trees.measure_sides import SideMeasure, numeric_binary
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial


def bits(value):
    return "nan" if math.isnan(value) else float(value).hex()


@pytest.mark.parametrize("seed", range(25))
def test_side_values_are_the_measures_values(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 300))
    first = rng.choice(["a", "b", "c", None], n, p=[0.4, 0.3, 0.2, 0.1]) if seed % 2 else rng.integers(0, 4, n)
    second = rng.choice(["x", "y"], n) if seed % 3 else rng.choice([1.5, 2.5, np.nan], n)
    for measure in (cramersv, pointbiserial, rankbiserial):
        if measure is not cramersv and (seed % 2 or seed % 3 == 0):
            continue  # the coefficients take numbers without missing values
        side = SideMeasure(measure, first, second if measure is cramersv else rng.normal(size=n))
        for _ in range(5):
            rows = rng.random(n) < rng.random()
            assert bits(side.value(rows)) == bits(measure_sides._side_value_reference(side, rows))
        every_row = np.ones(n, dtype=bool)
        assert bits(side.value_of_every_row()) == bits(measure_sides._side_value_reference(side, every_row))


def test_categories_that_cannot_be_ordered_call_the_measure():
    side = SideMeasure(cramersv, np.array([1, "a", 1, "a"], dtype=object), np.array(["x", "y", "x", "y"]))
    assert side.codes is None and side.value(np.ones(4, dtype=bool)) == 1.0


@pytest.mark.parametrize("values, expected", [
    (np.array([0, 1, 1]), [0, 1, 1]),
    (np.array([3.5, 1.0]), [3.5, 1.0]),
    (np.array([1, 0], dtype=object), [1.0, 0.0]),
    (np.array(["male", "female", "male", None], dtype=object), [0.0, 1.0, 0.0, "nan"]),
])
def test_numeric_binary(values, expected):
    # The codes of a factorization held already give the same numbers.
    for got in (numeric_binary(values).tolist(), numeric_binary(values, pd.factorize(values)[0]).tolist()):
        assert [("nan" if isinstance(v, float) and math.isnan(v) else v) for v in got] == expected


@pytest.mark.parametrize("seed", range(30))
def test_every_candidates_sides_at_once(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 400))
    split = [rng.normal(size=n), rng.integers(0, 30, n).astype(np.int64)][seed % 2]
    if seed % 3 == 0 and split.dtype == np.float64:
        split[rng.random(n) < 0.1] = np.nan
    groups = rng.integers(-1, 2, n)
    categorical = seed % 4 == 3
    if categorical:
        codes = rng.integers(-1, 6, n)
        buckets, right = measure_sides.code_buckets(codes, 6), MISSING_ON_RIGHT
    else:
        thresholds = list(np.unique(np.round(rng.normal(0.0, 1.0, 8) * (10 if seed % 2 else 1), 1)))
        buckets = measure_sides.threshold_buckets(split, thresholds)
        right = [MISSING_ON_RIGHT, MISSING_ON_NEITHER][seed % 2]
    first = rng.choice(["a", "b", "c"], n)
    numbers = rng.normal(100.0, 1.0, n) if seed % 5 else rng.integers(0, 3, n).astype(float)
    binary = rng.integers(0, 2, n).astype(float)
    for side in (SideMeasure(cramersv, first, rng.choice(["x", "y"], n)), SideMeasure(pointbiserial, binary, numbers)):
        fast = side.sides(buckets, groups, 2, right)
        reference = measure_sides._sides_reference(side, buckets, groups, 2, right)
        for got, wanted in zip(fast, reference):
            assert np.array_equal(np.isnan(got), np.isnan(wanted))
            if side.measure is cramersv:  # bit for bit
                assert np.array_equal(got, wanted, equal_nan=True)
            else:
                np.testing.assert_allclose(got, wanted, rtol=1e-12, atol=1e-14)
    counts = measure_sides.side_rows(buckets, right)
    index = buckets.of_row
    for j in range(buckets.k):
        left = index <= j if buckets.cumulative else index == j
        rest = ~left & (index != buckets.k + 1) if buckets.cumulative and right == MISSING_ON_NEITHER else ~left
        assert (counts[0][j], counts[1][j]) == (left.sum(), rest.sum())


def test_pearson_sides_of_two_rows_lie_on_a_line_and_extreme_sizes_are_measured_side_by_side():
    split = np.arange(1.0, 7.0)
    buckets = measure_sides.threshold_buckets(split, [2.0, 4.0])
    groups = np.zeros(6, dtype=np.int64)
    values, other = np.array([3.0, 1.0, 4.0, 1.5, 5.0, 9.0]), np.array([0.1, 0.3, 0.2, 0.5, 0.4, 0.8])
    left, right = SideMeasure(pearsons, values, other).sides(buckets, groups, 1, MISSING_ON_NEITHER)
    assert (left.ravel()[0], right.ravel()[1]) == (-1.0, 1.0)
    for scale in (1e-200, 1e200):
        side = SideMeasure(pearsons, values * scale, other)
        # The compiled sums take no column of extreme sizes: the measure scales each side itself.
        assert side.sides(buckets, groups, 1, MISSING_ON_NEITHER) is None
        wanted = measure_sides._sides_reference(
            SideMeasure(pearsons, values, other), buckets, groups, 1, MISSING_ON_NEITHER
        )
        got = measure_sides._sides_reference(side, buckets, groups, 1, MISSING_ON_NEITHER)
        for a, b in zip(got, wanted):
            np.testing.assert_allclose(a, b, rtol=1e-14)


@pytest.mark.parametrize("seed", range(20))
def test_code_sides_are_the_tables_cramersv_bit_for_bit(seed):
    rng = np.random.default_rng(seed)
    n, n_groups, n_first, n_second = int(rng.integers(0, 300)), int(rng.integers(1, 3)), 3, 4
    groups = rng.integers(-1, n_groups, n).astype(np.int64)
    codes = ((rng.integers(-1, n_first, n).astype(np.int64), n_first),
             (rng.integers(-1 if seed % 2 else 0, n_second, n).astype(np.int64), n_second))
    if seed % 3:
        buckets = measure_sides.threshold_buckets(rng.normal(size=n), list(np.unique(np.round(rng.normal(size=6), 1))))
    else:
        buckets = measure_sides.code_buckets(rng.integers(-1, 5, n), 5)
    for right in (MISSING_ON_RIGHT, MISSING_ON_NEITHER):
        fast = measure_sides.code_sides(groups, codes, buckets, n_groups, right)
        reference = measure_sides._code_sides_reference(groups, codes, buckets, n_groups, right)
        for got, wanted in zip(fast, reference):
            assert got.shape == wanted.shape and [bits(v) for v in got.ravel()] == [bits(v) for v in wanted.ravel()]


def test_other_measures_have_no_sides():
    side = SideMeasure(rankbiserial, np.array(["a", "b"]), np.array([1.0, 2.0]))
    assert side.sides(measure_sides.code_buckets(np.array([0, 1]), 2), np.zeros(2, dtype=np.int64), 1, 0) is None
    assert measure_sides.threshold_buckets(np.array([1.0, 2.0]), [1.0, np.nan]) is None


@pytest.mark.parametrize("seed", range(20))
def test_threshold_buckets_are_numpys(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 500))
    values = [rng.normal(size=n), rng.integers(-9, 9, n)][seed % 2]
    if seed % 3 == 0 and values.dtype == np.float64:
        values[rng.random(n) < 0.2] = np.nan
    thresholds = list(np.unique(np.round(rng.normal(0.0, 3.0, int(rng.integers(0, 10))), 1)))
    fast = measure_sides.threshold_buckets(values, thresholds)
    reference = measure_sides._threshold_buckets_reference(values, thresholds)
    assert fast.of_row.tolist() == reference.of_row.tolist() and fast.k == reference.k
