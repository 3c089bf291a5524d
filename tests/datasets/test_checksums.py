import datetime
import hashlib
import itertools

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.utils import (
    _hash_pandas_df_parts_reference,
    _hash_pandas_df_reference,
    hash_columns,
    hash_pandas_df,
    hash_pandas_df_parts,
)

EMPTY_TEXT_MD5 = 0xD41D8CD98F00B204E9800998ECF8427E


def both(df):
    fast, reference = hash_pandas_df(df), _hash_pandas_df_reference(df)
    assert fast == reference
    return fast


def test_worked_example_wraps_at_128_bits():
    df = pd.DataFrame({"size": [7, 12], "colour": ["red", "blue"]})
    assert both(df) == 0x279A162142AAF000EA5F7E21C18EE746
    assert hash_columns(df.iloc[0]) == 0xFFD760DE0A4CD8C9F5E2662FA0459CBF


FRAMES = {
    "float repr boundaries": pd.DataFrame(
        {"x": [1e-4, 1e-5, 9.999e-5, 1e16, 9999999999999998.0, 1.5e16, -0.0, 0.1, 1 / 3, 5e-324, 1.7976931348623157e308]}
    ),
    "nan and inf": pd.DataFrame({"x": [np.nan, np.inf, -np.inf, 2.0]}),
    "float32 widened": pd.DataFrame({"x": np.array([0.1, 1e-5, 3.3], dtype=np.float32)}),
    "int and float": pd.DataFrame({"i": [7, -3], "f": [0.5, 2.0]}),
    "large integers beside floats": pd.DataFrame({"i": [2**53 + 1, -(2**62) - 3, 10**16], "f": [0.5, 2.0, np.nan]}),
    "small and unsigned integers beside floats": pd.DataFrame(
        {
            "a": np.array([-7, 100], dtype=np.int8),
            "u": np.array([4_000_000_000, 1], dtype=np.uint32),
            "w": np.array([2**64 - 1, 3], dtype=np.uint64),
            "f": np.array([0.1, 2.5], dtype=np.float32),
        }
    ),
    "int beside text": pd.DataFrame({"i": [7, -3], "t": ["a", "b"]}),
    "float beside text": pd.DataFrame({"f": [7.0, np.nan], "t": ["a", None]}),
    "bool only": pd.DataFrame({"a": [True, False], "b": [False, False]}),
    "bool beside int": pd.DataFrame({"a": [True, False], "b": [1, 2]}),
    "none and nan objects": pd.DataFrame({"o": [None, np.nan, "x", 3, 2.5, True]}),
    "datetimes": pd.DataFrame({"d": pd.to_datetime(["2024-01-31 00:00:00", "2024-02-01 10:30:00.25", None], format="ISO8601")}),
    "datetime beside int": pd.DataFrame({"d": pd.to_datetime(["2024-01-31", None]), "i": [1, 2]}),
    "aware datetimes": pd.DataFrame({"d": pd.to_datetime(["2024-01-31 12:00"]).tz_localize("Europe/Paris")}),
    "python datetimes in objects": pd.DataFrame({"o": [datetime.date(2020, 1, 2), datetime.datetime(2020, 1, 2, 3)]}),
    "non-ascii text": pd.DataFrame({"t": ["Zürich", "東京", "émoji 🎉"], "n": [1, 2, 3]}),
    "separator in text": pd.DataFrame({"a": ["a|b", "a"], "b": ["c", "b|c"]}),
    "categoricals": pd.DataFrame({"c": pd.Categorical(["x", "y", "x"]), "n": [1.5, 2.0, 3.0]}),
    "shared categorical": pd.DataFrame({"c": pd.Categorical([1, 2]), "d": pd.Categorical([2, 1])}),
    "nullable ints": pd.DataFrame({"n": pd.array([1, None, 3], dtype="Int64")}),
    "small ints": pd.DataFrame({"a": np.array([1, -2], dtype=np.int8), "b": np.array([3, 4], dtype=np.uint32)}),
    "huge unsigned": pd.DataFrame({"u": np.array([2**64 - 1, 5], dtype=np.uint64)}),
    "timedeltas": pd.DataFrame({"t": pd.to_timedelta(["1 day", "2 hours"]), "s": ["a", "b"]}),
}


@pytest.mark.parametrize("name", sorted(FRAMES))
def test_kernel_matches_reference(name):
    both(FRAMES[name])


