"""The rows of a frame gathered column by column on worker threads equal pandas' own gather."""
import numpy as np
import pandas as pd
import pytest

from vorq.datasets.builders import _rows_taken
from vorq.datasets.builders._rows_taken import _rows_taken_reference, rows_taken

N = 200


def mixed(n=N):
    rng = np.random.default_rng(3)
    return pd.DataFrame(
        {
            "x": np.where(rng.random(n) < 0.1, np.nan, rng.normal(size=n)),
            "small": rng.integers(-100, 100, n).astype(np.int8),
            "u": rng.integers(0, 2**63, n, dtype=np.uint64),
            "flag": rng.random(n) < 0.5,
            "when": pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 10**6, n), unit="s"),
            "gap": pd.to_timedelta(rng.integers(0, 10**6, n), unit="ms"),
            "z": rng.normal(size=n) + 1j * rng.normal(size=n),
            "f32": rng.normal(size=n).astype(np.float32),
        },
        index=rng.permutation(n) * 3,
    )


def with_object(n=N):
    frame = mixed(n)
    frame["text"] = ["t%d" % i for i in range(n)]
    return frame


def with_duplicate_labels(n=N):
    frame = mixed(n).iloc[:, :3]
    frame.columns = ["a", "a", "b"]
    return frame


def with_column_levels(n=N):
    frame = mixed(n).iloc[:, :4]
    frame.columns = pd.MultiIndex.from_tuples([("p", 1), ("p", 2), ("q", 1), ("q", 2)], names=["group", "number"])
    return frame


def wide(n=N):
    return pd.DataFrame(np.arange(n * 80, dtype=np.float64).reshape(n, 80))


def with_attributes(n=N):
    frame = mixed(n)
    frame.attrs["source"] = "loans"
    return frame


FRAMES = [mixed, with_object, with_duplicate_labels, with_column_levels, wide, with_attributes]


@pytest.fixture
def threaded_from_few_rows(monkeypatch):
    monkeypatch.setattr(_rows_taken, "_PARALLEL_MIN_ROWS", 1)


@pytest.mark.parametrize("make", FRAMES, ids=lambda make: make.__name__)
@pytest.mark.parametrize("order", ["shuffled", "repeated", "none"])
def test_gather_equals_pandas_gather(threaded_from_few_rows, make, order):
    frame = make()
    rng = np.random.default_rng(5)
    positions = {
        "shuffled": rng.permutation(N),
        "repeated": rng.integers(0, N, N // 2),
        "none": np.array([], dtype=np.int64),
    }[order]
    taken, expected = rows_taken(frame, positions), _rows_taken_reference(frame, positions)
    pd.testing.assert_frame_equal(taken, expected, check_exact=True, check_index_type=True, check_column_type=True)
    assert taken.attrs == expected.attrs


def test_the_gather_is_a_copy(threaded_from_few_rows):
    frame = mixed()
    original = frame.copy()
    taken = rows_taken(frame, np.arange(N))
    taken.iloc[:, 0] = 0.0
    pd.testing.assert_frame_equal(frame, original)


def test_a_series_is_gathered_by_pandas(threaded_from_few_rows):
    series = mixed()["x"]
    positions = np.arange(N)[::-1]
    pd.testing.assert_series_equal(rows_taken(series, positions), series.iloc[positions], check_exact=True)
