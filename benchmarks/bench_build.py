"""Building a dataset from one large frame the README's way, against the floor of what a build has to do.

The frame has 1,000,000 rows and 50 features (40 continuous, 10 categorical) and a target. The build
is the README's call, made as a user makes it: the bias builder's configurable entry point given the
frame, the label and bias parameters naming a protected column, and nothing else (no categorical
features, so their kinds are guessed from the data; the default split; the creation announced and
stored in a database of its own). A user builds once in a fresh process, so the first build is the
one timed; a second build of the same frame is printed beside it. The floor, measured in the same
run on the same frame (each figure the best of two runs): one defensive copy of the frame, one
shuffled split of it into the training and validation rows, one stacking of the two parts, and MD5
over the frame's bytes spread over the cores. Prints the seconds of each and `build_vs_floor`.

Run against the installed package: python3 benchmarks/bench_build.py [rows] [features]
(default 1,000,000 rows and 50 features; 100000 1000 is the wide table)
"""
import hashlib
import logging
import os
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

CATEGORICAL_SHARE = 5  # one feature in five is categorical
SPLITS = (0.8, 0.2, 0.0)  # the default split of the entry point, which the floor cuts alike
PROTECTED = "f04"  # a categorical feature of 0 to 7, its value 1 privileged


def make_frame(rows: int, features: int = 50) -> pd.DataFrame:
    rng = np.random.default_rng(1)
    columns = {}
    for i in range(features):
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
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    features = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    # A database of its own, set before vorq is imported (the location is read once at start).
    os.environ["VORQ_DSN"] = "sqlite:///" + os.path.join(tempfile.mkdtemp(prefix="vorq-bench-"), "bench.db")
    import vorq

    logging.getLogger("vorq").setLevel(logging.WARNING)
    frame = make_frame(rows, features)
    bias = vorq.BiasDatasetBuilder.bias_params(
        protected=PROTECTED, privileged=1, unprivileged=0, positive_outcome_label=1, negative_outcome_label=0
    )

    def readme_build():
        return vorq.BiasDatasetBuilder.dataset(features=frame, label="target", bias_params=bias)

    build_seconds, dataset = timed(readme_build)
    print("rows=%d features=%d overall checksum %s" % (rows, features, dataset.overall_checksum))
    guessed = len(dataset.categorical_features)
    del dataset  # one built dataset in memory at a time
    second_seconds, _ = timed(readme_build)
    floors = [floor_seconds(frame) for _ in range(2)]
    floor = {step: min(run[step] for run in floors) for step in floors[0]}
    # Other work on a shared machine slows every figure: they are comparable at a like load only.
    print("load_average_1_5_15_min: %.2f %.2f %.2f" % os.getloadavg())
    print("build_seconds: %.3f (%d categorical features guessed)" % (build_seconds, guessed))
    print("second_build_seconds: %.3f" % second_seconds)
    for step, value in floor.items():
        print("floor %s: %.3f s" % (step, value))
    total = sum(floor.values())
    print("floor_seconds: %.3f" % total)
    print("build_vs_floor: %.2f" % (build_seconds / total))


if __name__ == "__main__":
    main()
