"""The tree segmentation step on a bias dataset: a proxy and a correlation issue tree per feature
and one skew tree, with the fused scoring of every column's candidates against the hooks asked one
candidate at a time.

The table has 100,000 rows and 20 features (12 continuous, 8 categorical of texts), a text protected
attribute and a two-valued target; the step runs with its defaults (group threshold 1000, depth 5).
Both runs grow the same trees. Prints `name: value` lines: the seconds of each tree kind on both
paths and their ratio, and the same for the whole step. Run against the installed package:

    python3 benchmarks/bench_bias_trees.py [--rows N]
"""
from __future__ import annotations

import argparse
import logging
import time
from collections import defaultdict
from typing import Any, Dict
from unittest import mock

import numpy as np
import pandas as pd

from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder
from vorq.decisiontree import CorrelationIssueDecisionTree, ProxyIssueDecisionTree, SkewIssueDecisionTree
from vorq.pipeline import Pipeline
from vorq.pipelines import _tree_segment_label_step as tree_segment_label_step
from vorq.pipelines.steps import GetTreeSegmentLabelStep

KINDS = {"proxy": ProxyIssueDecisionTree, "correlation": CorrelationIssueDecisionTree, "skew": SkewIssueDecisionTree}


def make_dataset(training_rows: int, seed: int = 5) -> Any:
    """A bias dataset whose training part holds `training_rows` rows (as many again for validation)."""
    rng = np.random.default_rng(seed)
    rows = 2 * training_rows
    gender = rng.choice(["female", "male"], rows)
    columns: Dict[str, Any] = {}
    for i in range(8):
        columns[f"measure_{i}"] = rng.normal(50.0, 12.0, rows) + (gender == "male") * (i % 3)
    for i in range(4):
        columns[f"count_{i}"] = rng.integers(0, 10 ** (i + 1), rows)
    for i in range(8):
        levels = [f"level_{k}" for k in range((3, 5, 8, 12)[i % 4])]
        columns[f"kind_{i}"] = rng.choice(levels, rows)
    frame = pd.DataFrame(columns)
    # The groups are treated differently in one level of one category only.
    gap = np.where(frame["kind_1"] == "level_0", np.where(gender == "male", 0.8, -0.8), 0.0)
    score = (frame["measure_0"] - 50.0) / 12.0 + gap + rng.normal(0.0, 1.0, rows)
    frame["gender"] = gender
    frame["approved"] = (score > 0).astype(int)
    return BiasDatasetBuilder.from_dataframe(
        frame, target_feature="approved", protected_feature="gender",
        cat_features=[f"kind_{i}" for i in range(8)], train_valid_test_splits=(0.5, 0.5, 0.0),
    ).build()


def hook_scored(tree_class: type) -> type:
    """The tree class asking its scoring hooks one candidate at a time."""

    class HookScored(tree_class):  # type: ignore[valid-type, misc]
        def score_split_categorical(self, split_col_idx: int) -> Any:
            return super().score_split_categorical(split_col_idx)

        def score_split_continuous(self, split_value: Any, split_col_idx: int) -> Any:
            return super().score_split_continuous(split_value, split_col_idx)

    return HookScored


def timed(tree_class: type, seconds: Dict[str, float], kind: str) -> Any:
    def grow(**arguments: Any) -> Any:
        start = time.perf_counter()
        tree = tree_class(**arguments)
        seconds[kind] += time.perf_counter() - start
        return tree

    return grow


def run(dataset: Any, hooks: bool) -> Dict[str, Any]:
    seconds: Dict[str, float] = defaultdict(float)
    classes = {kind: hook_scored(tree_class) if hooks else tree_class for kind, tree_class in KINDS.items()}
    pipeline = Pipeline(name="bench", steps=[GetTreeSegmentLabelStep()], record_to_db=False)
    pipeline.store.dataset = dataset
    pipeline.store.bias_params = BiasParams("gender", "male", "female", 1, 0)
    pipeline.store.encoder = None
    patches = [mock.patch.object(tree_segment_label_step, tree_class.__name__, timed(classes[kind], seconds, kind))
               for kind, tree_class in KINDS.items()]
    for patch in patches:
        patch.start()
    try:
        start = time.perf_counter()
        pipeline.run()
        seconds["step"] = time.perf_counter() - start
    finally:
        for patch in patches:
            patch.stop()
    return {"seconds": seconds, "rules": dict(pipeline.store.segment_business_rules)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    rows = parser.parse_args().rows
    logging.getLogger("vorq.pipeline").setLevel(logging.WARNING)  # the step's progress lines
    dataset = make_dataset(rows)
    fused = run(dataset, hooks=False)
    hooked = run(dataset, hooks=True)
    assert fused["rules"] == hooked["rules"], "the two paths grew different trees"
    print(f"rows: {dataset.number_of_training_samples}")
    print(f"features: {len(dataset.feature_names)}")
    print(f"segments: {len(fused['rules'])}")
    for kind in ("proxy", "correlation", "skew", "step"):
        kernel, hook = fused["seconds"][kind], hooked["seconds"][kind]
        print(f"{kind}_kernel_seconds: {kernel:.2f}")
        print(f"{kind}_hook_seconds: {hook:.2f}")
        print(f"{kind}_ratio: {hook / kernel:.1f}")


if __name__ == "__main__":
    main()
