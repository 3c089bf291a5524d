"""The metric segment tree in both engines on one table of 100,000 rows and 20 features.

A model is right on about nine rows in ten and wrong on most rows of one planted segment; both
trees look for segments whose accuracy falls below the threshold. The query engine asks the
dataset for every count, category, quantile and score; the array engine works on copies of the
rows. Prints `name: value` lines: both growth times and their ratio, the nodes each tree grew,
and what one candidate count of the query engine costs below a parent rule, with the parent's
cached mask and with the joined rule evaluated whole. Run against the installed package:

    python3 benchmarks/bench_query_engine.py
"""
from __future__ import annotations

import time
from typing import Any, Callable, Tuple

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq.algorithms import VorqMetricDecisionTreeDataset, VorqMetricDecisionTreePandas
from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasDataset

ROWS = 100_000
CONTINUOUS = [f"c{i}" for i in range(15)]
CATEGORICAL = [f"k{i}" for i in range(5)]
SETTINGS = {"maximize": False, "threshold": 0.7, "min_samples": 1000, "max_depth": 3}
COUNTS = 200


class PlantedModel:
    """Right on the rows of the target it was given, but for one row in ten and for three rows in
    four of the planted segment `c0` > 1 and `k1` == 2."""

    def __init__(self, target: np.ndarray, seed: int = 3):
        rng = np.random.default_rng(seed)
        self.target = target
        self.noise = rng.random(len(target)) < 0.1
        self.planted_noise = rng.random(len(target)) < 0.75

    def predict(self, x: Any) -> np.ndarray:
        frame = pd.DataFrame(x, columns=CONTINUOUS + CATEGORICAL) if isinstance(x, np.ndarray) else x
        planted = (frame["c0"].to_numpy() > 1.0) & (frame["k1"].to_numpy() == 2)
        wrong = self.noise | (planted & self.planted_noise)
        return np.where(wrong, 1 - self.target, self.target)


def make_table(seed: int = 11) -> Tuple[pd.DataFrame, pd.Series]:
    rng = np.random.default_rng(seed)
    columns = {name: rng.normal(0.0, 1.0, ROWS) for name in CONTINUOUS}
    columns.update({name: rng.integers(0, 4, ROWS) for name in CATEGORICAL})
    return pd.DataFrame(columns), pd.Series(rng.integers(0, 2, ROWS), name="y")


def timed(work: Callable[[], Any]) -> Tuple[float, Any]:
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def main() -> None:
    features, target = make_table()
    dataset = SimplePandasDataset(
        x_valid=features, y_valid=target, feature_names=list(features.columns), categorical_features=CATEGORICAL,
        continuous_features=CONTINUOUS, target_name="y",
    )
    model = PlantedModel(target.to_numpy())

    def query_tree() -> Any:
        tree = VorqMetricDecisionTreeDataset(x=dataset, model=model, **SETTINGS)
        tree.build_decision_tree()
        return tree

    def array_tree() -> Any:
        tree = VorqMetricDecisionTreePandas(
            x=features, y=target.to_frame(), model=model, continuous=CONTINUOUS, categorical=CATEGORICAL, **SETTINGS
        )
        tree.build_decision_tree()
        return tree

    query_seconds, query = timed(query_tree)
    array_seconds, array = timed(array_tree)
    print(f"query_engine_tree_s: {query_seconds:.2f}")
    print(f"array_engine_tree_s: {array_seconds:.2f}")
    print(f"query_over_array_ratio: {query_seconds / array_seconds:.1f}")
    print(f"query_engine_nodes: {len(query.nodes)}")
    print(f"array_engine_nodes: {len(array.nodes)}")
    print(f"query_engine_segments: {list(query.get_segments())}")
    print(f"array_engine_segments: {list(array.get_segments())}")

    # Candidate counts below a parent rule of two clauses, as the split search of a depth-2 node
    # makes them: each a new threshold on another feature.
    parent = "`c3` > -0.5 and `k2` != 1"
    thresholds = np.quantile(features["c5"], np.linspace(0.01, 0.99, COUNTS))
    conditions = [f"{parent} and `c5` <= {float(t)!r}" for t in thresholds]
    dataset.filter_count(parent, DatasetSegment.VALIDATION)
    cached_seconds, _ = timed(lambda: [dataset.filter_count(c, DatasetSegment.VALIDATION) for c in conditions])
    whole_seconds, _ = timed(lambda: [int(rule_text.evaluate(features, c).sum()) for c in conditions])
    print(f"candidate_count_ms: {cached_seconds / COUNTS * 1e3:.3f}")
    print(f"candidate_count_whole_rule_ms: {whole_seconds / COUNTS * 1e3:.3f}")
    print(f"parent_mask_speedup: {whole_seconds / cached_seconds:.1f}")


if __name__ == "__main__":
    main()
