"""The bias-metric root cause on a small table of mixed columns and on the census-shaped table, and the
neighbour search of the consistency metric against its reference.

The small table has 1,000 rows of 20 feature columns (8 numbers, 6 integer-coded categories, 6 texts with
missing values, read back through `pd.read_csv`), a text protected attribute, a target and precomputed
predictions. Prints `name: value` lines, in one run: the default bias root-cause scan in seconds, the
scan with `individual_fairness` alone against `demographic_parity` alone, the default scan on the
census-shaped table of `_text_table` (its training sample, precomputed predictions, no model), and the
group values of the consistency metric through the core, every side of a node in one call as the tree
makes it, against one call per side and against the reference on a sample of the scan's own sides. Run
against the installed package:

    python3 benchmarks/bench_individual_fairness.py [--rows N] [--no-census]
"""
from __future__ import annotations

import argparse
import logging
import io
import os
import sys
import tempfile
import time
from typing import Any, List, Tuple
from unittest import mock

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("VORQ_DSN", "sqlite:///" + os.path.join(tempfile.mkdtemp(), "bench.db"))

import vorq  # noqa: E402
from vorq import metrics  # noqa: E402
from vorq.algorithms import metric_decision_tree  # noqa: E402
from vorq.algorithms.metric_decision_tree import VorqMetricDecisionTree  # noqa: E402
from vorq.utils import thread_count  # noqa: E402
from _timing import best_time  # noqa: E402
from bench_text_columns import bias_snapshot  # noqa: E402
from _text_table import samples  # noqa: E402

DEFAULT_GOAL_SECONDS = 5.0
RATIO_GOAL = 3.0
CENSUS_GOAL_SECONDS = 20.0
REPEATS = 3
SAMPLE = 20
BIAS = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                           positive_outcome_label=1, negative_outcome_label=0)


def table(rows: int, seed: int = 3) -> pd.DataFrame:
    """Numbers, integer codes and texts with missing values, written to CSV and read back as users read it."""
    rng = np.random.default_rng(seed)
    columns = {}
    for i in range(8):
        columns[f"number_{i}"] = np.round(rng.normal(40.0 + i, 10.0, rows), 1)
    for i in range(6):
        columns[f"code_{i}"] = rng.integers(0, 3 + i, rows)
    for i in range(6):
        text = rng.choice([f"kind_{k}" for k in range(3 + i % 4)], rows).astype(object)
        text[rng.random(rows) < 0.04] = "?"
        columns[f"text_{i}"] = text
    frame = pd.DataFrame(columns)
    frame["gender"] = rng.choice(["female", "male"], rows)
    chance = 0.5 + 0.25 * np.tanh((frame["number_0"] - 40.0) / 10.0) + np.where(frame["gender"] == "male", 0.1, -0.1)
    frame["approved"] = (rng.random(rows) < chance).astype(int)
    frame["prediction"] = np.where(rng.random(rows) < 0.8, frame["approved"], 1 - frame["approved"])
    written = io.StringIO()
    frame.to_csv(written, index=False)
    return pd.read_csv(io.StringIO(written.getvalue()), na_values="?")


def snapshot(frame: pd.DataFrame) -> Any:
    dataset = vorq.BiasDatasetBuilder.dataset(features=frame, label="approved", prediction="prediction",
                                              bias_params=BIAS, register_creation=False)
    return vorq.projects.open("individual fairness").snapshots.create(name="bench", dataset=dataset, model=None,
                                                                      bias_params=BIAS)


def recorded_sides(shot: Any) -> Tuple[Any, List[Any], List[Any]]:
    """The tree of the consistency scan, the (table, rows) of every side it scores and the sides of each
    of its calls of the core, recorded on the way."""
    trees: List[Any] = []
    sides: List[Any] = []
    batches: List[Any] = []
    make = VorqMetricDecisionTree._make_fairness_rows
    difference = metric_decision_tree.individual_fairness_difference
    differences = metric_decision_tree.individual_fairness_differences

    def made(tree: Any) -> Any:
        trees.append(tree)
        return make(tree)

    def record(table: Any, rows: Any) -> float:
        sides.append((table, rows))
        batches.append((table, [rows]))
        return difference(table, rows)

    def record_all(table: Any, rows: Any) -> List[float]:
        sides.extend((table, side) for side in rows)
        batches.append((table, rows))
        return differences(table, rows)

    with mock.patch.object(VorqMetricDecisionTree, "_make_fairness_rows", made), \
            mock.patch.object(metric_decision_tree, "individual_fairness_difference", record), \
            mock.patch.object(metric_decision_tree, "individual_fairness_differences", record_all):
        shot.scan_bias_metrics_rca(metric_filter=["individual_fairness"])
    return trees[0], sides, batches


