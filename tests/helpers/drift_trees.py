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
