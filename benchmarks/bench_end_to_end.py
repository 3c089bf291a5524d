"""A first drift scan of big data, end to end: two datasets built the README's way, a snapshot created
on a cold database and the feature drift scan run, each stage timed.

The default table: datasets of 1,000,000 rows and 50 features each (40 continuous, 10 categorical), the
comparison one shifted. With `--table census`: the census look-alike of `_text_table` (1,000,000 +
500,000 rows, 8 text columns), read back through `pd.read_csv`. Each dataset is built as the README builds
one: the bias builder's configurable entry point, told neither the categorical features nor a protected
column. Beside the stages it prints the time NumPy takes to histogram every column of both frames (15
bins) in the same run, and the snapshot stage as a multiple of it: the snapshot is mostly the summary
histograms of both datasets.

Beside the stages it prints their floors, measured on the same frames in the same run: a copy of both
frames, one factorization of each text column, and the digest alone over the bytes of every row (the
rows' texts written beforehand), with the row-checksum kernel's rate beside the digest's own over the same
bytes. A second snapshot of the same datasets is answered from the store; the first is the one timed.

The last line sets the whole run beside another library's default drift preset on the same
1,000,000 x 50 rows. That library is not run here: its figure is the fixed 325 seconds measured for
it once, so the ratio is meaningful for the default size only.

Run against the installed package (or PYTHONPATH=src):
    python3 benchmarks/bench_end_to_end.py [rows] [--table floats|census]
"""
import argparse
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


