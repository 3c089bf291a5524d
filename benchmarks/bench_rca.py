"""Root-cause scans on a table of 1,000,000 rows x 50 features (40 continuous, 10 categorical): the
candidate sweeps of the C++ core against the hook-by-hook search.

- The accuracy tree and the psi drift tree (score feature `c0`, bin edges as the drift scans make them):
  the root's expansion by sweeps on the full table against hook by hook on a 50,000-row slice, the hook
  path's time scaled to a million rows by the row ratio; both paths also on the same slice, where they
  must split alike; then the whole tree by sweeps; and whole trees by both paths on the same rows (the
  accuracy tree on 10,000 rows, where the hook path passes every node's feature rows to every metric call,
  the drift tree on 50,000).
- The full accuracy root-cause scan (pipeline and steps: one tree per accuracy metric) on a million rows.
- How the sweep's time grows from 250,000 to 1,000,000 rows, against n log n.
- Categorical score features, on 5,000 + 5,000 rows: the target-drift root-cause scan of a two-class
  target against the feature-drift root-cause scan of the same column as a numeric feature (the drift
  scans' defaults: every built-in measure, the interval 0 to 0.2, the upper side; goal: at most 3 times as
  long; the psi and the Jensen-Shannon trees alone, then every built-in measure), and the root's expansion of the psi tree of a score column of 3, 100 and 1,000 classes, whose
  cost per class must not grow (`python3 benchmarks/bench_rca.py categorical` runs this part alone).
- The Kolmogorov-Smirnov drift tree against the psi drift tree on the same 5,000 + 5,000 rows (score feature
  `c0`; goal: at most 2 times as long), with psi's interval and with the drift scans' own test of the p-value
  (`python3 benchmarks/bench_rca.py ks` runs this part alone).
- Wide ids: whole psi, Jensen-Shannon and Kolmogorov-Smirnov drift trees on 2,000 + 2,000 rows whose split
  columns include int64 ids beyond 2**53 and random 64-bit hashes, by sweeps against hook by hook
  (`python3 benchmarks/bench_rca.py wide` runs this part alone).

The script keeps itself to the first two cores (CORES) before the package loads, so that the thread
pool sees two. Prints `name: value` lines; run against the installed package or `PYTHONPATH=src`:

    python3 benchmarks/bench_rca.py
"""
from __future__ import annotations

import logging
import math
import os
import sys
import time
import warnings
from typing import Any, Callable, Dict, Tuple

CORES = 2
if hasattr(os, "sched_setaffinity"):
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:CORES]))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from vorq.algorithms import VorqDriftDecisionTreePandas, VorqMetricDecisionTreePandas  # noqa: E402
from vorq.datasets.builders import SimpleDatasetBuilder  # noqa: E402
from vorq.drift_measures import DRIFT_MEASURES, jensen_shannon, kolmogorov_smirnov, psi  # noqa: E402
from vorq.pipelines import (  # noqa: E402
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
)
from vorq.utils import thread_count  # noqa: E402

ROWS = 1_000_000
SLICE = 50_000
CONTINUOUS = [f"c{i}" for i in range(40)]
CATEGORICAL = [f"k{i}" for i in range(10)]
SCORE_ROWS = 5_000
WIDE_ROWS = 2_000
# Split columns of int64 values that float64 cannot tell apart.
WIDE = ["id", "hash"]
SCORE_CLASSES = (3, 100, 1000)
CATEGORICAL_OVER_NUMERIC_GOAL = 3.0
KS_OVER_PSI_GOAL = 2.0


def make_table(rows: int, seed: int, shift: float = 0.0) -> Tuple[pd.DataFrame, pd.Series, np.ndarray]:
    """Features, labels and predictions that err where `c1 > 0.5 and k1 == 1` (and at random)."""
    rng = np.random.default_rng(seed)
    columns: Dict[str, Any] = {name: rng.normal(size=rows) for name in CONTINUOUS}
    for i, name in enumerate(CATEGORICAL):
        columns[name] = rng.integers(0, 3 + i, rows)
    frame = pd.DataFrame(columns)
    weak = (frame["c1"] > 0.5) & (frame["k1"] == 1)
    frame.loc[weak, "c0"] += shift
    labels = pd.Series(rng.integers(0, 2, rows), name="label")
    predictions = np.where(weak ^ (rng.random(rows) < 0.1), 1 - labels, labels)
    return frame, labels, predictions


