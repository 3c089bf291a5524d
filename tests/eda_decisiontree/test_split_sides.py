"""The rows on each side of a split of a column of texts, found from the column's codes, are those the
comparison of its values finds: a missing value equals nothing and lies on the unequal side."""
import numpy as np
import pandas as pd
import pytest

from vorq._trees.split_search import equal_to, greater_than, less_or_equal, not_equal_to
from vorq.eda_decisiontree._split_sides import split_rows, split_rows_of_texts, split_sides
from vorq.eda_decisiontree._tree_data import TreeData

from helpers.missing_texts import MISSING_KINDS, with_missing
from helpers.text_dtypes import text_column, text_type_params

FRAME = pd.DataFrame({
    "texts": np.array(["b", None, "a", "b", np.nan, "c", "a", "", "b"], dtype=object),
    "mixed": np.array(["1", 1, 1.0, True, None, "1", 2, "x", 1], dtype=object),
    "numbers": np.arange(9.0),
})


@pytest.mark.parametrize("value", ["a", "b", "", "not held", None, np.nan, 1])
@pytest.mark.parametrize("splitfunc", [equal_to, not_equal_to])
def test_the_sides_from_codes_are_the_sides_of_the_comparison(splitfunc, value):
    data = TreeData(FRAME, np.zeros(9))
    codes, code_of = data.text_codes(0)
    rows = np.array([0, 1, 2, 4, 5, 7, 8])
    from_codes = split_rows_of_texts(splitfunc, codes[rows], code_of, value)
    compared = split_rows(splitfunc, data.values(0)[rows], value)
    if isinstance(value, str):
        assert np.array_equal(from_codes, compared)
    else:
        assert from_codes is None


@pytest.mark.parametrize("kind", [*MISSING_KINDS, "read_csv"])
@pytest.mark.parametrize("splitfunc", [equal_to, not_equal_to])
def test_texts_beside_every_missing_kind_are_split_on_their_codes(splitfunc, kind):
    texts = pd.DataFrame({"texts": FRAME["texts"], "numbers": FRAME["numbers"]})
    data = TreeData(with_missing(texts, ["texts"], kind, seed=3), np.zeros(9))
    coded = data.text_codes(0)
    assert coded is not None
    for value in ("a", "b", ""):
        assert np.array_equal(split_rows_of_texts(splitfunc, coded[0], coded[1], value),
                              split_rows(splitfunc, data.values(0), value))


def test_only_columns_of_texts_and_category_splits_are_taken_from_codes():
    data = TreeData(FRAME, np.zeros(9))
    assert data.text_codes(1) is None and data.text_codes(2) is None
    codes, code_of = data.text_codes(0)
    for splitfunc in (less_or_equal, greater_than):
        assert split_rows_of_texts(splitfunc, codes, code_of, "b") is None


NUMBERS = {
    "floats with missing": np.array([1.0, np.nan, 2.5, 1.0, np.nan, -3.0]),
    "narrow floats with missing": np.array([1.0, np.nan, 2.5, 1.0, np.nan, -3.0], dtype=np.float32),
    "integers": np.array([3, 1, 2, 1, 7, 0]),
    "truth values": np.array([True, False, True, True, False, False]),
}


@pytest.mark.parametrize("name", list(NUMBERS))
@pytest.mark.parametrize("value", [1, 1.0, 2.5, np.float64(1.0), np.int64(2), True, -10, 0.1])
@pytest.mark.parametrize("categorical", [True, False])
def test_the_sides_of_numbers_leave_missing_values_where_their_comparisons_do(name, value, categorical):
    values = NUMBERS[name]
    left, right = split_sides(values, value, categorical)
    present = ~pd.isna(values)
    if categorical:
        expected_left = present & np.array([bool(v == value) for v in values])
        expected_right = ~expected_left
    else:
        expected_left = present & np.array([bool(v <= value) for v in values])
        expected_right = present & np.array([bool(v > value) for v in values])
    assert left.dtype == bool and right.dtype == bool
    assert np.array_equal(left, expected_left) and np.array_equal(right, expected_right)


@pytest.mark.parametrize("kind", text_type_params())
def test_text_of_every_type_is_split_on_its_codes(kind):
    texts = ["b", None, "a", "b", "c"]
    expected = TreeData(pd.DataFrame({"t": text_column("object", texts)}), np.zeros(5)).text_codes(0)
    got = TreeData(pd.DataFrame({"t": text_column(kind, texts)}), np.zeros(5)).text_codes(0)
    assert got is not None and got[0].tolist() == expected[0].tolist() and got[1] == expected[1]
