"""The bias-source identification: the cell counts of the protected statistics' sample and skew tests,
one kernel pass per segment against the NumPy reference, on 200 segments of 1,000,000 rows (alone, and
inside the whole protected statistics step); and the whole bias-source scan of a snapshot on 100,000
rows, in both forms (k-means clusters, issue trees), timed stage by stage.

Prints `name: value` lines. Run against the installed package or the checkout:

    PYTHONPATH=src python3 benchmarks/bench_bias_sources.py [--rows N] [--segments K] [--scan-rows M]
"""
from __future__ import annotations

import argparse
import os
import tempfile
import time
import warnings
from collections import defaultdict
from typing import Any, Callable, Dict, List
from unittest import mock

import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

# The scan stores its records: in a database of its own, never the user's.
os.environ.setdefault("VORQ_DSN", "sqlite:///" + os.path.join(tempfile.mkdtemp(prefix="vorq-bench-"), "bench.db"))

from _timing import best_time  # noqa: E402
import vorq  # noqa: E402
from vorq._scans import bias_sources  # noqa: E402
from vorq.biasparams import BiasParams  # noqa: E402
from vorq.datasets.builders import BiasDatasetBuilder  # noqa: E402
from vorq.pipeline import Pipeline  # noqa: E402
from vorq.pipelines import (  # noqa: E402
    CalculateMetricsStep,
    DataPipeline,
    DebiasPipelineKPIsStep,
    FitModelStep,
    FitSegmentStep,
    GetGroupLabelStep,
    ProfilerStep,
    ProtectedStatsStep,
    RankBiasedSegmentsStep,
)
from vorq.pipelines._bias import sample_tests  # noqa: E402
from vorq.pipelines.steps import GetTreeSegmentLabelStep  # noqa: E402
from vorq.store import Store  # noqa: E402
from vorq.pipelines._bias.sample_tests import _sample_cell_counts_reference, cell_masks, sample_cell_counts  # noqa: E402

PARAMS = BiasParams(protected="gender", privileged="male", unprivileged="female", positive_outcome_label=1,
                    negative_outcome_label=0)
TEXT = ["region", "plan", "channel", "product"]


def make_frame(rows: int, seed: int = 3) -> pd.DataFrame:
    """Loan-like rows: eight continuous and four text features, a text protected attribute, and approvals
    that depend on income and, in one region, on the group."""
    rng = np.random.default_rng(seed)
    gender = rng.choice(["female", "male"], rows)
    frame = pd.DataFrame({"income": rng.normal(50.0, 10.0, rows)})
    for i in range(7):
        frame[f"measure_{i}"] = rng.normal(0.0, 1.0, rows) + (gender == "male") * 0.1 * i
    for i, name in enumerate(TEXT):
        frame[name] = rng.choice([f"{name}_{k}" for k in range(3 + 2 * i)], rows)
    gap = np.where(frame["region"] == "region_0", np.where(gender == "male", 1.0, -1.0), 0.0)
    frame["gender"] = gender
    frame["approved"] = ((frame["income"] - 50.0) / 10.0 + gap + rng.normal(0.0, 1.0, rows) > 0).astype(int)
    return frame


def counting_pass(rows: int, segments: int) -> None:
    rng = np.random.default_rng(0)
    target = rng.integers(0, 2, rows)
    protected = rng.choice(np.array(["female", "male"], dtype=object), rows)
    cells = cell_masks(target, protected, PARAMS)
    masks: List[np.ndarray] = [rng.random(rows) < share for share in rng.uniform(0.01, 0.3, segments)]
    kernel = best_time(lambda: sample_cell_counts(cells, masks))
    reference = best_time(lambda: _sample_cell_counts_reference(cells, masks))
    assert (sample_cell_counts(cells, masks) == _sample_cell_counts_reference(cells, masks)).all()
    print(f"sample_cells_kernel_seconds: {kernel:.4f}")
    print(f"sample_cells_reference_seconds: {reference:.4f}")
    print(f"sample_cells_ratio: {reference / kernel:.2f}")


