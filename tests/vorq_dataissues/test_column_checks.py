import numpy as np
import pandas as pd
import pytest

from vorq.vorq_dataissues.utils import (
    categorical_feature_missing,
    categorical_feature_unrecognized,
    continuous_feature_above_base_max,
    continuous_feature_below_base_min,
    guess_cont_cat_col,
    identical_values,
    missing_features,
    unknown_features,
)


def frames(base_values, comparison_values, column="a"):
    return pd.DataFrame({column: base_values}), pd.DataFrame({column: comparison_values})


# ---------------------------------------------------------------- feature sets


def test_feature_sets_sorted_by_code_point_and_counted_once():
    base = pd.DataFrame({"x": [1], "y": [2]})
    comparison = pd.DataFrame([[1, 2, 3, 4]], columns=["x", "b", "A", "b"])
    assert unknown_features(base, comparison) == ["A", "b"]
    assert missing_features(base, comparison) == ["y"]
    assert missing_features(base, base) == [] and unknown_features(base, base) == []


def test_feature_sets_of_unorderable_labels_raise_type_error():
    base = pd.DataFrame({"x": [1], 3: [2]})
    with pytest.raises(TypeError):
        missing_features(base, pd.DataFrame({"z": [1]}))


# ---------------------------------------------------------------- category checks


@pytest.mark.parametrize(
    "base_values, comparison_values, missing, unrecognized",
    [
        (["x", "y", "y", "z"], ["y"], ["x", "z"], []),
        (["z", "x"], [], ["x", "z"], []),
        ([1, 2], [1.0, 3.5], [2], [3.5]),
        ([3, 1, 3, 2], [3, 1, 3, 2], [], []),
        # Missing entries of any kind count as one value, matched by any missing entry, listed last.
        (["b", None, "a"], ["c"], ["a", "b", None], ["c"]),
        ([2.0, np.nan, 1.0], [np.nan, 2.0], [1.0], []),
        (["a", np.nan], ["a", None], [], []),
        ([1.0, 2.0], [np.nan, 0.5], [1.0, 2.0], [0.5, np.nan]),
    ],
)
def test_category_difference(base_values, comparison_values, missing, unrecognized):
    base, comparison = pd.DataFrame({"a": _column(base_values)}), pd.DataFrame({"a": _column(comparison_values)})
    got_missing = categorical_feature_missing(base_dataset=base, comparison_dataset=comparison, afeature="a")
    got_unrecognized = categorical_feature_unrecognized(base, comparison, "a")
    assert _comparable(got_missing) == _comparable(missing)
    assert _comparable(got_unrecognized) == _comparable(unrecognized)


def _column(values):
    # None stays None only in an object column.
    return pd.Series(values, dtype=object) if any(value is None for value in values) else pd.Series(values)


def _comparable(values):
    """NaN never equals itself; name each missing entry by its kind so lists compare."""
    return [("missing", value is None) if pd.isna(value) else value for value in values]


def test_category_values_keep_their_type():
    base, comparison = frames([1, 2], [1, 5])
    (value,) = categorical_feature_unrecognized(base, comparison, "a")
    assert value == 5 and isinstance(value, int)


def test_category_values_of_mixed_kinds_cannot_be_ordered():
    base, comparison = frames(pd.Series(["a", 1], dtype=object), [])
    with pytest.raises(TypeError):
        categorical_feature_missing(base, comparison, "a")


@pytest.mark.parametrize(
    "check",
    [
        categorical_feature_missing,
        categorical_feature_unrecognized,
        continuous_feature_below_base_min,
        continuous_feature_above_base_max,
    ],
)
def test_value_checks_need_the_column_in_both_frames(check):
    base, comparison = frames([1], [1])
    with pytest.raises(KeyError):
        check(base, comparison.rename(columns={"a": "b"}), "a")
    with pytest.raises(KeyError):
        check(base.rename(columns={"a": "b"}), comparison, "a")


# ---------------------------------------------------------------- range checks


