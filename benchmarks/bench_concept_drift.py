"""The concept-drift root-cause scan: every candidate split of a feature counted in one pass of the
C++ core (`side_class_counts`) against the hook-by-hook scoring of the same tree.

The scan runs on 500,000 base + 500,000 comparison rows x 20 features (14 continuous, 6
categorical) with one score feature whose dependence on the target flips in one segment. The hook
path counts every side of every candidate in Python, so it runs on a slice of the rows and its time
is scaled up by the row ratio (its cost per candidate is linear in the rows).

Then the default root-cause scan (every feature as the score feature, every built-in measure, the
upper threshold side and the interval of the snapshot scan) on 2,000 + 2,000 rows of the same 20
features, one scan per measure: the earth mover's distance trees against the KL divergence trees on
the same data (goal: at most 1.5 times as long), and the whole default scan. Last, the default scan
with the KL divergence on 32,000 + 32,000 rows, in milliseconds per segment found (goal: at most 1).

Prints `name: value` lines; run against the installed package:

    python3 benchmarks/bench_concept_drift.py [rows] [slice rows]
"""
from __future__ import annotations

import logging
import sys
import time
import warnings
from typing import Tuple

import numpy as np
import pandas as pd

from vorq.algorithms import concept_drift_decision_tree
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.drift_measures import CONCEPT_DRIFT_MEASURES, earth_mover_distance, jensen_shannon_distance, kl_divergence
from vorq.pipelines import identify_rca_concept_drift_pipeline as rca
from vorq.pipelines.identify_rca_concept_drift_pipeline import IdentifyConceptDriftIssuesRCA

CONTINUOUS = 14
CATEGORICAL = 6
SCORE_FEATURE = "plan"
MAX_DEPTH = 4
DEFAULT_SCAN_ROWS = 2_000
EMD_OVER_KL_GOAL = 1.5
PER_SEGMENT_ROWS = 32_000
MS_PER_SEGMENT_GOAL = 1.0