def protected_stats_step(rows: int, segments: int) -> None:
    """The whole step on two features (one continuous, one text) of `rows` rows and `segments` segments,
    with the kernel counting pass and with the reference in its place."""
    frame = make_frame(rows)[["income", "region", "gender", "approved"]]
    dataset = BiasDatasetBuilder.from_dataframe(frame, target_feature="approved", protected_feature="gender",
                                                cat_features=["region"], train_valid_test_splits=(1.0, 0.0, 0.0)
                                                ).build()
    rng = np.random.default_rng(1)
    masks = {label: rng.random(dataset.number_of_training_samples) < share
             for label, share in enumerate(rng.uniform(0.01, 0.3, segments))}
    store = Store()
    store.dataset, store.bias_params = dataset, PARAMS
    store.segment_masks, store.segment_bias_metrics = masks, {label: 0.0 for label in masks}
    store.segment_business_rules = {label: "segment %d" % label for label in masks}

    def run() -> None:
        pipeline = Pipeline(name="bench", steps=[], store=store, record_to_db=False)
        ProtectedStatsStep(group_threshold=1000).execute(pipeline.log, pipeline)

    kernel = best_time(run, 1)
    with mock.patch.object(sample_tests, "sample_cell_counts", _sample_cell_counts_reference):
        reference = best_time(run, 1)
    print(f"protected_stats_step_kernel_seconds: {kernel:.3f}")
    print(f"protected_stats_step_reference_seconds: {reference:.3f}")
    print(f"protected_stats_step_ratio: {reference / kernel:.3f}")


# The steps of the identification and of the debias pipeline that follows it, timed one by one.
STAGES = [GetGroupLabelStep, GetTreeSegmentLabelStep, FitSegmentStep, RankBiasedSegmentsStep, ProfilerStep,
          ProtectedStatsStep, FitModelStep, CalculateMetricsStep, DebiasPipelineKPIsStep]


def timed_stages(timings: Dict[str, float]) -> List[Any]:
    """Patches that add to `timings` the time of the data pipeline, of each step after it (under the
    step's class name) and of storing the scan."""
    inside_data_pipeline = []
    original_run = DataPipeline.run

    def run(self):  # type: ignore[no-untyped-def]
        inside_data_pipeline.append(True)
        start = time.perf_counter()
        try:
            original_run(self)
        finally:
            timings["DataPipeline"] += time.perf_counter() - start
            inside_data_pipeline.pop()

    def timed(step_class: type) -> Callable:
        original = vars(step_class)["execute"]

        def execute(self, log, pipeline, **kwargs):  # type: ignore[no-untyped-def]
            start = time.perf_counter()
            try:
                return original(self, log, pipeline, **kwargs)
            finally:
                if not inside_data_pipeline:
                    timings[step_class.__name__] += time.perf_counter() - start

        return execute

    original_close = bias_sources.close_scan

    def close(*args, **kwargs):  # type: ignore[no-untyped-def]
        start = time.perf_counter()
        original_close(*args, **kwargs)
        timings["storing the scan"] += time.perf_counter() - start

    return ([mock.patch.object(DataPipeline, "run", run), mock.patch.object(bias_sources, "close_scan", close)]
            + [mock.patch.object(step_class, "execute", timed(step_class)) for step_class in STAGES])


def whole_scan(rows: int) -> None:
    frame = make_frame(rows)
    dataset = BiasDatasetBuilder.from_dataframe(frame, target_feature="approved", protected_feature="gender",
                                                cat_features=TEXT, train_valid_test_splits=(0.5, 0.5, 0.0)).build()
    names = list(dataset.feature_names)
    encoding = ColumnTransformer([("text", OneHotEncoder(handle_unknown="ignore"),
                                   [names.index(name) for name in TEXT])], remainder="passthrough")
    project = vorq.projects.open("bench bias sources")
    for auto in (False, True):
        model = vorq.Model(model_architecture=make_pipeline(encoding, LogisticRegression(max_iter=500)))
        snapshot = project.snapshots.create(name="bias sources", dataset=dataset, model=model, bias_params=PARAMS)
        timings: Dict[str, float] = defaultdict(float)
        patches = timed_stages(timings)
        for patch in patches:
            patch.start()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                start = time.perf_counter()
                segments, issues, _ = snapshot.scan_bias_sources(auto=auto)
                total = time.perf_counter() - start
        finally:
            for patch in reversed(patches):
                patch.stop()
        form = "trees" if auto else "clusters"
        # The data pipeline's own steps are inside its time.
        for stage, seconds in timings.items():
            print(f"scan_{form}_{stage}_seconds: {seconds:.3f}")
        print(f"scan_{form}_total_seconds: {total:.3f}")
        print(f"scan_{form}_segments: {len(segments)}")
        print(f"scan_{form}_issues: {len(issues)}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--segments", type=int, default=200)
    parser.add_argument("--scan-rows", type=int, default=100_000)
    arguments = parser.parse_args()
    counting_pass(arguments.rows, arguments.segments)
    protected_stats_step(arguments.rows, arguments.segments)
    whole_scan(arguments.scan_rows)


if __name__ == "__main__":
    main()