def test_floats_of_every_kind_are_written_as_the_interpreter_writes_them():
    """Random bit patterns (subnormals, huge exponents), whole numbers on both sides of 2**53 and
    10**16, values of few digits and ordinary ones; integers beside them are written as floats."""
    rng = np.random.default_rng(11)
    n = 4000
    whole = rng.integers(-(2**55), 2**55, n) >> rng.integers(0, 55, n)
    floats = np.concatenate([
        rng.integers(0, 2**64, n, dtype=np.uint64).view(np.float64),
        whole.astype(np.float64),
        np.round(rng.normal(0, 100, n), 2),
        rng.normal(0, 1, n) * 10.0 ** rng.integers(-20, 20, n),
        [2.0**53 - 1, 2.0**53, 2.0**53 + 2, 1e16 - 2, 1e16, 4503599627370495.5, 1e-7, -0.0, np.nan, np.inf],
    ])
    frame = pd.DataFrame({"f": floats, "g": -floats[::-1], "i": np.resize(whole, len(floats))})
    both(frame)


def test_empty_frames_and_frames_without_columns():
    assert both(pd.DataFrame({"a": [], "b": []})) == 0
    assert both(pd.DataFrame()) == 0
    assert both(pd.DataFrame(index=range(3))) == (3 * EMPTY_TEXT_MD5) % 2**128


def test_invariances():
    df = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})
    base = both(df)
    shuffled = df.iloc[[2, 0, 1]].rename(columns={"a": "A"})
    shuffled.index = [10, 20, 30]
    assert both(shuffled) == base
    assert both(df[["b", "a"]]) != base
    assert both(pd.concat([df, df.iloc[:1]])) != base
    # The separator is not escaped: these rows have the same text.
    assert both(FRAMES["separator in text"].iloc[:1]) == both(FRAMES["separator in text"].iloc[1:])
    # Integers are written with ".0" only when the frame's rows are floating point.
    assert both(pd.DataFrame({"i": [7], "f": [1.5]})) != both(pd.DataFrame({"i": [7], "f": ["1.5"]}))


def test_random_mixed_frames_agree():
    rng = np.random.default_rng(7)
    n = 500
    exponents = rng.integers(-30, 30, n).astype(float)
    df = pd.DataFrame(
        {
            "f": rng.standard_normal(n) * 10.0**exponents,
            "i": rng.integers(-(2**62), 2**62, n),
            "b": rng.random(n) < 0.5,
            "s": rng.choice(["alpha", "béta", "", "x|y"], n),
            "d": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10**9, n), unit="s"),
        }
    )
    df.loc[rng.random(n) < 0.1, "f"] = np.nan
    both(df)
    both(df[["f"]])
    both(df[["f", "i"]])
    both(df[["b"]])


def test_parallel_split_gives_the_same_sum():
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"f": rng.standard_normal(50_000), "s": rng.choice(["a", "b"], 50_000)})
    assert hash_pandas_df(df) == _hash_pandas_df_reference(df)


def test_the_sum_does_not_depend_on_the_number_of_worker_threads():
    from vorq import _core
    from vorq.datasets.utils import _row_text_columns

    rng = np.random.default_rng(11)
    n = 2_003
    df = pd.DataFrame(
        {
            "f": rng.standard_normal(n) * 10.0 ** rng.integers(-20, 20, n),
            "i": rng.integers(-(2**40), 2**40, n),
            "b": rng.random(n) < 0.3,
            "s": rng.choice(["Zürich", "", "a|b"], n),
        }
    )
    columns, integers_as_floats = _row_text_columns(df)
    sums = {threads: _core.hash_rows_sum(columns, n, threads, integers_as_floats) for threads in (1, 2, 3, 7, 8, 64)}
    assert len(set(sums.values())) == 1
    high, low = sums[1]
    assert (high << 64) | low == _hash_pandas_df_reference(df)


# One short column of every type the builders accept, missing values included where the type has them.
COLUMN_TYPES = {
    "int8": np.array([1, -2, 3], dtype=np.int8),
    "int16": np.array([1, -2, 3], dtype=np.int16),
    "int32": np.array([1, -2, 3], dtype=np.int32),
    "int64": np.array([1, -2, 2**62], dtype=np.int64),
    "uint8": np.array([1, 2, 255], dtype=np.uint8),
    "uint64": np.array([1, 2, 2**64 - 1], dtype=np.uint64),
    "float32": np.array([0.1, np.nan, -0.0], dtype=np.float32),
    "float64": np.array([0.0, np.nan, 1e-5]),
    "bool": np.array([True, False, True]),
    "object text": np.array(["a", None, np.nan], dtype=object),
    "Int64": pd.array([1, None, 3], dtype="Int64"),
    "boolean": pd.array([True, None, False], dtype="boolean"),
    "string": pd.array(["x", None, "z"], dtype="string"),
    "Float64": pd.array([0.5, None, 2.0], dtype="Float64"),
    "category": pd.Categorical(["p", "q", "p"]),
    "datetime": pd.to_datetime(["2024-01-31", None, "2024-02-01 10:00"], format="ISO8601"),
}


