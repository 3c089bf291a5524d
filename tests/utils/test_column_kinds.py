import numpy as np
import pandas as pd
import pytest

from vorq import vorq_dataissues
from vorq.utils import _guess_cont_cat_col_reference, ensure_mutual_exclusion, guess_cont_cat_col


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


def _with_distinct(n_rows, n_distinct, dtype=np.int64, late=False):
    """A column of `n_rows` values holding `n_distinct` distinct ones; `late` puts all but one at the end."""
    values = np.arange(n_rows) % n_distinct
    if late:
        values = np.r_[np.zeros(n_rows - n_distinct + 1), np.arange(1, n_distinct)]
    return values.astype(dtype)


def _kind_table(n_rows):
    """Columns around the ratio rule's edge for `n_rows` rows: the largest categorical count, the
    first continuous one (at the ratio), the kernel's bound and one past it, in several types."""
    edge = int(np.ceil(n_rows * 0.001))
    rng = np.random.default_rng(n_rows)
    columns = {}
    for n_distinct in sorted({1, max(edge - 1, 1), edge, edge + 1, edge + 2}):
        columns[f"int64_{n_distinct}"] = _with_distinct(n_rows, n_distinct)
        columns[f"late_{n_distinct}"] = _with_distinct(n_rows, n_distinct, np.float64, late=True)
        for dtype in (np.int16, np.int32, np.float16, np.float32, np.uint8, np.bool_):
            columns[f"{np.dtype(dtype).name}_{n_distinct}"] = _with_distinct(n_rows, n_distinct, dtype)
    signed_zeros = _with_distinct(n_rows, max(edge - 1, 1), np.float64)
    signed_zeros[signed_zeros == 0] = np.where(np.arange(n_rows) % 2 == 0, 0.0, -0.0)[signed_zeros == 0]
    columns["signed zeros"] = signed_zeros  # -0.0 is 0.0: one value short of the ratio
    with_nan = _with_distinct(n_rows, max(edge - 1, 1), np.float64)
    with_nan[with_nan == 0] = np.nan  # NaN, whatever its sign, is one value
    with_nan[:2] = [np.nan, -np.nan]
    columns["nan"] = with_nan
    columns["normal"] = rng.normal(size=n_rows)
    columns["text"] = np.array([f"t{i % 3}" for i in range(n_rows)], dtype=object)
    columns["Int64"] = pd.array(np.arange(n_rows) % 3, dtype="Int64")
    return pd.DataFrame(columns)


@pytest.mark.parametrize("n_rows", [999, 1001, 2000, 10_000, 12_345, 250_000])
def test_kernel_guess_matches_the_full_count(n_rows):
    frame = _kind_table(n_rows)
    names = list(frame.columns)
    expected = kinds_of(_guess_cont_cat_col_reference(frame, names))
    assert kinds_of(guess_cont_cat_col(frame, names)) == expected
    assert kinds_of(vorq_dataissues.utils.guess_cont_cat_col(frame, names)) == expected
    numeric = frame[[name for name in names if name.startswith(("int64", "late", "float64", "signed", "nan"))]]
    array, array_names = numeric.to_numpy(dtype=np.float64), list(numeric.columns)
    assert kinds_of(guess_cont_cat_col(array, array_names)) == kinds_of(_guess_cont_cat_col_reference(array, array_names))


def test_the_edge_of_the_ratio_rule_on_ten_thousand_rows():
    frame = _kind_table(10_000)
    categorical, continuous = kinds_of(guess_cont_cat_col(frame, list(frame.columns)))
    assert {"int64_9", "late_9", "float32_9", "signed zeros", "nan", "uint8_12", "text", "Int64"} <= set(categorical)
    assert {"int64_10", "int64_11", "int64_12", "late_12", "int16_10", "normal"} <= set(continuous)


def kinds_of(pair):
    categorical, continuous = pair
    return sorted(categorical.tolist()), sorted(continuous.tolist())
