"""A first drift scan of big data, end to end: two datasets built the README's way, a snapshot created
on a cold database and the feature drift scan run, each stage timed.

The datasets have 1,000,000 rows and 50 features each (40 continuous, 10 categorical), the comparison
one shifted, and each is built as the README builds one: the bias builder's configurable entry point,
told neither the categorical features nor a protected column. Beside the stages it prints the time
NumPy takes to histogram every column of both frames (15 bins) in the same run, and the snapshot
stage as a multiple of it: the snapshot is mostly the summary histograms of both datasets.

The last line sets the whole run beside another library's default drift preset on the same
1,000,000 x 50 rows. That library is not run here: its figure is the fixed 325 seconds measured for
it once, so the ratio is meaningful for the default size only.

Run against the installed package (or PYTHONPATH=src): python3 benchmarks/bench_end_to_end.py [rows]
"""
import logging
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestClassifier

ROWS = 1_000_000
FEATURES = 50
CATEGORICAL_SHARE = 5  # one feature in five is categorical
TARGET = "target"
# Seconds another library's default drift preset takes on ROWS x FEATURES rows, measured once.
OTHER_PRESET_SECONDS = 325.0


def loan_like_frame(rows: int, shift: float, seed: int) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    columns = {}
    for i in range(FEATURES):
        name = "f%02d" % i
        if i % CATEGORICAL_SHARE == CATEGORICAL_SHARE - 1:
            columns[name] = rng.integers(0, 8 + int(shift * 2), size=rows)
        else:
            columns[name] = rng.normal(shift, 1.0 + shift / 2, size=rows)
    columns[TARGET] = rng.integers(0, 2, size=rows)
    return pd.DataFrame(columns)


def categorical_names():
    return ["f%02d" % i for i in range(FEATURES) if i % CATEGORICAL_SHARE == CATEGORICAL_SHARE - 1]


def numpy_histograms_seconds(frames) -> float:
    started = time.perf_counter()
    for frame in frames:
        for name in frame.columns:
            np.histogram(frame[name].to_numpy(), bins=15)
    return time.perf_counter() - started


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else ROWS
    folder = tempfile.mkdtemp(prefix="vorq-bench-")
    # A cold database of its own, set before vorq is imported (the location is read once at start).
    os.environ["VORQ_DSN"] = "sqlite:///" + os.path.join(folder, "bench.db")
    import vorq

    # The scan logs a few lines per feature and measure; they would drown the results.
    logging.getLogger("vorq").setLevel(logging.WARNING)
    base_frame = loan_like_frame(rows, shift=0.0, seed=1)
    comparison_frame = loan_like_frame(rows, shift=0.3, seed=2)
    numpy_seconds = numpy_histograms_seconds([base_frame, comparison_frame])

    stages = {}
    started = time.perf_counter()
    datasets = [
        vorq.BiasDatasetBuilder.dataset(features=frame, label=TARGET, name=name)
        for frame, name in ((base_frame, "base"), (comparison_frame, "comparison"))
    ]
    guessed = sorted(datasets[0].categorical_features)
    if guessed != categorical_names():
        raise SystemExit("the build guessed other categorical features: %s" % ", ".join(guessed))
    stages["build_datasets"] = time.perf_counter() - started

    started = time.perf_counter()
    project = vorq.projects.open("end to end")
    snapshot = project.snapshots.create(name="big data", dataset=datasets[0], comparison_dataset=datasets[1],
                                        model=vorq.Model(model_architecture=RandomForestClassifier()))
    stages["snapshot"] = time.perf_counter() - started

    started = time.perf_counter()
    _, issues, _ = snapshot.scan_drift_metrics()
    stages["drift_scan"] = time.perf_counter() - started

    print("rows: %d per dataset, features: %d, cores: %d" % (rows, FEATURES, len(os.sched_getaffinity(0))))
    # Other work on a shared machine slows every stage: the figures are comparable at a like load only.
    print("load_average_1_5_15_min: %.2f %.2f %.2f" % os.getloadavg())
    for stage, seconds in stages.items():
        print("%s_seconds: %.2f" % (stage, seconds))
    print("total_seconds: %.2f" % sum(stages.values()))
    print("numpy_histograms_seconds: %.2f" % numpy_seconds)
    print("snapshot_vs_numpy_histograms: %.2f" % (stages["snapshot"] / numpy_seconds))
    print("drifted_features_flagged: %d" % issues["feature"].nunique())
    total = sum(stages.values())
    print("other_preset_seconds: %.0f (a fixed figure measured once for %d rows, not run here)"
          % (OTHER_PRESET_SECONDS, ROWS))
    print("other_preset_vs_total: %.1f" % (OTHER_PRESET_SECONDS / total))


if __name__ == "__main__":
    main()