class HookMetricTree(VorqMetricDecisionTreePandas):
    def sweep_scorer(self) -> Any:
        return None


class HookDriftTree(VorqDriftDecisionTreePandas):
    def sweep_scorer(self) -> Any:
        return None


def timed(run: Callable[[], Any]) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def metric_tree(cls: type, frame: pd.DataFrame, labels: pd.Series, predictions: np.ndarray) -> Any:
    return cls(x=frame, y=labels.to_frame(), predictions=predictions, categorical=CATEGORICAL, continuous=CONTINUOUS,
               threshold=0.6, maximize=False, min_samples=int(math.ceil(0.02 * len(frame))))


def with_wide_ids(frame: pd.DataFrame, seed: int) -> pd.DataFrame:
    """The frame with ids of 0, 2**60 and 2**60 + 1 and random 64-bit hashes as further columns."""
    rng = np.random.default_rng(seed + 20)
    bounds = np.iinfo(np.int64)
    return frame.assign(id=rng.choice(np.array([0, 2**60, 2**60 + 1], dtype=np.int64), len(frame)),
                        hash=rng.integers(bounds.min, bounds.max, len(frame), dtype=np.int64, endpoint=True))


def drift_tree(cls: type, base: pd.DataFrame, comparison: pd.DataFrame, measure: Any = psi, threshold: float = 0.2,
               maximize: bool = True, continuous: Any = tuple(CONTINUOUS)) -> Any:
    values = pd.concat([base["c0"], comparison["c0"]])
    # Scott's rule on the pooled values, as the drift root-cause steps bin a continuous column.
    width = 3.49 * values.std(ddof=0) / len(values) ** (1 / 3)
    edges = np.linspace(values.min(), values.max(), int(math.ceil((values.max() - values.min()) / width)) + 1)
    return cls(x=base, y=comparison, score_feature="c0", measure=measure, categorical=CATEGORICAL,
               continuous=list(continuous), threshold=threshold, maximize=maximize,
               min_samples=int(math.ceil(0.02 * len(base))), breakpoints=edges, is_categorical=False)


def grow(tree: Any) -> Any:
    tree.build_decision_tree()
    return tree


def same_growth(swept: Any, hooked: Any, tolerance: float = 0.0) -> bool:
    """The same rules with the same scores, or scores within `tolerance` of each other, relative."""
    if tolerance == 0.0:
        return [(node.segment_name, node.score) for node in swept.nodes] == [
            (node.segment_name, node.score) for node in hooked.nodes]
    return len(swept.nodes) == len(hooked.nodes) and all(
        mine.segment_name == theirs.segment_name and math.isclose(mine.score, theirs.score, rel_tol=tolerance)
        for mine, theirs in zip(swept.nodes, hooked.nodes))


def compare(name: str, make: Callable[[type, int], Any], swept_cls: type, hook_cls: type) -> None:
    """One node expanded (the root split into its two children, depth 1), by both paths: a hook-by-hook
    expansion of a 50,000-row slice takes tens of seconds, so whole hook-by-hook trees are out of
    reach. Then the whole tree by sweeps."""
    swept_slice, hooked_slice = make(swept_cls, SLICE), make(hook_cls, SLICE)
    for tree in (swept_slice, hooked_slice):
        tree.max_depth = 1
    swept_slice_time = timed(lambda: grow(swept_slice))
    hook_slice_time = timed(lambda: grow(hooked_slice))
    assert same_growth(swept_slice, hooked_slice), "the two paths grew different trees"
    root = make(swept_cls, ROWS)
    root.max_depth = 1
    root_time = timed(lambda: grow(root))
    hook_scaled = hook_slice_time * ROWS / SLICE
    print(f"{name}_root_sweep_s_{ROWS}: {root_time:.2f}")
    print(f"{name}_root_hook_s_{SLICE}: {hook_slice_time:.1f} (scaled to {ROWS} rows: {hook_scaled:.0f})")
    print(f"{name}_root_sweep_vs_hook_scaled: {hook_scaled / root_time:.0f}")
    print(f"{name}_root_sweep_vs_hook_same_{SLICE}_rows: {hook_slice_time / swept_slice_time:.0f}")
    full = make(swept_cls, ROWS)
    swept_time = timed(lambda: grow(full))
    features = len(CONTINUOUS) + len(CATEGORICAL)
    expanded = sum(1 for node in full.nodes if node.child_indices)
    print(f"{name}_tree_sweep_s_{ROWS}: {swept_time:.2f} ({len(full.nodes)} nodes, {expanded} split)")
    # The root's expansion hook by hook, scaled, against the mean expansion of the whole swept tree
    # (the sorting at the root spread over every split).
    print(f"{name}_split_sweep_vs_hook_scaled: {hook_scaled / (swept_time / max(expanded, 1)):.0f}")
    print(f"{name}_tree_sweep_ms_per_feature_per_million_rows: {swept_time / features / (ROWS / 1e6) * 1e3:.0f}")
    print(f"{name}_tree_sweep_ms_per_node_per_feature_per_million_rows: "
          f"{swept_time / len(full.nodes) / features / (ROWS / 1e6) * 1e3:.2f}")


