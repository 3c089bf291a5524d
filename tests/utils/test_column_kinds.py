import numpy as np
import pandas as pd
import pytest

from vorq.utils import ensure_mutual_exclusion, guess_cont_cat_col


def kinds(data, names):
    categorical, continuous = guess_cont_cat_col(data, names)
    assert categorical.dtype.kind == "U" and continuous.dtype.kind == "U"
    return sorted(categorical.tolist()), continuous.tolist()


def test_frame_of_ten_thousand_rows():
    n = 10_000
    frame = pd.DataFrame(
        {
            "nine": np.arange(n, dtype=np.int64) % 9,
            "ten": np.arange(n, dtype=np.int64) % 10,
            "flag": np.arange(n) % 2 == 0,
            "small": (np.arange(n) % 250).astype(np.uint8),
            "text": [f"t{i}" for i in range(n)],
            "value": np.linspace(0, 1, n, dtype=np.float32),
        }
    )
    categorical, continuous = kinds(frame, list(frame.columns))
    assert categorical == ["flag", "nine", "small", "text"]
    assert continuous == ["ten", "value"]


@pytest.mark.parametrize("rows, categorical", [(1001, ["empty"]), (1000, [])])
def test_all_missing_column_counts_one_distinct_value(rows, categorical):
    frame = pd.DataFrame({"empty": np.full(rows, np.nan)})
    assert kinds(frame, ["empty"]) == (categorical, [] if categorical else ["empty"])


def test_frame_columns_and_names_apart():
    frame = pd.DataFrame({3: ["a", "b"], "x": [1.0, 2.0]})
    # Categorical names come from the frame, continuous ones from the names given.
    assert kinds(frame, ["x", "not_a_column"]) == (["3"], ["x", "not_a_column"])
    assert kinds(frame, [3, "x", "x"]) == (["3"], ["x"])


@pytest.mark.parametrize(
    "data, names, expected",
    [
        (None, ["a", "b"], ([], ["a", "b"])),
        ([[1, 2]], ["a", "b"], ([], ["a", "b"])),
        (np.array([["u", "v"], ["w", "z"]]), ["x", "y"], (["x", "y"], [])),
        (np.column_stack([np.zeros(2000), np.arange(2000.0)]), ["const", "idx"], (["const"], ["idx"])),
    ],
)
def test_arrays_and_other_data(data, names, expected):
    assert kinds(data, names) == expected


@pytest.mark.parametrize(
    "data, names, error",
    [
        (pd.DataFrame({"a": [1.0]}), None, TypeError),
        (pd.DataFrame({"a": []}), ["a"], ValueError),
        (np.zeros((0, 2)), ["a", "b"], ValueError),
        (np.zeros(3), ["a"], IndexError),
    ],
)
def test_column_kind_failures(data, names, error):
    with pytest.raises(error):
        guess_cont_cat_col(data, names)


def test_ensure_mutual_exclusion():
    new = ["a", "b"]
    first, second, third = ["a", "c", "a"], ["b"], ["d"]
    assert ensure_mutual_exclusion(new, [first, second, third]) is None
    assert (first, second, third, new) == (["c", "a"], [], ["d"], ["a", "b"])
    with pytest.raises(AttributeError):
        ensure_mutual_exclusion(["a"], [["a"], ("a",)])