def census_frames(rows: int):
    """The census look-alike's base and comparison samples, read back through the CSV reader."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import _text_table

    comparison_rows = rows * _text_table.LARGE_COMPARISON_ROWS // _text_table.LARGE_ROWS
    return _text_table.samples(rows, comparison_rows), _text_table.LABEL


def seconds(run) -> float:
    started = time.perf_counter()
    run()
    return time.perf_counter() - started


def floors(frames, label: str) -> dict:
    """The floors of the stages on `frames`: a copy, a factorization of each text column, and the digest of
    every row's bytes beside the row-checksum kernel over the same rows (both datasets' features)."""
    from vorq import _core
    from vorq._object_codes import factorize, holds_objects
    from vorq.datasets.utils import _row_text_columns
    from vorq.utils import thread_count

    threads = thread_count()
    result = {"copy_frames": seconds(lambda: [frame.copy() for frame in frames])}
    texts = [frame[name].to_numpy() for frame in frames for name in frame.columns if holds_objects(frame[name].dtype)]
    result["factorize_text_columns"] = seconds(lambda: [factorize(values) for values in texts])
    kernel = digest = 0.0
    n_bytes = n_values = 0
    for frame in frames:
        features = frame.drop(columns=label)
        columns, integers_as_floats = _row_text_columns(features)
        n_rows = len(features.index)
        kernel += seconds(lambda: _core.hash_parts_sums(columns, [n_rows], threads, integers_as_floats))
        text, offsets = _core.row_texts(columns, n_rows, integers_as_floats)
        digest += seconds(lambda: _core.digest_rows_sum(text, offsets, threads))
        n_bytes += len(text)
        n_values += features.size
    result["digest_rows"] = digest
    result["kernel_rows"] = kernel
    result["kernel_values_per_second"] = n_values / kernel
    result["kernel_megabytes_per_second"] = n_bytes / kernel / 1e6
    result["digest_megabytes_per_second"] = n_bytes / digest / 1e6
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", nargs="?", type=int, default=ROWS, help="rows of the base dataset")
    parser.add_argument("--table", choices=["floats", "census"], default="floats")
    options = parser.parse_args()
    rows = options.rows
    folder = tempfile.mkdtemp(prefix="vorq-bench-")
    # A cold database of its own, set before vorq is imported (the location is read once at start).
    os.environ["VORQ_DSN"] = "sqlite:///" + os.path.join(folder, "bench.db")
    import vorq

    # The scan logs a few lines per feature and measure; they would drown the results.
    logging.getLogger("vorq").setLevel(logging.WARNING)
    if options.table == "census":
        (base_frame, comparison_frame), label = census_frames(rows)
    else:
        base_frame, comparison_frame = loan_like_frame(rows, shift=0.0, seed=1), loan_like_frame(rows, shift=0.3, seed=2)
        label = TARGET
    numpy_seconds = numpy_histograms_seconds([frame.select_dtypes("number") for frame in (base_frame, comparison_frame)])
    floor = floors([base_frame, comparison_frame], label)

    stages = {}
    started = time.perf_counter()
    datasets = [
        vorq.BiasDatasetBuilder.dataset(features=frame, label=label, name=name)
        for frame, name in ((base_frame, "base"), (comparison_frame, "comparison"))
    ]
    guessed = sorted(datasets[0].categorical_features)
    if options.table == "floats" and guessed != categorical_names():
        raise SystemExit("the build guessed other categorical features: %s" % ", ".join(guessed))
    stages["build_datasets"] = time.perf_counter() - started

    started = time.perf_counter()
    project = vorq.projects.open("end to end")
    snapshot = project.snapshots.create(name="big data", dataset=datasets[0], comparison_dataset=datasets[1],
                                        model=vorq.Model(model_architecture=RandomForestClassifier()))
    stages["snapshot"] = time.perf_counter() - started
    again = seconds(lambda: project.snapshots.create(name="big data again", dataset=datasets[0],
                                                     comparison_dataset=datasets[1], model=None))

    started = time.perf_counter()
    _, issues, _ = snapshot.scan_drift_metrics()
    stages["drift_scan"] = time.perf_counter() - started

    print("table: %s, rows: %d + %d, features: %d, cores: %d" % (
        options.table, len(base_frame.index), len(comparison_frame.index), base_frame.shape[1] - 1,
        len(os.sched_getaffinity(0))))
    # Other work on a shared machine slows every stage: the figures are comparable at a like load only.
    print("load_average_1_5_15_min: %.2f %.2f %.2f" % os.getloadavg())
    for stage, stage_seconds in stages.items():
        print("%s_seconds: %.2f" % (stage, stage_seconds))
    print("total_seconds: %.2f" % sum(stages.values()))
    print("build_and_snapshot_seconds: %.2f" % (stages["build_datasets"] + stages["snapshot"]))
    for name in ("copy_frames", "factorize_text_columns", "digest_rows", "kernel_rows"):
        print("floor_%s_seconds: %.2f" % (name, floor[name]))
    print("build_vs_floors (copy + factorization + digest): %.2f" % (
        stages["build_datasets"] / (floor["copy_frames"] + floor["factorize_text_columns"] + floor["digest_rows"])))
    print("kernel_values_per_second: %.3g" % floor["kernel_values_per_second"])
    print("kernel_megabytes_per_second: %.0f, digest_megabytes_per_second: %.0f, kernel_vs_digest: %.2f" % (
        floor["kernel_megabytes_per_second"], floor["digest_megabytes_per_second"],
        floor["digest_megabytes_per_second"] / floor["kernel_megabytes_per_second"]))
    print("second_snapshot_from_the_store_seconds: %.2f" % again)
    print("numpy_histograms_seconds: %.2f" % numpy_seconds)
    print("snapshot_vs_numpy_histograms: %.2f" % (stages["snapshot"] / numpy_seconds))
    print("drifted_features_flagged: %d" % issues["feature"].nunique())
    total = sum(stages.values())
    if options.table == "floats":
        print("other_preset_seconds: %.0f (a fixed figure measured once for %d rows, not run here)"
              % (OTHER_PRESET_SECONDS, ROWS))
        print("other_preset_vs_total: %.1f" % (OTHER_PRESET_SECONDS / total))


if __name__ == "__main__":
    main()
