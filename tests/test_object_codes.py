"""Object arrays coded by identity first give `pandas.factorize`'s codes and categories exactly, whether
their values share objects or not."""
import numpy as np
import pandas as pd
import pytest
from pandas._libs.tslibs.nattype import NaTType

from helpers.text_dtypes import text_column, text_type_params
from vorq import _object_codes
from vorq._object_codes import category_codes, factorize, factorized_objects, holds_objects, text_codes, value_texts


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
@pytest.mark.parametrize("options", [{}, dict(sort=True), dict(use_na_sentinel=False),
                                     dict(sort=True, use_na_sentinel=False)], ids=str)
def test_codes_and_categories_are_pandas_factorize(values, options, any_length):
    try:
        expected_codes, expected_uniques = pd.factorize(values, **options)
    except TypeError:  # categories that do not sort
        with pytest.raises(TypeError):
            factorize(values, **options)
        return
    codes, uniques = factorize(values, **options)
    assert codes.dtype == expected_codes.dtype
    np.testing.assert_array_equal(codes, expected_codes)
    assert len(uniques) == len(expected_uniques)
    # The first object of each category, as pandas keeps it; the missing values' category a NaN of its own.
    assert all(got is want or (pd.isna(got) and type(got) is type(want) and pd.isna(want))
               for got, want in zip(uniques, expected_uniques))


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


def dictionary_codes(values):
    """The categories as a dictionary keyed by the values finds them: each float NaN apart (-1)."""
    index, codes = {}, []
    for value in values.tolist():
        codes.append(-1 if isinstance(value, float) and value != value else index.setdefault(value, len(index)))
    return np.array(codes, dtype=np.int64), len(index)


def same_partition(codes, expected_codes):
    """The same rows share a code (-1 the same rows), whatever the numbering."""
    assert np.array_equal(codes < 0, expected_codes < 0)
    pairs = set(zip(codes.tolist(), expected_codes.tolist()))
    assert len(pairs) == len({code for code, _ in pairs}) == len({code for _, code in pairs})


MISSING = {
    "None": objects("b", None, "a", None),
    "NaN": objects("b", np.nan, "a", np.nan),
    "NaN objects": objects("b", float("nan"), "a", np.float64("nan")),
    "NA": objects("b", pd.NA, "a", pd.NA),
    "NaT": objects("b", pd.NaT, "a", pd.NaT),
    "mixed": objects("b", pd.NaT, None, "a", np.nan, pd.NA, None, pd.NA, float("nan"), pd.NaT),
    "missing only": objects(pd.NA, None, np.nan, pd.NaT, None),
}


@pytest.mark.parametrize("values", MISSING.values(), ids=MISSING.keys())
@pytest.mark.parametrize("repeats", [1, 3000])
def test_category_codes_are_the_categories_a_dictionary_finds(values, repeats, any_length):
    values = np.tile(values, repeats)
    codes, count = category_codes(values, ("string", "empty"))
    expected_codes, expected_count = dictionary_codes(values)
    assert codes.dtype == np.int64 and count == expected_count
    same_partition(codes, expected_codes)
    # The texts keep `pandas.factorize`'s codes.
    texts = np.array([isinstance(value, str) for value in values])
    np.testing.assert_array_equal(codes[texts], pd.factorize(values)[0][texts])


@pytest.mark.parametrize("values, kinds", [
    (objects("a", 1), ("string", "empty")),  # a present value of another kind
    (objects("a", np.float32("nan")), ("string",)),  # a NaN the dictionary matches by identity
    (objects("a", pd.NaT, NaTType()), ("string",)),  # two NaT objects, which are not equal
    (objects("a", None), ("integer",)),
])
def test_category_codes_refuse_what_a_dictionary_matches_otherwise(values, kinds):
    assert category_codes(values, kinds) is None


TEXTS = {**MISSING, **{name: CASES[name] for name in ("shared objects", "distinct equal objects", "both, interleaved",
                                                      "one value", "empty", "not contiguous")},
         "text subclass": objects("a", np.str_("a"), np.str_("b"), None)}


@pytest.mark.parametrize("values", TEXTS.values(), ids=TEXTS.keys())
@pytest.mark.parametrize("repeats", [1, 3000])
def test_text_codes_write_every_value_as_its_str(values, repeats, any_length):
    values = np.tile(values, repeats)
    coded = text_codes(values)
    assert coded.codes.dtype == np.int64
    assert [coded.texts[code] for code in coded.codes.tolist()] == [str(value) for value in values]
    # The present texts first, numbered as pandas numbers them.
    present = np.array([isinstance(value, str) for value in values], dtype=bool)
    np.testing.assert_array_equal(coded.codes[present], pd.factorize(values)[0][present])
    assert coded.n_present == len(pd.unique(values[present]))


@pytest.mark.parametrize("values", [objects("a", 1), objects("a", 2.5), objects(True, None), objects("a", b"a"),
                                    objects(pd.Timestamp("2024-01-31"), "a")], ids=str)
def test_text_codes_refuse_values_that_are_not_texts(values):
    assert text_codes(values) is None


@pytest.mark.parametrize("kind", text_type_params())
def test_every_text_type_holds_objects(kind):
    column = text_column(kind, ["b", None, "a"])
    assert holds_objects(column.dtype)
    # Its values come out as the objects an object column of the same texts holds.
    assert factorize(column.to_numpy())[0].tolist() == factorize(objects("b", None, "a"))[0].tolist()


@pytest.mark.parametrize("dtype", [np.dtype(np.int64), np.dtype(np.float64), np.dtype(bool), np.dtype("<U3"),
                                   np.dtype("datetime64[ns]"), pd.CategoricalDtype(["a"]), pd.Int64Dtype(),
                                   pd.BooleanDtype(), pd.DatetimeTZDtype(tz="UTC")])
def test_other_types_hold_no_objects(dtype):
    assert not holds_objects(dtype)


@pytest.mark.parametrize("column, texts", [
    (pd.Series(["b", None, np.nan], dtype=object), ["b", "None", "nan"]),
    (pd.Series(["b", None], dtype="string"), ["b", "<NA>"]),
    (pd.Series([1.5, np.nan]), ["1.5", "nan"]),
    (pd.Series([1, None], dtype="Int64"), ["1", "<NA>"]),
    (pd.Series(["b", "a"]), ["b", "a"]),
])
def test_every_missing_value_is_written_as_its_own_text(column, texts):
    assert value_texts(column).tolist() == texts