def through_core(sides: List[Any]) -> List[float]:
    return [metric_decision_tree.individual_fairness_difference(table, rows) for table, rows in sides]


def through_batches(batches: List[Any]) -> List[float]:
    return [value for table, rows in batches for value in metric_decision_tree.individual_fairness_differences(
        table, rows)]


def through_reference(tree: Any, sides: List[Any]) -> List[float]:
    """The same differences from each side's own rows, as `metric_diff` computes them one by one."""
    pred, protected = np.asarray(tree.predictions), np.asarray(tree.protected)
    values = []
    for _, rows in sides:
        privileged, unprivileged = metrics._group_values_reference(
            metrics.individual_fairness, pred[rows], pred[rows], protected[rows], tree.x[rows],
            tree.config.get("privileged"), tree.config.get("unprivileged"), 1, 0)
        values.append(privileged - unprivileged)
    return values


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=1_000)
    parser.add_argument("--no-census", action="store_true", help="leave out the census-shaped table")
    options = parser.parse_args()
    logging.disable(logging.WARNING)  # the scans' progress records
    shot = snapshot(table(options.rows))
    default = best_time(lambda: shot.scan_bias_metrics_rca(), REPEATS)
    fairness = best_time(lambda: shot.scan_bias_metrics_rca(metric_filter=["individual_fairness"]), REPEATS)
    parity = best_time(lambda: shot.scan_bias_metrics_rca(metric_filter=["demographic_parity"]), REPEATS)
    print(f"bias_rca_default_seconds: {default:.2f} (goal <= {DEFAULT_GOAL_SECONDS:g})")
    print(f"individual_fairness_vs_demographic_parity: {fairness / parity:.2f} "
          f"({fairness:.2f} s / {parity:.2f} s, goal <= {RATIO_GOAL:g})")
    if not options.no_census:
        census = bias_snapshot(*samples())
        processor = time.process_time()
        seconds = best_time(lambda: census.scan_bias_metrics_rca(), 1)
        # The processor time of all the scan's threads, which a machine busy with other work inflates less.
        print(f"bias_rca_default_census_seconds: {seconds:.2f} (goal <= {CENSUS_GOAL_SECONDS:g}; "
              f"{time.process_time() - processor:.1f} s of processor time on {thread_count()} threads)")
    tree, sides, batches = recorded_sides(shot)
    batched = best_time(lambda: through_batches(batches), REPEATS)
    one_by_one = best_time(lambda: through_core(sides), REPEATS)
    same = np.array_equal(np.asarray(through_batches(batches)), np.asarray(through_core(sides)), equal_nan=True)
    print(f"individual_fairness_batched_vs_per_side: {batched / one_by_one:.3f} ({batched:.3f} s in {len(batches)} "
          f"calls / {one_by_one:.3f} s in {len(sides)} calls, equal on every side: {same})")
    # Every SAMPLE-th side: the reference takes minutes on all of them.
    sides = sides[::SAMPLE]
    kernel = best_time(lambda: through_core(sides), REPEATS)
    reference = best_time(lambda: through_reference(tree, sides), 1)
    same = np.array_equal(np.asarray(through_core(sides)), np.asarray(through_reference(tree, sides)), equal_nan=True)
    print(f"individual_fairness_sides_compared: {len(sides)}, every {SAMPLE}th (core equal to the reference on each: "
          f"{same})")
    print(f"individual_fairness_kernel_vs_reference: {kernel / reference:.3f} ({kernel:.3f} s / {reference:.3f} s)")


if __name__ == "__main__":
    main()
