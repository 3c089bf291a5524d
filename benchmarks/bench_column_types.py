"""The tree scans on a table as Parquet or a downcast leaves it (int8, uint8, int16, int32 and float32
columns and truth values beside a text column and an integer code) against the same table with
every numeric column cast to float64, the columns' kinds given alike.

A column's storage type is not its kind, so both tables take the same compiled path: each family's
ratio (the table as it is over its float64 cast) is to stay at most 1.2. Printed, for every family
(accuracy and bias metric root cause, feature and target drift, concept drift, bias sources, the
exploratory trees), the seconds of both (each the best of three runs) and their ratio; then the default concept-drift root-cause
scan as the README runs a scan (no kinds given, the tree kinds judged from the data) on the table
as it is, in seconds (goal: under 10 at 3,000 + 1,800 rows).

Prints `name: value` lines; run against the installed package or with PYTHONPATH=src:

    python3 benchmarks/bench_column_types.py [base rows] [comparison rows] [default scan base rows]
"""
from __future__ import annotations

import logging
import os
import sys
import tempfile
import time
import warnings
from typing import Any, Callable, Dict, List, Tuple

os.environ.setdefault("VORQ_DSN", "sqlite:///" + os.path.join(tempfile.mkdtemp(prefix="bench-types-"), "bench.db"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.compose import ColumnTransformer  # noqa: E402
from sklearn.ensemble import RandomForestClassifier  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import OneHotEncoder  # noqa: E402

import vorq  # noqa: E402
from _timing import best_time  # noqa: E402
from vorq.pipelines import BiasEDAPipeline  # noqa: E402

ROWS, COMPARISON_ROWS = 5_000, 3_000
DEFAULT_SCAN_ROWS, DEFAULT_SCAN_COMPARISON_ROWS = 3_000, 1_800
# Each time is the best of this many runs: the machine's other work makes single runs noisy.
REPEATS = 3
RATIO_GOAL = 1.2
DEFAULT_SCAN_GOAL_SECONDS = 10.0
TEXT = ["city", "gender"]
CATEGORICAL = ["city", "code", "flag"]
NUMERIC = ["a8", "u8", "i16", "i32", "f32", "code", "flag"]
BIAS = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="m", unprivileged="f",
                                           positive_outcome_label=1, negative_outcome_label=0)


def table(rows: int, seed: int, shift: float) -> pd.DataFrame:
    """Narrow numbers beside texts; the label depends on the code and on `f32`, and with `shift` the
    dependence turns over where `f32` is large."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "a8": rng.integers(-100, 100, rows).astype(np.int8),
        "u8": rng.integers(0, 250, rows).astype(np.uint8),
        "i16": rng.integers(-30_000, 30_000, rows).astype(np.int16),
        "i32": rng.integers(-10**9, 10**9, rows).astype(np.int32),
        "f32": rng.normal(shift, 1.0, rows).astype(np.float32),
        "city": rng.choice(["Paris", "Rome", "Oslo", "Lima"], rows),
        "code": rng.integers(0, 5, rows).astype(np.int8),
        "flag": rng.random(rows) < 0.4,
        "gender": rng.choice(["m", "f"], rows),
    })
    chance = np.where(frame["code"] >= 2, 0.7, 0.3) + np.where(frame["gender"] == "m", 0.1, -0.1)
    if shift:
        chance = np.where(frame["f32"] > 0.5, 1.0 - chance, chance)
    frame["label"] = (rng.random(rows) < chance).astype(np.int8)
    return frame


def as_float64(frame: pd.DataFrame) -> pd.DataFrame:
    return frame.astype({name: np.float64 for name in NUMERIC})


def model(features: List[str]) -> Any:
    encoding = ColumnTransformer([("text", OneHotEncoder(handle_unknown="ignore"),
                                   [features.index(name) for name in TEXT if name in features])],
                                 remainder="passthrough")
    return vorq.Model(model_architecture=make_pipeline(encoding, RandomForestClassifier(n_estimators=20,
                                                                                        random_state=0)))


def snapshot(base: pd.DataFrame, comparison: pd.DataFrame, cat_col: Any, with_model: bool) -> Any:
    if with_model:
        dataset = vorq.BiasDatasetBuilder.dataset(features=base, label="label", cat_col=cat_col, bias_params=BIAS,
                                                  register_creation=False)
        fitted = model(list(dataset.feature_names))
        shot = vorq.projects.open("column types").snapshots.create(name="bench", dataset=dataset, model=fitted,
                                                                   bias_params=BIAS)
        shot.scan_accuracy_metrics(thresholds={"accuracy": (0.9, 1.0)})  # fits the model
        return shot
    datasets = [vorq.SimpleDatasetBuilder.dataset(features=frame.drop(columns=["gender"]), label="label",
                                                  cat_col=cat_col, register_creation=False)
                for frame in (base, comparison)]
    return vorq.projects.open("column types").snapshots.create(name="bench", dataset=datasets[0],
                                                               comparison_dataset=datasets[1], model=None)


# Each family: (needs a fitted model, the scan on a snapshot).
SCANS: Dict[str, Tuple[bool, Callable[[Any], Any]]] = {
    "accuracy_metric_rca": (True, lambda shot: shot.scan_accuracy_metrics_rca(
        thresholds={"accuracy": (0.6, 1.0)}, metric_filter=["accuracy"])),
    "bias_metric_rca": (True, lambda shot: shot.scan_bias_metrics_rca(metric_filter=["demographic_parity"])),
    "feature_drift_rca": (False, lambda shot: shot.scan_drift_metrics_rca()),
    "target_drift_rca": (False, lambda shot: shot.scan_target_drift_metrics_rca()),
    "concept_drift_rca": (False, lambda shot: shot.scan_concept_drift_metrics_rca()),
    "bias_sources": (True, lambda shot: shot.scan_bias_sources(auto=True)),
}


def scan_seconds(name: str, frames: Tuple[pd.DataFrame, pd.DataFrame], cat_col: Any) -> Tuple[float, int]:
    """The best time of the family's scan on one snapshot of the frames, and the segments it finds."""
    with_model, scan = SCANS[name]
    shot = snapshot(*frames, cat_col=cat_col, with_model=with_model)
    found: List[int] = []
    seconds = best_time(lambda: found.append(len(scan(shot)[0])), REPEATS)
    return seconds, found[-1]


def exploratory_seconds(frame: pd.DataFrame) -> Tuple[float, int]:
    dataset = vorq.SimpleDatasetBuilder.dataset(features=frame, label="label", cat_col=CATEGORICAL + ["gender"],
                                                register_creation=False)
    found: List[int] = []

    def run() -> None:
        pipeline = BiasEDAPipeline(dataset=dataset, name="bench", record_to_db=False, min_samples=len(frame) // 20)
        pipeline.run()
        found.append(len(pipeline.get_EDA_summary()))

    return best_time(run, REPEATS), found[-1]


def main() -> None:
    logging.disable(logging.WARNING)
    warnings.simplefilter("ignore")
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else ROWS
    comparison_rows = int(sys.argv[2]) if len(sys.argv) > 2 else COMPARISON_ROWS
    default_rows = int(sys.argv[3]) if len(sys.argv) > 3 else DEFAULT_SCAN_ROWS
    frames = (table(rows, 1, 0.0), table(comparison_rows, 2, 1.0))
    cast = tuple(as_float64(frame) for frame in frames)
    print(f"rows: {rows} + {comparison_rows}")
    for name in SCANS:
        narrow, narrow_segments = scan_seconds(name, frames, CATEGORICAL)
        wide, wide_segments = scan_seconds(name, cast, CATEGORICAL)
        print(f"{name}_seconds: {narrow:.2f} as it is ({narrow_segments} segments), {wide:.2f} cast to float64 "
              f"({wide_segments} segments)")
        print(f"{name}_ratio: {narrow / wide:.2f} (goal at most {RATIO_GOAL})")
    narrow, narrow_segments = exploratory_seconds(frames[0])
    wide, wide_segments = exploratory_seconds(cast[0])
    print(f"exploratory_seconds: {narrow:.2f} as it is ({narrow_segments} segments), {wide:.2f} cast to float64 "
          f"({wide_segments} segments)")
    print(f"exploratory_ratio: {narrow / wide:.2f} (goal at most {RATIO_GOAL})")
    comparison_default = default_rows * DEFAULT_SCAN_COMPARISON_ROWS // DEFAULT_SCAN_ROWS
    shot = snapshot(table(default_rows, 1, 0.0), table(comparison_default, 2, 1.0), cat_col=None, with_model=False)
    start = time.perf_counter()
    segments = shot.scan_concept_drift_metrics_rca()[0]
    seconds = time.perf_counter() - start
    print(f"default_concept_drift_rca_seconds_{default_rows}_plus_{comparison_default}: {seconds:.2f} "
          f"({len(segments)} segments; goal under {DEFAULT_SCAN_GOAL_SECONDS:g})")


if __name__ == "__main__":
    main()