def whole_tree(name: str, make: Callable[[type, int], Any], swept_cls: type, hook_cls: type, rows: int,
               tolerance: float = 0.0) -> None:
    """Whole trees by both paths on the same rows, which must come out the same (`same_growth`)."""
    swept, hooked = make(swept_cls, rows), make(hook_cls, rows)
    swept_time = timed(lambda: grow(swept))
    hook_time = timed(lambda: grow(hooked))
    assert same_growth(swept, hooked, tolerance), "the two paths grew different trees"
    print(f"{name}_whole_tree_{rows}_rows_{len(swept.nodes)}_nodes_s: {swept_time:.2f} (hook by hook {hook_time:.1f})")
    print(f"{name}_whole_tree_sweep_vs_hook_same_{rows}_rows: {hook_time / swept_time:.0f}")


def growth(name: str, make: Callable[[type, int], Any], cls: type) -> None:
    sizes = (250_000, 500_000, ROWS)
    times = []
    for rows in sizes:
        tree = make(cls, rows)
        elapsed = timed(lambda: grow(tree))
        # Per node: the trees of different sizes grow different numbers of nodes.
        times.append(elapsed / len(tree.nodes))
        print(f"{name}_sweep_ms_per_node_{rows}: {times[-1] * 1e3:.1f}")
    n_log_n = (sizes[-1] * math.log(sizes[-1])) / (sizes[0] * math.log(sizes[0]))
    print(f"{name}_growth_{sizes[0]}_to_{sizes[-1]}: {times[-1] / times[0]:.2f} (n log n: {n_log_n:.2f})")


def accuracy_scan(frame: pd.DataFrame, labels: pd.Series, predictions: np.ndarray) -> None:
    table = frame.assign(label=labels.to_numpy(), predicted=predictions)
    start = time.perf_counter()
    dataset = SimpleDatasetBuilder.from_dataframe(
        x=table, target_feature="label", prediction_feature="predicted", cat_features=CATEGORICAL,
        train_valid_test_splits=(0.0, 1.0, 0.0),
    ).build()
    built = time.perf_counter()
    pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=dataset, threshold_lookup={"accuracy": (0.6, 1.0)})
    pipeline.run()
    done = time.perf_counter()
    print(f"accuracy_rca_scan_s_{len(table)}x{len(CONTINUOUS) + len(CATEGORICAL)}_{CORES}_cores: {done - built:.1f}"
          f" (dataset build {built - start:.1f}, segments {len(pipeline.get_segments())})")


