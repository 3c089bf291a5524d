"""Building a dataset from one large frame, against the floor of what a build has to do.

The frame has 1,000,000 rows and 50 features (40 continuous, 10 categorical) and a target. Two builds
are timed, each split (0.8, 0.2, 0.0) as by default: the simple builder's configurable entry point
told the categorical features, and the README's call, the bias builder's entry point without them
(the kinds are guessed from the data and a protected column invented). The floor, measured in the
same run on the same frame (each figure the best of two runs): one defensive copy of the frame, one shuffled split of it into the
training and validation rows, one stacking of the two parts, and MD5 over the frame's bytes spread
over the cores. Prints the seconds of each, `build_vs_floor` and `readme_build_vs_floor`.

Run against the installed package: python3 benchmarks/bench_build.py [rows]   (default 1,000,000 rows)
"""
import hashlib
import logging
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder

FEATURES = 50
CATEGORICAL_SHARE = 5  # one feature in five is categorical
SPLITS = (0.8, 0.2, 0.0)


def make_frame(rows: int) -> pd.DataFrame:
    rng = np.random.default_rng(1)
    columns = {}
    for i in range(FEATURES):
        name = "f%02d" % i
        if i % CATEGORICAL_SHARE == CATEGORICAL_SHARE - 1:
            columns[name] = rng.integers(0, 8, size=rows)
        else:
            columns[name] = rng.normal(0.0, 1.0, size=rows)
    columns["target"] = rng.integers(0, 2, size=rows)
    return pd.DataFrame(columns)


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def best_timed(function, repeats: int = 2):
    """(shortest seconds of `repeats` runs, the last run's result): the machine is shared, and a first
    run also pays for memory the process has not touched yet."""
    best = float("inf")
    result = None
    for _ in range(repeats):
        result = None  # the previous run's result is freed before the next run
        seconds, result = timed(function)
        best = min(best, seconds)
    return best, result


def floor_seconds(frame: pd.DataFrame):
    """(seconds by step) of the least work of a build: copy, shuffled split, stacking, MD5 on the cores."""
    seconds = {}
    seconds["copy"], copied = timed(frame.copy)
    order = np.random.default_rng(2).permutation(len(frame.index))
    n_training = int(round(len(order) * SPLITS[0]))
    seconds["shuffled split"], parts = timed(
        lambda: (copied.take(order[:n_training]), copied.take(order[n_training:]))
    )
    seconds["stacking"], _ = timed(lambda: pd.concat(parts, ignore_index=True))
    columns = [copied.iloc[:, position].to_numpy() for position in range(copied.shape[1])]

    def md5_all():
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            return list(pool.map(lambda values: hashlib.md5(values.data).digest(), columns))

    seconds["md5 on the cores"], _ = timed(md5_all)
    return seconds


def main() -> None:
    logging.getLogger("vorq").setLevel(logging.WARNING)
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    frame = make_frame(rows)
    categorical = [name for i, name in enumerate(frame.columns[:FEATURES]) if i % CATEGORICAL_SHARE == CATEGORICAL_SHARE - 1]
    build_seconds, dataset = best_timed(lambda: SimpleDatasetBuilder.dataset(
        frame, label="target", cat_col=categorical, train_valid_test_splits=SPLITS, register_creation=False
    ))
    print("rows=%d features=%d overall checksum %s" % (rows, FEATURES, dataset.overall_checksum))
    del dataset  # one built dataset in memory at a time
    readme_seconds, readme_dataset = best_timed(lambda: BiasDatasetBuilder.dataset(
        features=frame, label="target", train_valid_test_splits=SPLITS, register_creation=False
    ))
    guessed = sorted(readme_dataset.categorical_features)
    del readme_dataset
    floors = [floor_seconds(frame) for _ in range(2)]
    floor = {step: min(run[step] for run in floors) for step in floors[0]}
    print("build_seconds: %.3f" % build_seconds)
    print("readme_build_seconds: %.3f (categorical guessed: %s)" % (readme_seconds, ", ".join(guessed)))
    for step, value in floor.items():
        print("floor %s: %.3f s" % (step, value))
    total = sum(floor.values())
    print("floor_seconds: %.3f" % total)
    print("build_vs_floor: %.2f" % (build_seconds / total))
    print("readme_build_vs_floor: %.2f" % (readme_seconds / total))


if __name__ == "__main__":
    main()
