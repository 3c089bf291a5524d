import json

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.utils import Cache, PdEncoder, detect_mixed_types, str_index


def test_cache_drops_the_least_recently_used_entry():
    cache = Cache(2)
    cache["a"], cache["b"] = 1, 2
    assert cache["a"] == 1
    cache["c"] = 3
    assert list(cache) == ["a", "c"]

    cache = Cache(2)
    cache["a"], cache["b"], cache["a"] = 1, 2, 10
    assert list(cache) == ["b", "a"] and cache["a"] == 10
    cache["c"] = 3
    assert list(cache) == ["a", "c"]


def test_cache_membership_refreshes_and_misses_change_nothing():
    cache = Cache(2, [("a", 1), ("b", 2)])
    assert "a" in cache and "z" not in cache
    cache["c"] = 3
    assert list(cache) == ["a", "c"]
    with pytest.raises(KeyError):
        cache["z"]
    assert list(cache) == ["a", "c"]


def test_cache_construction_and_bounds():
    assert list(Cache(2, [("a", 1), ("b", 2), ("a", 3)]).d.items()) == [("b", 2), ("a", 3)]
    assert list(Cache(2, [("a", 1), ("b", 2), ("c", 3)])) == ["b", "c"]
    default = Cache()
    assert default.maxlen == 32
    for key in range(33):
        default[key] = key
    assert len(default) == 32 and 0 not in default
    one = Cache(1)
    one["a"], one["b"] = 1, 2
    assert list(one) == ["b"]
    with pytest.raises(KeyError):
        Cache(0)["a"] = 1
    unbounded = Cache(None)
    for key in range(100):
        unbounded[key] = key
    assert len(unbounded) == 100
    with pytest.raises(AttributeError):
        default.maxlen = 3
    with pytest.raises(ValueError):
        Cache(2, [("a", 1, 2)])


def test_cache_delete_keeps_the_order():
    cache = Cache(3, [("a", 1), ("b", 2), ("c", 3)])
    del cache["b"]
    cache["d"] = 4
    assert list(cache) == ["a", "c", "d"]


@pytest.mark.parametrize(
    "index, use_int_bins, label",
    [
        (pd.Interval(3.4, 4.2), True, "4"),
        (pd.Interval(0, 5), True, "2"),
        (pd.Interval(2, 5), True, "4"),
        (pd.Interval(-1.0, 0.0), True, "0"),
        (pd.Interval(0.125, 1.0), False, "0.12"),
        (pd.Interval(0.375, 1.0), False, "0.38"),
        (pd.Interval(3.0, 4.0), False, "3.0"),
        (pd.Interval(-0.001, 1.0), False, "-0.0"),
        (pd.Interval(3, 7), False, "3"),
        (pd.Interval(np.float64(6.667), np.float64(13.333)), False, "6.67"),
        (pd.Interval(1e16, 2e16), False, "1e+16"),
        ("red", True, "red"),
        (7, False, "7"),
        (np.int64(7), True, "7"),
        (True, True, "True"),
        (0.5, True, "0.5"),
    ],
)
def test_histogram_labels(index, use_int_bins, label):
    assert str_index(index, use_int_bins) == label


def test_str_index_needs_the_bin_flag():
    with pytest.raises(TypeError):
        str_index("red")


def test_mixed_types_are_integers_beside_other_kinds():
    frame = pd.DataFrame(
        {
            "ints": pd.Series([1, 2, 3], dtype=object),
            "ints and texts": pd.Series([1, "a", 3], dtype=object),
            "texts and floats": pd.Series(["a", 1.5, "b"], dtype=object),
            "ints and floats": pd.Series([1, 2.5, 3], dtype=object),
            "ints with missing": pd.Series([1, None, 3], dtype=object),
            "numbers": [1.0, 2.0, 3.0],
        }
    )
    assert detect_mixed_types(frame) == ["ints and texts", "ints and floats"]
    assert detect_mixed_types(pd.DataFrame()) == []
    assert detect_mixed_types(pd.Series([1, "a"], dtype=object, name="s")) == ["s"]
    assert detect_mixed_types(pd.Series([1, "a"], dtype=object)) == [None]
    assert detect_mixed_types(pd.Series([1, 2], name="s")) == []


def test_pd_encoder_writes_time_stamps_as_text():
    document = {
        "midnight": pd.Timestamp("2024-01-31"),
        "fraction": pd.Timestamp("2024-01-31 10:30:00.25"),
        "zoned": pd.Timestamp("2024-01-31 12:00", tz="Europe/Paris"),
        "missing": pd.NaT,
    }
    assert json.loads(json.dumps(document, cls=PdEncoder)) == {
        "midnight": "2024-01-31 00:00:00",
        "fraction": "2024-01-31 10:30:00.250000",
        "zoned": "2024-01-31 12:00:00+01:00",
        "missing": "NaT",
    }
    with pytest.raises(TypeError):
        json.dumps({"s": {1}}, cls=PdEncoder)
