"""Object arrays coded by identity first give `pandas.factorize`'s codes and categories exactly, whether
their values share objects or not."""
import numpy as np
import pandas as pd
import pytest

from vorq import _object_codes
from vorq._object_codes import factorized_objects


def objects(*values):
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


def distinct_copies(array):
    """The same values, each text a distinct object of its own."""
    return objects(*("".join(list(value)) if isinstance(value, str) else value for value in array))


SHARED = objects("b", "a", "b", None, "c", "a", np.nan, "b", None)
# Columns that repeat their objects are told apart by identity first; the others are factorized directly.
CASES = {
    "shared objects": np.tile(SHARED, 4),
    "distinct equal objects": distinct_copies(np.tile(SHARED, 4)),
    "both, interleaved": np.concatenate([SHARED, distinct_copies(SHARED), SHARED, SHARED]),
    "distinct objects after the first values": np.concatenate([np.tile(SHARED, 1000),
                                                               distinct_copies(np.tile(SHARED, 100))]),
    "missing kinds only": np.tile(objects(None, np.nan, float("nan"), pd.NA, None), 3),
    "one value": objects("x"),
    "empty": objects(),
    "equal across types": np.tile(objects("a", np.str_("a"), 1, 1.0, True, np.int64(1), b"a"), 3),
    "not contiguous": np.tile(SHARED, 8)[::2],
}


@pytest.fixture(params=["as given", "short columns by identity"])
def any_length(request, monkeypatch):
    """Each case once as the module codes it, once with even a short column told apart by identity."""
    if request.param != "as given":
        monkeypatch.setattr(_object_codes, "_FEWEST_VALUES", 0)


@pytest.mark.parametrize("values", CASES.values(), ids=CASES.keys())
def test_codes_and_categories_are_pandas_factorize(values, any_length):
    codes, uniques = factorized_objects(values)
    expected_codes, expected_uniques = pd.factorize(values)
    assert codes.dtype == expected_codes.dtype
    np.testing.assert_array_equal(codes, expected_codes)
    assert len(uniques) == len(expected_uniques)
    # The first object of each category, as pandas keeps it.
    assert all(got is want for got, want in zip(uniques, expected_uniques))


def test_seeded_columns_of_many_rows():
    categories = objects(*("c%02d" % i for i in range(40)), None)
    for seed in range(4):
        rng = np.random.default_rng(seed)
        values = rng.choice(categories, 20000)
        values[rng.random(20000) < 0.2] = np.nan
        # Part of the column (of more values than are ever factorized directly) holds distinct copies of
        # its texts, as values read one by one do.
        copied = rng.random(20000) < 0.3
        values[copied] = distinct_copies(values[copied])
        codes, uniques = factorized_objects(values)
        expected_codes, expected_uniques = pd.factorize(values)
        np.testing.assert_array_equal(codes, expected_codes)
        assert list(uniques) == list(expected_uniques)
