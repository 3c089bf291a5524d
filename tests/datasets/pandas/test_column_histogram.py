import numpy as np
import pandas as pd
import pytest

from vorq.datasets.pandas._column_histogram import _column_histogram_reference, column_histogram

RNG = np.random.default_rng(7)

CASES = [
    pd.Series([1, 2, 2]),
    pd.Series([1, 2, 100]),
    pd.Series(np.arange(100)),
    pd.Series(np.arange(101)),
    pd.Series(np.arange(0, 100.5, 0.5)),
    pd.Series([5.0, 5.0, 5.0]),
    pd.Series([0, 0]),
    pd.Series([-3.25]),
    pd.Series([1.0, np.nan, 2.0, 2.0]),
    pd.Series([np.nan, np.nan]),
    pd.Series([True, False, True]),
    pd.Series([1, None, 3], dtype="Int64"),
    pd.Series([1, 2.5, None], dtype=object),
    pd.Series(["b", "a", "b", None]),
    pd.Series([1e15, 1e15 + 2, -1e15]),
    pd.Series(np.arange(10**6, 10**6 + 150, dtype=np.int64)),
    pd.Series(RNG.integers(0, 3000, 5000)),
    pd.Series(RNG.normal(size=5000)),
    pd.Series(np.round(RNG.normal(size=5000), 1)),
    pd.Series(RNG.normal(size=5000).astype(np.float32)),
    pd.Series(np.r_[np.arange(2000.0) % 7, 0.5]),  # whole numbers until a late fraction
    pd.Series(np.r_[np.zeros(5000), np.arange(1.0, 100.0)]),  # 100 distinct whole numbers, late
    pd.Series(np.r_[np.zeros(5000), np.arange(1.0, 101.0)]),  # 101
    pd.Series(np.r_[np.full(3000, -0.0), np.zeros(3000), np.arange(1.0, 100.0)]),  # -0.0 is 0.0
    pd.Series(np.arange(10**6, 10**6 + 3000, dtype=np.int64) * 7),
]


@pytest.mark.parametrize("column", CASES)
@pytest.mark.parametrize("bins", [15, 4])
def test_kernel_and_reference_agree(column, bins):
    assert column_histogram(column, bins) == _column_histogram_reference(column, bins)


def test_values_on_the_edges_fall_as_pandas_puts_them():
    # Equal-width edges over 0 to 15 land on whole numbers: every value lies on an edge.
    column = pd.Series(np.repeat(np.arange(16.0), 3) + np.tile([0.0, 0.5, 1e-9], 16))
    assert column_histogram(column, 15) == _column_histogram_reference(column, 15)


def test_seeded_random_columns_agree():
    for seed in range(20):
        rng = np.random.default_rng(seed)
        values = rng.normal(rng.uniform(-100, 100), rng.uniform(0.01, 1e4), rng.integers(1, 3000))
        values[rng.random(values.size) < 0.1] = np.nan
        if seed % 2:
            values = np.round(values)
        column = pd.Series(values)
        assert column_histogram(column) == _column_histogram_reference(column)


@pytest.mark.parametrize("infinite", [np.inf, -np.inf])
def test_infinite_values_are_left_out_as_missing_values_are(infinite):
    with_infinity = pd.Series([0.5, infinite, 0.25, np.nan, 0.75])
    assert column_histogram(with_infinity) == column_histogram(pd.Series([0.5, 0.25, 0.75]))
    assert sum(column_histogram(with_infinity)[1]) == 3
    assert column_histogram(pd.Series([1, 2, infinite, 2])) == [["1", "2"], [1, 2]]
    assert column_histogram(pd.Series([infinite, np.nan])) == [[], []]


# Spans the floats cannot cut into equal bins: too narrow for their magnitude, or wider than the
# largest float. (values, bins, expected counts)
UNRESOLVED_SPANS = [
    (np.int64(1_500_000_000_000_000_000) + np.arange(1000), 15, [1000]),
    (np.array([0.0, 5e-324, 0.0]), 15, [3]),
    (np.array([5e-324, 5e-324]), 15, [2]),
    (np.array([1e308, 1e308]), 15, [2]),
    (np.array([-1e308, 0.5, 1e308, 1e308]), 4, [1, 0, 1, 2]),
    (np.array([-np.finfo(np.float64).max, np.finfo(np.float64).max, 3.3]), 2, [1, 2]),
]


@pytest.mark.parametrize("values, bins, counts", UNRESOLVED_SPANS)
def test_spans_the_floats_cannot_cut_still_give_a_histogram(values, bins, counts):
    column = pd.Series(values)
    labels, got = column_histogram(column, bins)
    assert got == counts and len(labels) == len(counts)
    assert column_histogram(column, bins) == _column_histogram_reference(column, bins)


def _objects(values):
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


# Text columns counted from their codes: the order pandas lists its counts in (its text type by count,
# objects beside a missing time as they first appear), every missing kind left out.
TEXT_CASES = {
    "ties and a late rare text": ["b", "a", "b", "a", "c", None],
    "every missing kind": ["x", np.nan, None, pd.NA, "y", "x", float("nan")],
    "beside a missing time": ["x", pd.NaT, "y", "y", None],
    "missing only": [None, np.nan],
    "many texts of equal counts": [f"t{i % 20}" for i in range(400)],
    "skewed": list(RNG.choice(["q", "r", "s", None], 20_000, p=[0.5, 0.3, 0.15, 0.05])),
}


# pandas' text type holds no missing time.
@pytest.mark.parametrize("name, kind", [(name, kind) for name in sorted(TEXT_CASES) for kind in ("object", "string")
                                        if not (kind == "string" and name == "beside a missing time")])
def test_text_columns_counted_from_their_codes_agree(name, kind):
    values = _objects(TEXT_CASES[name] * (3 if len(TEXT_CASES[name]) < 100 else 1))
    column = pd.Series(values, dtype="string") if kind == "string" else pd.Series(values)
    assert column_histogram(column) == _column_histogram_reference(column)
