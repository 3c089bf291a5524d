"""Drift trees and tables shared by the drift tree tests: the tree searched hook by hook, and base and
comparison tables whose score column drifts in one segment."""
from __future__ import annotations

import numpy as np
import pandas as pd

from vorq.algorithms import VorqDriftDecisionTreePandas as DriftTree


class HookTree(DriftTree):
    def sweep_scorer(self):
        return None


def drift_frames(base_rows, comparison_rows, seed, shift=1.0):
    """Base and comparison rows of the same columns; the score column `s` drifts where `a > 0.6 and
    b == 1`; the split columns hold ties, NaN (in the comparison rows too) and text."""
    rng = np.random.default_rng(seed)

    def frame(rows, drift):
        f = pd.DataFrame({
            "a": np.round(rng.random(rows), 2),
            "b": rng.integers(0, 4, rows),
            "city": rng.choice(["Paris", "Rome", "Oslo"], rows),
            "gaps": np.where(rng.random(rows) < 0.08, np.nan, rng.normal(size=rows)),
            "s": rng.normal(size=rows),
        })
        f.loc[(f["a"] > 0.6) & (f["b"] == 1), "s"] += drift
        f.loc[rng.random(rows) < 0.03, "s"] = np.nan
        return f

    return frame(base_rows, 0.0), frame(comparison_rows, shift)


def edges_of(x, y, bins=12):
    values = pd.concat([x["s"], y["s"]])
    return np.linspace(values.min(), values.max(), bins)


def settings(x, y, **more):
    return dict(x=x, y=y, score_feature="s", categorical=["b", "city"], continuous=["a", "gaps", "s"],
                breakpoints=edges_of(x, y), is_categorical=False, **more)


INT64 = np.iinfo(np.int64)
# Split columns of int64 values that float64 cannot tell apart (2**60 and 2**60 + 1 are the same
# double): `make(rng, rows)` for each.
WIDE_IDS = {
    "ids near 2**60": lambda rng, rows: rng.choice(
        np.array([0, 2**60 - 1, 2**60, 2**60 + 1, 2**60 + 3, 2**60 + 600], dtype=np.int64), rows),
    "2**60 and 2**60 + 1": lambda rng, rows: rng.choice(np.array([2**60, 2**60 + 1], dtype=np.int64), rows),
    "negative": lambda rng, rows: rng.choice(
        np.array([-(2**62) + 5, -(2**60) - 1, -(2**60), 7, INT64.min], dtype=np.int64), rows),
    "hashes": lambda rng, rows: rng.integers(INT64.min, INT64.max, rows, dtype=np.int64, endpoint=True),
}

# Integer score columns: the wide ones and a narrow one, whose values a table of mixed kinds holds as
# generic integers.
INTEGER_SCORES = {
    **WIDE_IDS,
    "narrow integers beside texts": lambda rng, rows: rng.integers(-100, 101, rows).astype(np.int8),
}


def wide_id_frames(make_ids, base_rows, comparison_rows, seed, mixed=False, float_comparison=False):
    """Base and comparison rows of a wide int64 split column `id` (from `make_ids`), a float column `a`
    and a categorical one `b`; with `mixed` also texts (a table of mixed kinds), with `float_comparison`
    the comparison ids as float64 beside a missing one. The score column `s` drifts on the comparison
    rows of odd ids, whose neighbours only an exact comparison tells apart."""
    rng = np.random.default_rng(seed)

    def frame(rows, drift):
        ids = make_ids(rng, rows)
        f = pd.DataFrame({"id": ids, "a": np.round(rng.random(rows), 2), "b": rng.integers(0, 3, rows),
                          "s": rng.normal(size=rows) + np.where(ids % 2 == 1, drift, 0.0)})
        if mixed:
            f["city"] = rng.choice(["Paris", "Rome"], rows)
        return f

    x, y = frame(base_rows, 0.0), frame(comparison_rows, 1.5)
    if float_comparison:
        y["id"] = y["id"].astype(np.float64).where(y.index != 0)
    return x, y


def wide_id_settings(x, y, **more):
    categorical = ["b", "city"] if "city" in x else ["b"]
    return dict(x=x, y=y, score_feature="s", categorical=categorical, continuous=["id", "a", "s"],
                breakpoints=edges_of(x, y), is_categorical=False, **more)