@pytest.mark.parametrize(
    "base_values, comparison_values, below, above",
    [
        ([0, 10], [0, 10], None, None),
        ([0, 10], [-2, 5], -2, None),
        ([0.0, 10.0], [3.0, 10.5], None, 10.5),
        ([0, 10], [-1, 11], -1, 11),
        ([0.0, 10.0], [np.nan, np.nan], None, None),
        ([0.0, 10.0], [], None, None),
        ([np.nan, np.nan], [1.0, 2.0], None, None),
        ([0.0, np.nan, 10.0], [np.nan, -5.0], -5.0, None),
    ],
)
def test_range_checks(base_values, comparison_values, below, above):
    base, comparison = frames(base_values, pd.Series(comparison_values, dtype=float if not comparison_values else None))
    assert continuous_feature_below_base_min(base, comparison, "a") == below
    assert continuous_feature_above_base_max(base_dataset=base, comparison_dataset=comparison, afeature="a") == above


def test_range_checks_return_the_comparison_extreme_itself():
    base, comparison = frames(np.array([0, 10], dtype=np.int32), np.array([-2, 20], dtype=np.int32))
    below = continuous_feature_below_base_min(base, comparison, "a")
    assert below == -2 and isinstance(below, np.int32)


def test_range_checks_on_nullable_integers_without_values():
    base, comparison = frames(pd.array([1, 2], dtype="Int64"), pd.array([None, None], dtype="Int64"))
    assert continuous_feature_below_base_min(base, comparison, "a") is None


# ---------------------------------------------------------------- identity


@pytest.mark.parametrize(
    "base, comparison, expected",
    [
        (pd.DataFrame({"a": [1, 2, 3]}), pd.DataFrame({"a": [1, 2, 3, 4]}), False),
        (pd.DataFrame({"a": [1, 2, 3]}), pd.DataFrame({"a": [1.0, 2.0, 3.0]}), True),
        (pd.DataFrame({"a": [1, 2, 3]}), pd.DataFrame({"a": [1, 2, 4]}), False),
        (pd.DataFrame({"a": [1.0, np.nan]}), pd.DataFrame({"a": [1.0, np.nan]}), False),
        (pd.DataFrame({"a": ["x", None]}), pd.DataFrame({"a": ["x", None]}), False),
        (pd.DataFrame({"a": ["x", "y"]}), pd.DataFrame({"a": ["x", "y"]}), True),
        (pd.DataFrame({"a": []}), pd.DataFrame({"a": []}), True),
        (pd.DataFrame({"a": [1]}), pd.DataFrame({"b": [1]}), False),
        (pd.DataFrame({"b": [1]}), pd.DataFrame({"a": [1]}), False),
        # Rows are paired by position whatever their labels.
        (pd.DataFrame({"a": [1, 2]}, index=[0, 1]), pd.DataFrame({"a": [1, 2]}, index=[7, 3]), True),
        (pd.DataFrame({"a": [1, 2]}, index=["p", "q"]), pd.DataFrame({"a": [2, 1]}, index=["q", "p"]), False),
        # Columns whose types NumPy cannot compare are not identical rather than an error.
        (pd.DataFrame({"a": pd.to_datetime(["2020-01-01"])}), pd.DataFrame({"a": [1]}), False),
        (
            pd.DataFrame({"a": pd.to_datetime(["2020-01-01"])}),
            pd.DataFrame({"a": pd.to_datetime(["2020-01-01"])}, index=[5]),
            True,
        ),
        (pd.DataFrame({"a": pd.array([1, 2], dtype="Int64")}), pd.DataFrame({"a": [1, 2]}), True),
        (pd.DataFrame({"a": pd.array([1, None], dtype="Int64")}), pd.DataFrame({"a": [1, 2]}), False),
        (pd.DataFrame({"a": pd.array([1, None], dtype="Int64")}), pd.DataFrame({"a": pd.array([1, None], dtype="Int64")}), False),
        (pd.DataFrame({"a": pd.Categorical(["x", None])}), pd.DataFrame({"a": pd.Categorical(["x", None])}), False),
        (pd.DataFrame({"a": pd.Categorical(["x", "y"])}), pd.DataFrame({"a": ["x", "y"]}), True),
        (pd.DataFrame({"a": pd.array(["x", None], dtype="string")}), pd.DataFrame({"a": ["x", None]}), False),
        (pd.DataFrame({"a": pd.to_datetime(["2020-01-01", None])}), pd.DataFrame({"a": pd.to_datetime(["2020-01-01", None])}), False),
    ],
)
def test_identical_values(base, comparison, expected):
    assert identical_values(base, comparison, "a") is expected