@pytest.mark.parametrize("first, second", list(itertools.product(COLUMN_TYPES, repeat=2)))
def test_kernel_matches_reference_for_every_pair_of_column_types(first, second):
    both(pd.DataFrame({"a": COLUMN_TYPES[first], "b": COLUMN_TYPES[second]}))


def test_nullable_integers_beside_floats_are_written_as_the_floats_their_rows_hold():
    df = pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "f": [0.0, 1.5]})
    expected = sum(int(hashlib.md5(text.encode()).hexdigest(), 16) for text in ("1.0|0.0", "<NA>|1.5"))
    assert both(df) == expected % 2**128


@pytest.mark.parametrize("name", sorted(FRAMES))
def test_runs_of_rows_sum_as_each_run_hashed_alone(name):
    df = pd.concat([FRAMES[name]] * 3, ignore_index=True)
    n = len(df.index)
    for part_rows in ([n], [0, n, 0], [1, n - 1], [n // 2, 0, n - n // 2]):
        assert hash_pandas_df_parts(df, part_rows) == _hash_pandas_df_parts_reference(df, part_rows)


def test_runs_of_rows_on_worker_threads_and_runs_that_miss_rows():
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"f": rng.standard_normal(50_000), "i": rng.integers(-9, 9, 50_000)})
    part_rows = [30_001, 0, 19_999]
    assert hash_pandas_df_parts(df, part_rows) == _hash_pandas_df_parts_reference(df, part_rows)
    assert sum(hash_pandas_df_parts(df, part_rows)) % 2**128 == hash_pandas_df(df)
    with pytest.raises(ValueError):
        hash_pandas_df_parts(df, [10, 10])


def _objects(*values):
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


# Text columns whose rows are written from the codes of their distinct values; every missing kind an
# object column holds is written as its own str(). Tiled to many rows, the same objects repeat, which
# is how a column read from CSV holds them, and the codes are found by identity first.
TEXT_COLUMNS = {
    "every missing kind": _objects("a", np.nan, None, pd.NA, pd.NaT, "b", float("nan"), "a"),
    "missing only": _objects(None, np.nan, pd.NA),
    "distinct equal objects": _objects(*("".join(["x", str(i % 3)]) for i in range(9))),
    "text subclass": _objects("a", np.str_("a"), np.str_("Zürich")),
    "string dtype": pd.array(["x", None, "Zürich", "x"], dtype="string"),
    "categorical of texts": pd.Categorical(["p", None, "q", "p"]),
}


@pytest.mark.parametrize("repeats", [1, 3_000])
@pytest.mark.parametrize("name", sorted(TEXT_COLUMNS))
@pytest.mark.parametrize("beside", ["alone", "int", "float", "float32 category", "same kind"])
def test_text_columns_written_from_their_codes_match_the_reference(name, beside, repeats):
    values = TEXT_COLUMNS[name]
    text = pd.Series(np.tile(np.asarray(values, dtype=object), repeats)).astype(
        values.dtype if isinstance(values, (pd.api.extensions.ExtensionArray, pd.Categorical)) else object
    )
    n = len(text)
    columns = {"t": text}
    if beside == "int":
        columns["i"] = np.arange(n) % 7 - 3
    elif beside == "float":
        columns["f"] = np.where(np.arange(n) % 5 == 0, np.nan, np.arange(n) / 4)
    elif beside == "float32 category":
        # Written as the NumPy scalars of a row of objects, not as the Python floats tolist makes.
        columns["c"] = pd.Categorical(np.tile(np.array([0.1, 2.5], dtype=np.float32), n)[:n])
    elif beside == "same kind":
        columns["u"] = text.iloc[::-1].reset_index(drop=True)
    both(pd.DataFrame(columns))


def test_the_rows_written_out_digest_to_the_kernel_sum():
    from vorq import _core
    from vorq.datasets.utils import _row_text_columns

    df = pd.DataFrame({"f": [0.5, np.nan, -1e-7], "t": _objects("a", None, "Zürich"), "i": [1, 2, 3]})
    columns, integers_as_floats = _row_text_columns(df)
    text, offsets = _core.row_texts(columns, 3, integers_as_floats)
    assert bytes(text[offsets[2]:offsets[3]]).decode() == "-1e-07|Zürich|3"
    assert _core.digest_rows_sum(text, offsets, 2) == _core.hash_rows_sum(columns, 3, 1, integers_as_floats)
    with pytest.raises(ValueError):
        _core.digest_rows_sum(text, np.array([0, 5, 3], dtype=np.int64))
    with pytest.raises(ValueError):
        _core.hash_rows_sum([(np.array([0, 2]), ["a", "b"])], 2)
