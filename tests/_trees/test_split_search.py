"""Candidate generation, side counts, sorted order and child masks: the C++ core against the
NumPy reference, and the candidate values the split search must produce."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest

from vorq._trees import split_search as ss

# NumPy's interpolation between infinite neighbours warns; its NaN result is the one expected.
pytestmark = pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")


def bits(values):
    """Floats as their bit patterns (NaN as one pattern), for bit-for-bit comparisons."""
    array = np.asarray(values, dtype=np.float64)
    out = array.view(np.int64).copy()
    out[np.isnan(array)] = -1
    return out.tolist()


def same_continuous(values, min_samples, n=None):
    n = len(values) if n is None else n
    fast = ss.continuous_candidates(values, min_samples, n)
    reference = ss._continuous_candidates_reference(values, min_samples, n)
    assert fast.splittable == reference.splittable
    assert fast.step == reference.step and fast.levels == reference.levels
    assert fast.mean_fallback == reference.mean_fallback
    assert bits(fast.candidates) == bits(reference.candidates)
    return fast


@pytest.mark.parametrize(
    "values, min_samples, expected_levels, expected",
    [
        (np.arange(1, 11, dtype=np.int64), 2, [0.2, 0.4, 0.6000000000000001, 0.8], None),
        (np.array([1.0, 2.0, 4.0, 8.0]), 2, [0.5], [3.0]),
        (np.array([1, 2, 3], dtype=np.int64), 2, [], [2.0]),
        (np.array([1.0, 5.0, 5.0]), 2, [], [11 / 3]),
        (np.array([3.0, 1.0, np.nan, 2.0]), 1, [0.25, 0.5, 0.75], [math.nan]),
        (np.array([np.nan, 1.0, 2.0]), 2, [], [math.nan]),
        (np.array([-np.inf, 0.5, np.inf, np.inf]), 1, [0.25, 0.5, 0.75], None),
        (np.array([2**62, -(2**62), 7], dtype=np.int64), 1, [1 / 3, 2 / 3], None),
    ],
    ids=["ten-ints", "four-rows", "median", "median-is-max", "nan-among-values", "nan-median", "infinities", "wide-ints"],
)
def test_continuous_candidates_match_numpy(values, min_samples, expected_levels, expected):
    found = same_continuous(values, min_samples)
    assert found.levels == expected_levels
    if expected is not None:
        assert bits(found.candidates) == bits(expected)


def test_ten_rows_give_the_interpolated_quantiles():
    found = same_continuous(np.arange(1.0, 11.0), 2)
    assert found.step == 0.2
    assert found.candidates == pytest.approx([2.8, 4.6, 6.4, 8.2], abs=1e-14)
    assert bits(found.candidates) == bits(np.quantile(np.arange(1.0, 11.0), found.levels))


@pytest.mark.parametrize(
    "n, min_samples, levels",
    [(1000, 2, 99), (50, 2, 24), (93, 1, 91), (20, 0, 99), (20, -3, 99), (3, 2, 0)],
)
def test_ladder_length(n, min_samples, levels):
    found = same_continuous(np.arange(n, dtype=np.float64), min_samples)
    assert len(found.levels) == levels
    assert len(found.candidates) == max(levels, 1)


@pytest.mark.parametrize(
    "values",
    [np.array([4.0, 4.0, 4.0]), np.array([7, 7], dtype=np.int64), np.array([np.nan, np.nan]), np.array([], dtype=float)],
)
def test_fewer_than_two_distinct_values_give_no_candidate(values):
    found = same_continuous(values, 2)
    assert found.candidates == [] and found.step is None
    assert bits(ss.categorical_candidates(values)) == bits(ss._categorical_candidates_reference(values))


@pytest.mark.parametrize(
    "values",
    [
        np.array([3, 1, 2, 3, 1], dtype=np.int64),
        np.array([2.5, np.nan, -1.0, 2.5, np.nan]),
        np.array([np.inf, -np.inf, 0.0]),
        np.array(["b", "a", "b"], dtype=object),
        np.array([True, False, True]),
    ],
)
def test_categorical_candidates_are_the_distinct_values(values):
    fast, reference = ss.categorical_candidates(values), ss._categorical_candidates_reference(values)
    assert bits(fast) == bits(reference) if values.dtype.kind in "if" else fast == reference
    assert [type(v) for v in fast] == [type(v) for v in reference]


def random_columns(rng, count):
    """Random node values of every kind the kernels take: small and wide integers, floats of many
    scales, ties, NaN and infinities."""
    for case in range(count):
        n = int(rng.integers(1, 400))
        kind = case % 7
        if kind == 0:
            yield rng.integers(-5, 6, n).astype(np.int64)
        elif kind == 1:
            yield rng.integers(-(2**62), 2**62, n).astype(np.int64)
        elif kind == 2:
            yield rng.normal(size=n) * 10.0 ** int(rng.integers(-8, 9))
        elif kind == 3:
            yield np.round(rng.normal(size=n), 1) + 0.0
        elif kind == 4:
            values = rng.normal(size=n)
            values[rng.random(n) < 0.1] = np.nan
            yield values
        elif kind == 5:
            values = rng.integers(0, 4, n).astype(np.float64)
            values[rng.random(n) < 0.05] = np.inf
            yield values
        else:
            values = rng.integers(-3, 40, n).astype(np.float64)
            values[rng.random(n) < 0.1] = np.nan
            yield values


def test_random_candidates_are_bit_for_bit_numpy():
    rng = np.random.default_rng(20)
    for values in random_columns(rng, 1200):
        for min_samples in (0, 1, 2, int(rng.integers(3, 60))):
            same_continuous(values, min_samples)
        fast = ss.categorical_candidates(values)
        assert bits(fast) == bits(ss._categorical_candidates_reference(values))


def test_random_side_counts_and_order_match_masks():
    rng = np.random.default_rng(21)
    for values in random_columns(rng, 300):
        order = ss.sorted_order(values)
        assert order.tolist() == ss._sorted_order_reference(values).tolist()
        ordered = values[order]
        candidates = np.asarray(ss.categorical_candidates(values))
        thresholds = np.asarray(ss.continuous_candidates(values, 2, len(values)).candidates, dtype=np.float64)
        for cands, categorical in ((candidates, True), (thresholds, False), (candidates, False)):
            left, right = ss.side_counts(ordered, cands, categorical)
            ref_left, ref_right = ss._side_counts_reference(ordered, cands, categorical)
            assert left.tolist() == ref_left.tolist() and right.tolist() == ref_right.tolist()


def test_random_candidate_sides_match_masks():
    rng = np.random.default_rng(23)
    for values in random_columns(rng, 400):
        for categorical in (True, False):
            min_samples = int(rng.integers(0, 8))
            fast = ss.candidate_sides(values, categorical, min_samples, len(values))
            reference = ss._candidate_sides_reference(values, categorical, min_samples, len(values))
            assert bits(fast[0]) == bits(reference[0])
            assert fast[1].tolist() == reference[1].tolist() and fast[2].tolist() == reference[2].tolist()


def test_wide_codes_are_sorted_rather_than_counted():
    values = np.array([0, 1 << 40, 5, 5], dtype=np.int64)
    assert ss.categorical_candidates(values) == [0, 5, 1 << 40]
    assert ss.candidate_sides(values, True, 2, 4)[1].tolist() == [1, 2, 1]
    floats = np.array([0.5, 1.0, 1.0])
    assert ss.candidate_sides(floats, True, 2, 3)[1].tolist() == [1, 2]


def test_side_counts_place_nan_rows_as_the_comparisons_do():
    ordered = np.array([1.0, 2.0, 2.0, np.nan])
    left, right = ss.side_counts(ordered, np.array([2.0, np.nan]), categorical=True)
    assert left.tolist() == [2, 0] and right.tolist() == [2, 4]
    left, right = ss.side_counts(ordered, np.array([2.0, np.nan]), categorical=False)
    assert left.tolist() == [3, 0] and right.tolist() == [0, 0]


def test_sorted_order_keeps_equal_zeros_in_place():
    values = np.array([0.0, -0.0, 1.0, -0.0, np.nan, -1.0])
    assert ss.sorted_order(values).tolist() == np.argsort(values, kind="stable").tolist() == [5, 0, 1, 3, 2, 4]


def test_side_counts_need_ascending_values():
    with pytest.raises(ValueError, match="ascending"):
        ss.side_counts(np.array([2.0, 1.0]), np.array([1.0]), categorical=False)


SPLIT_FUNCTIONS = [ss.equal_to, ss.not_equal_to, ss.less_or_equal, ss.greater_than]


@pytest.mark.parametrize("splitfunc", SPLIT_FUNCTIONS, ids=lambda f: f.__name__)
def test_random_child_masks_match_numpy(splitfunc):
    rng = np.random.default_rng(22)
    for values in random_columns(rng, 120):
        parent = rng.random(len(values)) < 0.7
        cands = ss.categorical_candidates(values)[:5] + [0.5, -3, 2**40, math.nan, np.float64(1.5), np.int64(2), True]
        rows = np.flatnonzero(parent)
        for value in cands:
            fast = ss.child_mask(values, parent, splitfunc, value)
            reference = ss._child_mask_reference(values, parent, splitfunc, value)
            assert fast.dtype == np.bool_ and fast.tolist() == reference.tolist()
            # A child picked out of its parent's rows holds the same rows.
            picked, mask = ss.child_rows(values, rows, splitfunc, value)
            picked_reference, mask_reference = ss._child_rows_reference(values, rows, splitfunc, value)
            assert picked.dtype == np.int64 and picked.tolist() == picked_reference.tolist() == np.flatnonzero(fast).tolist()
            assert mask.dtype == np.bool_ and mask.tolist() == mask_reference.tolist() == fast.tolist()


def test_child_rows_keep_the_order_given_and_refuse_rows_outside_the_column():
    values = np.array([5.0, 1.0, 7.0, np.nan])
    picked, mask = ss.child_rows(values, np.array([3, 2, 0]), ss.greater_than, 2.0)
    assert picked.tolist() == [2, 0] and mask.tolist() == [True, False, True, False]
    picked, mask = ss.child_rows(values, np.array([], dtype=np.int64), ss.less_or_equal, 2.0)
    assert picked.tolist() == [] and not mask.any()
    with pytest.raises(ValueError):
        ss.child_rows(values, np.array([4]), ss.less_or_equal, 2.0)


def test_child_mask_keeps_numpy_for_other_kinds():
    column = np.array(["Paris", "Rome", "Paris"], dtype=object)
    parent = np.array([True, True, False])
    assert ss.child_mask(column, parent, ss.equal_to, "Paris").tolist() == [True, False, False]
    huge = 2**70
    ints = np.array([1, 2], dtype=np.int64)
    assert ss.child_mask(ints, np.ones(2, bool), ss.less_or_equal, huge).tolist() == [True, True]


@pytest.mark.parametrize(
    "values, expected",
    [
        (np.array(["b", None, "a", "b", None], dtype=object), ["a", "b", None]),
        (np.array(["b", np.nan, "a", None], dtype=object), ["a", "b", np.nan]),
        (np.array([2, pd.NA, 0, 2], dtype=object), [0, 2, pd.NA]),
        (np.array([None, None], dtype=object), [None]),
    ],
    ids=["none", "nan-and-none", "na", "only-missing"],
)
def test_a_missing_category_is_one_candidate_after_the_ordered_values(values, expected):
    # Texts do not order against a missing value: sorting them all together fails.
    assert ss.categorical_candidates(values) == ss._categorical_candidates_reference(values)
    found = ss.categorical_candidates(values)
    assert found[:-1] == expected[:-1] and pd.isna(found[-1]) and type(found[-1]) is type(expected[-1])


@pytest.mark.parametrize(
    "values, split_value, equal",
    [
        (np.array(["a", None, "b", None], dtype=object), None, [False] * 4),
        (np.array(["a", None, "b", np.nan], dtype=object), "a", [True, False, False, False]),
        (np.array([1, pd.NA, 2], dtype=object), 1, [True, False, False]),
        (np.array([1, pd.NA, 2], dtype=object), pd.NA, [False] * 3),
        (np.array([1.0, np.nan]), np.nan, [False, False]),
        (np.array([3, 4], dtype=np.int64), 3, [True, False]),
    ],
    ids=["none-value", "text-value", "na-among-codes", "na-value", "nan-value", "int64"],
)
def test_a_missing_value_equals_nothing_and_meets_not_equal(values, split_value, equal):
    parent = np.ones(len(values), dtype=bool)
    assert np.asarray(ss.equal_to(values, split_value), dtype=bool).tolist() == equal
    assert np.asarray(ss.not_equal_to(values, split_value), dtype=bool).tolist() == [not flag for flag in equal]
    for splitfunc, expected in ((ss.equal_to, equal), (ss.not_equal_to, [not flag for flag in equal])):
        assert ss.child_mask(values, parent, splitfunc, split_value).tolist() == expected


def _texts_with_missing(kind_values, rows=20_000, seed=3):
    """Texts of a few categories, a tenth of the rows missing (each made as `kind_values` makes them)."""
    rng = np.random.default_rng(seed)
    values = rng.choice(np.array(["Paris", "Lyon", "Nice", "Lille"], dtype=object), rows)
    missing = np.flatnonzero(rng.random(rows) < 0.1)
    values[missing] = kind_values(rng, len(missing))
    return values


@pytest.mark.parametrize("values", [
    np.array(["a", None, "b", np.nan, pd.NA, pd.NaT, "a", float("nan")], dtype=object),
    np.array([1, 1.0, True, 2, np.nan, 2.0], dtype=object),
    np.array([1.0, np.nan, 2.0]),
    np.array([3, 4, 3], dtype=np.int64),
    _texts_with_missing(lambda rng, count: [np.nan] * count),
    _texts_with_missing(lambda rng, count: [float("nan") for _ in range(count)]),
    _texts_with_missing(lambda rng, count: rng.choice(np.array([None, np.nan, pd.NA, pd.NaT], dtype=object), count)),
], ids=["every-missing-kind", "equal-numbers-of-kinds", "float64", "int64", "read-csv-nan", "nan-objects", "mixed"])
def test_equal_to_each_finds_the_rows_equal_to_finds(values):
    candidates = [*ss.categorical_candidates(values), "absent", None, np.nan]
    for split_value, found in zip(candidates, ss.equal_to_each(values, candidates)):
        assert found.dtype == bool
        np.testing.assert_array_equal(found, np.asarray(ss.equal_to(values, split_value), dtype=bool))


WIDE = np.array([0, 2**60, 2**60 + 1], dtype=np.int64)


@pytest.mark.parametrize(
    "values, candidate, expected",
    [
        (WIDE, float(2**60), 2**60),  # stands for 2**60 and 2**60 + 1 alike as a float
        (WIDE, 2.0**60 + 2.0**8, 2**60 + 256),
        (np.array([-(2**63), -(2**63) + 1], dtype=np.int64), -(2.0**63), -(2**63)),
        (np.array([2**63 - 2, 2**63 - 1], dtype=np.int64), 2.0**63, 2**63 - 1),  # beyond int64: every row
        (WIDE, 42.5, 42.5),  # float64 compares it exactly
        (WIDE, 2**60, 2**60),
        (WIDE, math.nan, math.nan),
        (WIDE.astype(np.float64), float(2**60), float(2**60)),
        (np.array(["a"], dtype=object), 1.5, 1.5),
    ],
    ids=["wide", "wide-not-power", "int64-min", "past-int64-max", "narrow", "int", "nan", "float-column", "objects"],
)
def test_wide_thresholds_of_integer_columns_become_exact_integers(values, candidate, expected):
    found = ss.exact_threshold(values, candidate)
    assert type(found) is type(expected) and (found == expected or (found != found and expected != expected))
    if isinstance(expected, int) and values.dtype == np.int64:
        # The integer keeps every row on the side the exact comparison with the float puts it.
        exact = [int(value) <= candidate for value in values.tolist()]
        assert ss.child_mask(values, np.ones(len(values), bool), ss.less_or_equal, found).tolist() == exact


ABOVE_ONE = float(np.nextafter(np.float32(1.0), np.float32(2.0)))  # the float32 after 1.0


@pytest.mark.parametrize("dtype, threshold, expected", [
    (np.dtype(np.float32), 1.0 + 0.9 * (ABOVE_ONE - 1.0), 1.0),  # would round up onto the next float32
    (np.dtype(np.float32), 1.0 + 0.1 * (ABOVE_ONE - 1.0), 1.0),  # rounds down anyway
    (np.dtype(np.float32), ABOVE_ONE, ABOVE_ONE),  # a float32 already
    (pd.Float32Dtype(), 1.0 + 0.9 * (ABOVE_ONE - 1.0), 1.0),
    (np.dtype(np.float16), 0.99999, float(np.nextafter(np.float16(1.0), np.float16(0.0)))),
    (np.dtype(np.float32), math.inf, math.inf),
    (np.dtype(np.float64), 1.0 + 1e-12, 1.0 + 1e-12),
    (np.dtype(np.int8), 2.5, 2.5),
])
def test_a_threshold_of_a_narrow_float_is_written_at_its_precision(dtype, threshold, expected):
    stored = ss.stored_threshold(dtype, threshold)
    assert stored == expected and type(stored) is float
    if math.isfinite(threshold) and dtype == np.float32:
        # The column's numbers on each side of both thresholds are the same.
        column = np.array([1.0, ABOVE_ONE], dtype=np.float32)
        assert ((column <= np.float32(stored)) == (column.astype(np.float64) <= threshold)).all()


@pytest.mark.parametrize("dtype, category, expected", [
    (np.dtype(bool), 1, True), (pd.BooleanDtype(), 0.0, False), (pd.BooleanDtype(), math.nan, math.nan),
    (pd.Int16Dtype(), 12.0, 12), (np.dtype(np.int8), 3, 3), (pd.Int16Dtype(), 2.5, 2.5),
    (np.dtype(np.float64), 12.0, 12.0), (np.dtype(object), "a", "a"),
])
def test_a_category_is_named_as_its_column_stores_it(dtype, category, expected):
    found = ss.stored_category(dtype, category)
    assert type(found) is type(expected) and (found == expected or (found != found and expected != expected))