def test_checks_leave_their_frames_unchanged():
    base = pd.DataFrame({"a": [3.0, np.nan, 1.0]}, index=[2, 0, 1])
    comparison = pd.DataFrame({"a": [5.0, 1.0]})
    before = base.copy(), comparison.copy()
    for check in (categorical_feature_missing, continuous_feature_below_base_min, identical_values):
        check(base, comparison, "a")
    pd.testing.assert_frame_equal(base, before[0])
    pd.testing.assert_frame_equal(comparison, before[1])


# ---------------------------------------------------------------- column-kind guess


def guess(data, names):
    categorical, continuous = guess_cont_cat_col(data=data, names_col=names)
    assert categorical.dtype.kind == "U" and continuous.dtype.kind == "U"
    return set(categorical.tolist()), set(continuous.tolist())


@pytest.mark.parametrize(
    "column, categorical",
    [
        (np.tile([1, 2], 1000), False),  # 2 values in 2000 rows: exactly 0.001, not below
        (np.tile([1, 2], 1500), True),
        (np.arange(3000, dtype=np.float64), False),
        (np.tile(np.array([1.0, np.nan, np.nan]), 1000), True),  # missing entries count as one value
        (np.arange(3000).astype(str), True),
        (np.arange(3000, dtype=np.int8), True),
        (np.arange(3000, dtype=np.uint32), True),
        (np.tile([True, False], 1500), True),
        (pd.Categorical(np.arange(3000)), True),
        (np.arange(3000, dtype=np.int16), False),
        (np.r_[np.zeros(2000), np.arange(1001.0)], False),  # the distinct values come late
        (np.r_[np.arange(5.0), np.zeros(9995)], True),
        (np.arange(3000, dtype=np.float32), False),
    ],
)
def test_guess_frame_column(column, categorical):
    frame = pd.DataFrame({"c": column})
    expected = ({"c"}, set()) if categorical else (set(), {"c"})
    assert guess(frame, ["c"]) == expected


def test_guess_names_and_labels():
    frame = pd.DataFrame({3: ["x", "y"], "many": [1.0, 2.0], "unlisted": ["p", "q"]})
    # 3 comes back as text; an unlisted categorical column still shows; a name that is no column is continuous.
    assert guess(frame, [3, "many", "absent"]) == ({"3", "unlisted"}, {"many", "absent"})


def test_guess_arrays():
    constant = np.column_stack([np.zeros(1001), np.arange(1001.0)])
    assert guess(constant, ["zero", "range"]) == ({"zero"}, {"range"})
    text = np.array([["a", "b"], ["c", "d"]])
    assert guess(text, ["p", "q"]) == ({"p", "q"}, set())


def test_guess_without_frame_or_array():
    assert guess([[1, 2]], ["p", "q"]) == (set(), {"p", "q"})
    assert guess(None, ["p"]) == (set(), {"p"})


@pytest.mark.parametrize(
    "data, names, error",
    [
        (pd.DataFrame({"a": [1]}), None, TypeError),
        (pd.DataFrame({"a": []}), ["a"], ValueError),
        (np.empty((0, 2)), ["a", "b"], ValueError),
        (np.arange(3.0), ["a"], IndexError),
        (np.zeros((2000, 2)), ["a"], IndexError),
    ],
)
def test_guess_errors(data, names, error):
    with pytest.raises(error):
        guess_cont_cat_col(data, names)
