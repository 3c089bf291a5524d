"""Times the comparison of two data frames into data issues and shows that it grows linearly.

Prints `name: value` lines: the time of one comparison of two 1,000,000-row x 50-column frames, with
kinds guessed and given, and the time per cell at other sizes (equal per-cell times mean linear growth).
Run against the installed package: python3 benchmarks/bench_dataissues.py
"""
from __future__ import annotations

from typing import List, Tuple

import numpy as np
import pandas as pd

from _timing import best_time
from vorq.vorq_dataissues import get_data_issues

_TEXTS = np.array(["red", "green", "blue", "pink", "grey", "teal", "plum", "gold"], dtype=object)


def make_frames(n_rows: int, n_columns: int, seed: int = 0) -> Tuple[pd.DataFrame, pd.DataFrame]:
    """A base frame and a comparison frame that differs from it in every way the comparison reports.

    Columns cycle through continuous floats, continuous integers, categorical integers and
    categorical texts; some comparison columns are copies, shifted or have a lost or new category.
    """
    rng = np.random.default_rng(seed)
    base, comparison = {}, {}
    for index in range(n_columns):
        kind = index % 4
        if kind == 0:
            values = rng.normal(size=n_rows)
            other = values if index % 8 == 0 else values * 1.1
        elif kind == 1:
            values = rng.integers(0, 1_000_000, size=n_rows)
            other = values + rng.integers(-1, 2, size=n_rows)
        elif kind == 2:
            values = rng.integers(0, 20, size=n_rows)
            other = np.where(values == 3, 25, values)
        else:
            values = _TEXTS[rng.integers(0, 7, size=n_rows)]
            other = _TEXTS[rng.integers(1, 8, size=n_rows)]
        base["c%02d" % index] = values
        comparison["c%02d" % index] = other
    base["only_base"] = np.zeros(n_rows)
    comparison["only_comparison"] = np.zeros(n_rows)
    return pd.DataFrame(base), pd.DataFrame(comparison)


def given_kinds(frame: pd.DataFrame) -> Tuple[List[str], List[str]]:
    categorical = [label for index, label in enumerate(frame.columns) if index % 4 in (2, 3)]
    continuous = [label for label in frame.columns if label not in categorical]
    return categorical, continuous


def main() -> None:
    base, comparison = make_frames(1_000_000, 50)
    categorical, continuous = given_kinds(base)
    guessed = best_time(lambda: get_data_issues(base, comparison), repeats=2)
    given = best_time(lambda: get_data_issues(base, comparison, categorical, continuous), repeats=2)
    print("get_data_issues 1000000x50 guessed kinds seconds: %.3f" % guessed)
    print("get_data_issues 1000000x50 given kinds seconds: %.3f" % given)
    for n_rows, n_columns in [(250_000, 50), (1_000_000, 25), (1_000_000, 50)]:
        small_base, small_comparison = make_frames(n_rows, n_columns)
        seconds = best_time(lambda: get_data_issues(small_base, small_comparison))
        print("get_data_issues %dx%d ns per cell: %.2f" % (n_rows, n_columns, seconds / (n_rows * n_columns) * 1e9))


if __name__ == "__main__":
    main()