def score_tables(classes: int) -> Tuple[pd.DataFrame, pd.DataFrame]:
    """Base and comparison tables of SCORE_ROWS rows with a score column `score` of `classes` integer
    classes, redrawn from the lower half of the classes where `c1 > 0.5 and k1 == 1` in the comparison."""
    tables = []
    for seed, shift in ((0, 0.0), (1, 1.0)):
        frame, _, _ = make_table(SCORE_ROWS, seed=seed, shift=shift)
        rng = np.random.default_rng(seed + 10)
        score = rng.integers(0, classes, SCORE_ROWS)
        if shift:
            weak = ((frame["c1"] > 0.5) & (frame["k1"] == 1)).to_numpy()
            score = np.where(weak, rng.integers(0, max(1, classes // 2), SCORE_ROWS), score)
        tables.append(frame.assign(score=score))
    return tables[0], tables[1]


def drift_scan_seconds(classes: int, as_target: bool, measures: list) -> Tuple[float, int]:
    """Seconds of the drift root-cause scan of the column `score` with `measures` and the snapshot scans'
    defaults (the interval 0 to 0.2, the upper side), and the segments found: as the categorical target
    of a target-drift scan, or as a numeric feature of a feature-drift scan of the same rows."""
    datasets = []
    for frame in score_tables(classes):
        if as_target:
            table, target = frame, "score"
        else:
            table, target = frame.assign(label=np.zeros(len(frame), dtype=np.int64)), "label"
        datasets.append(SimpleDatasetBuilder.from_dataframe(
            x=table, target_feature=target, cat_features=CATEGORICAL, train_valid_test_splits=(0.0, 1.0, 0.0),
        ).set_categorical_target().build())
    settings: Dict[str, Any] = dict(
        base_dataset=datasets[0], comparison_dataset=datasets[1], drift_measures=measures,
        threshold_lower=0.0, threshold_upper=0.2, ignore_lower_threshold=True, ignore_upper_threshold=False)
    pipeline = (IdentifyTargetDriftIssuesRCA(**settings) if as_target
                else IdentifyFeatureDriftIssuesRCA(features=["score"], **settings))
    elapsed = timed(pipeline.run)
    return elapsed, len(pipeline.get_segments())


def root_expansion_seconds(classes: int) -> float:
    """Seconds of the root's expansion (every candidate of every feature scored once) of the psi drift tree
    of the categorical column `score` of `classes` classes."""
    base, comparison = score_tables(classes)
    tree = VorqDriftDecisionTreePandas(x=base, y=comparison, score_feature="score", measure=psi,
                                       categorical=CATEGORICAL + ["score"], continuous=CONTINUOUS, threshold=99.0,
                                       maximize=True, min_samples=int(math.ceil(0.02 * SCORE_ROWS)), max_depth=1,
                                       breakpoints=None, is_categorical=True)
    return timed(lambda: grow(tree))


def categorical_score_scans() -> None:
    logging.disable(logging.INFO)
    warnings.simplefilter("ignore", RuntimeWarning)
    rows = f"{SCORE_ROWS}_plus_{SCORE_ROWS}"
    for measures in ([psi], [jensen_shannon], list(DRIFT_MEASURES)):
        name = measures[0].__name__ if len(measures) == 1 else "all_measures"
        numeric, numeric_segments = drift_scan_seconds(2, False, measures)
        target, target_segments = drift_scan_seconds(2, True, measures)
        print(f"feature_drift_rca_numeric_score_{name}_s_{rows}: {numeric:.2f} ({numeric_segments} segments)")
        print(f"target_drift_rca_two_class_score_{name}_s_{rows}: {target:.2f} ({target_segments} segments)")
        print(f"categorical_score_over_numeric_score_{name}: {target / numeric:.2f} "
              f"(goal at most {CATEGORICAL_OVER_NUMERIC_GOAL})")
    per_class = []
    for classes in SCORE_CLASSES:
        seconds = root_expansion_seconds(classes)
        per_class.append(seconds / classes)
        print(f"psi_drift_root_expansion_{classes}_classes_s: {seconds:.3f} ({per_class[-1] * 1e3:.2f} ms per class)")
    print(f"psi_drift_root_expansion_cost_per_class_{SCORE_CLASSES[-1]}_over_{SCORE_CLASSES[0]}_classes: "
          f"{per_class[-1] / per_class[0]:.2f} (goal at most 1: at most linear in the classes)")


def ks_over_psi() -> None:
    """Whole drift trees of the score feature `c0` by the Kolmogorov-Smirnov test and by psi, on the same rows:
    with psi's interval for both (the upper side of 0.2), on a table whose weak segment drifts by 1.0; and
    with the drift scans' own test of the p-value (below 0.05), on a table drifting by 0.3 there, too little
    for the whole table to fail the test, so that the tree searches for the segment."""
    logging.disable(logging.INFO)
    warnings.simplefilter("ignore", RuntimeWarning)
    for label, shift, ks_threshold, ks_maximize in (("", 1.0, 0.2, True), ("_below_0.05", 0.3, 0.05, False)):
        base, comparison = make_table(SCORE_ROWS, seed=0)[0], make_table(SCORE_ROWS, seed=1, shift=shift)[0]
        seconds = {}
        for measure in (psi, kolmogorov_smirnov):
            own = dict(threshold=ks_threshold, maximize=ks_maximize) if measure is kolmogorov_smirnov else {}
            # The fastest of three fresh trees: the first tree of a process also pays for what a process
            # does once (imports, the first calls of the core), which the measure grown first would carry.
            trees = [drift_tree(VorqDriftDecisionTreePandas, base, comparison, measure, **own) for _ in range(3)]
            seconds[measure.__name__] = min(timed(lambda tree=tree: grow(tree)) for tree in trees)
            tree = trees[-1]
            print(f"{measure.__name__}_drift_tree{label}_s_{SCORE_ROWS}_plus_{SCORE_ROWS}: "
                  f"{seconds[measure.__name__]:.2f} ({len(tree.nodes)} nodes)")
        print(f"kolmogorov_smirnov{label}_over_psi_drift_tree: "
              f"{seconds['kolmogorov_smirnov'] / seconds['psi']:.2f} (goal at most {KS_OVER_PSI_GOAL:g})")


def wide_ids() -> None:
    """Whole drift trees of the score feature `c0` beside wide ids and hashes, by both paths on the same rows
    (which must grow the same trees): before the sweeps compared such columns exactly, the whole tree took
    the hook path."""
    logging.disable(logging.INFO)
    warnings.simplefilter("ignore", RuntimeWarning)
    base = with_wide_ids(make_table(WIDE_ROWS, seed=0)[0], 0)
    comparison = with_wide_ids(make_table(WIDE_ROWS, seed=1, shift=1.0)[0], 1)
    for measure, threshold, maximize in ((psi, 0.2, True), (jensen_shannon, 0.2, True),
                                         (kolmogorov_smirnov, 0.2, True)):
        def make(cls: type, rows: int) -> Any:
            return drift_tree(cls, base.iloc[:rows], comparison.iloc[:rows], measure, threshold, maximize,
                              CONTINUOUS + WIDE)

        # The core's p-values are SciPy's within 1e-12, relative.
        tolerance = 1e-12 if measure is kolmogorov_smirnov else 0.0
        whole_tree(f"{measure.__name__}_drift_wide_ids", make, VorqDriftDecisionTreePandas, HookDriftTree, WIDE_ROWS,
                   tolerance)


def main() -> None:
    if sys.argv[1:] == ["wide"]:
        wide_ids()
        return
    if sys.argv[1:] == ["categorical"]:
        categorical_score_scans()
        return
    if sys.argv[1:] == ["ks"]:
        ks_over_psi()
        return
    print(f"sweep_threads: {thread_count()}")
    tables: Dict[int, Tuple[pd.DataFrame, pd.Series, np.ndarray]] = {}
    comparisons: Dict[int, pd.DataFrame] = {}

    def table(rows: int) -> Tuple[pd.DataFrame, pd.Series, np.ndarray]:
        if rows not in tables:
            tables[rows] = make_table(rows, seed=0)
        return tables[rows]

    def comparison(rows: int) -> pd.DataFrame:
        if rows not in comparisons:
            comparisons[rows] = make_table(rows, seed=1, shift=1.0)[0]
        return comparisons[rows]

    def make_metric(cls: type, rows: int) -> Any:
        return metric_tree(cls, *table(rows))

    def make_drift(cls: type, rows: int) -> Any:
        return drift_tree(cls, table(rows)[0], comparison(rows))

    compare("accuracy", make_metric, VorqMetricDecisionTreePandas, HookMetricTree)
    compare("psi_drift", make_drift, VorqDriftDecisionTreePandas, HookDriftTree)
    whole_tree("accuracy", make_metric, VorqMetricDecisionTreePandas, HookMetricTree, 10_000)
    whole_tree("psi_drift", make_drift, VorqDriftDecisionTreePandas, HookDriftTree, SLICE)
    growth("accuracy", make_metric, VorqMetricDecisionTreePandas)
    accuracy_scan(*table(ROWS))
    categorical_score_scans()
    ks_over_psi()
    wide_ids()


if __name__ == "__main__":
    main()