class HookTree(concept_drift_decision_tree.VorqConceptDriftDecisionTree):
    """The tree scored hook by hook (an overridden hook turns the sweep off)."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def frames(rows: int, seed: int = 11) -> Tuple[pd.DataFrame, pd.DataFrame]:
    rng = np.random.default_rng(seed)

    def frame(flip: bool) -> pd.DataFrame:
        columns = {f"x{i}": rng.normal(0.0, 1.0 + i, rows).round(2) for i in range(CONTINUOUS)}
        for i in range(CATEGORICAL - 1):
            columns[f"c{i}"] = rng.integers(0, 3 + 2 * i, rows)
        columns[SCORE_FEATURE] = rng.integers(0, 2, rows)
        p = np.where(columns[SCORE_FEATURE] == 1, 0.8, 0.25)
        if flip:
            p = np.where((columns["x0"] > 0.5) & (columns["c1"] == 2), 1 - p, p)
        columns["target"] = (rng.random(rows) < p).astype(np.int64)
        return pd.DataFrame(columns)

    return frame(False), frame(True)


def dataset(frame: pd.DataFrame):
    categorical = [name for name in frame.columns if name.startswith("c")] + [SCORE_FEATURE]
    return SimpleDatasetBuilder.from_dataframe(
        x=frame, target_feature="target", cat_features=categorical, train_valid_test_splits=(0.5, 0.5, 0.0)
    ).set_categorical_target().build()


def scan_seconds(rows: int, tree_class: type) -> Tuple[float, int]:
    """Seconds of the root-cause scan of the score feature with two measures, and the nodes grown."""
    base, comparison = (dataset(frame) for frame in frames(rows))
    pipeline = IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[kl_divergence, jensen_shannon_distance],
        features=[SCORE_FEATURE], threshold_lower=0.0, threshold_upper=0.3, ignore_upper_threshold=False,
        max_depth=MAX_DEPTH,
    )
    original = rca.VorqConceptDriftDecisionTree
    rca.VorqConceptDriftDecisionTree = tree_class
    try:
        start = time.perf_counter()
        pipeline.run()
        seconds = time.perf_counter() - start
    finally:
        rca.VorqConceptDriftDecisionTree = original
    return seconds, len(pipeline.get_segments())


def default_scan_seconds(rows: int, measures: list) -> Tuple[float, int]:
    """Seconds of the root-cause scan of every feature with `measures` and the snapshot scan's defaults
    (the interval 0 to 0.2, the upper side tested, the default minimum segment size), and its segments."""
    base, comparison = (dataset(frame) for frame in frames(rows))
    pipeline = IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=measures, threshold_lower=0.0,
        threshold_upper=0.2, ignore_lower_threshold=True, ignore_upper_threshold=False,
    )
    start = time.perf_counter()
    pipeline.run()
    return time.perf_counter() - start, len(pipeline.get_segments())


def main() -> None:
    logging.disable(logging.INFO)
    # Identical class distributions can round to a tiny negative Jensen-Shannon sum (a NaN distance,
    # which the scan passes over); the benchmark prints figures, not those warnings.
    warnings.simplefilter("ignore", RuntimeWarning)
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 500_000
    slice_rows = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    kernel, kernel_segments = scan_seconds(rows, concept_drift_decision_tree.VorqConceptDriftDecisionTree)
    slice_kernel, _ = scan_seconds(slice_rows, concept_drift_decision_tree.VorqConceptDriftDecisionTree)
    hook, hook_segments = scan_seconds(slice_rows, HookTree)
    scale = rows / slice_rows
    print(f"rows: {rows} + {rows}, features: {CONTINUOUS + CATEGORICAL}, trees: 4 (2 measures x 2 sides)")
    print(f"kernel_scan_seconds: {kernel:.2f} ({kernel_segments} segments)")
    print(f"kernel_scan_seconds_on_slice: {slice_kernel:.3f} ({slice_rows} + {slice_rows} rows)")
    print(f"hook_scan_seconds_on_slice: {hook:.2f} ({hook_segments} segments)")
    print(f"hook_scan_seconds_scaled: {hook * scale:.1f} (slice time x {scale:g}, the hook cost being linear in rows)")
    print(f"ratio_same_slice: {hook / slice_kernel:.1f}")
    print(f"ratio_full_size: {hook * scale / kernel:.1f}")
    emd, emd_segments = default_scan_seconds(DEFAULT_SCAN_ROWS, [earth_mover_distance])
    kl, kl_segments = default_scan_seconds(DEFAULT_SCAN_ROWS, [kl_divergence])
    every, every_segments = default_scan_seconds(DEFAULT_SCAN_ROWS, list(CONCEPT_DRIFT_MEASURES))
    print(f"default_scan_rows: {DEFAULT_SCAN_ROWS} + {DEFAULT_SCAN_ROWS}, features: {CONTINUOUS + CATEGORICAL}")
    print(f"default_scan_earth_mover_distance_seconds: {emd:.2f} ({emd_segments} segments)")
    print(f"default_scan_kl_divergence_seconds: {kl:.2f} ({kl_segments} segments)")
    print(f"default_scan_all_measures_seconds: {every:.2f} ({every_segments} segments)")
    print(f"earth_mover_distance_over_kl_divergence: {emd / kl:.2f} (goal at most {EMD_OVER_KL_GOAL})")
    large, large_segments = default_scan_seconds(PER_SEGMENT_ROWS, [kl_divergence])
    print(f"default_scan_kl_divergence_seconds_{PER_SEGMENT_ROWS}_plus_{PER_SEGMENT_ROWS}: {large:.2f} "
          f"({large_segments} segments)")
    print(f"default_scan_kl_divergence_ms_per_segment_{PER_SEGMENT_ROWS}_plus_{PER_SEGMENT_ROWS}: "
          f"{large / large_segments * 1e3:.2f} (goal at most {MS_PER_SEGMENT_GOAL:g})")


if __name__ == "__main__":
    main()
