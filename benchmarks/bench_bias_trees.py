"""The tree segmentation step on a bias dataset against its counting floor: a proxy and a correlation
issue tree per feature and one skew tree, beside one NumPy counting pass per feature, per tree and
per level of the trees' depth.

The table has 100,000 training rows and 20 features (12 continuous, 8 categorical of texts), a text
protected attribute and a two-valued target; the step runs with its defaults (group threshold 1000,
depth 5). The floor is one `bincount` of group x target x feature bucket over every training row,
for each feature of each of the step's trees at each of the 5 levels, measured in the same run.

The results of the step (every node of every tree: name, score bit for bit, rows, split; the
segments and the measures) are digested and compared with the digest stored beside this script,
which the step gave before its kernels were reworked; `--write-digest` stores the digest of this
run instead. A digest is stored per kind of BLAS kernel: OpenBLAS picks its kernels for the processor
it runs on, and their dot products, which the step's correlations are, differ in the last bits.
Prints `name: value` lines. Run against the installed package:

    python3 benchmarks/bench_bias_trees.py [--rows N] [--write-digest]
"""
from __future__ import annotations

import argparse
import hashlib
import logging
import pathlib
import time
from typing import Any, Dict, List
from unittest import mock

import numpy as np
import pandas as pd
from threadpoolctl import threadpool_info

from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder
from vorq.pipeline import Pipeline
from vorq.pipelines._shared import tree_segment_label_step
from vorq.pipelines.steps import GetTreeSegmentLabelStep

DEPTH = 5
FEATURE_BUCKETS = 10
DIGEST = pathlib.Path(__file__).with_name("bench_bias_trees.digest")
TREE_CLASSES = ("ProxyIssueDecisionTree", "CorrelationIssueDecisionTree", "SkewIssueDecisionTree")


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


def run_step(dataset: Any) -> Dict[str, Any]:
    """The step once, timed, with every tree it grows."""
    trees: List[Any] = []
    patches = []
    for name in TREE_CLASSES:
        tree_class = getattr(tree_segment_label_step, name)

        def grow(tree_class: Any = tree_class, **arguments: Any) -> Any:
            tree = tree_class(**arguments)
            trees.append(tree)
            return tree

        patches.append(mock.patch.object(tree_segment_label_step, name, grow))
    pipeline = Pipeline(name="bench", steps=[GetTreeSegmentLabelStep()], record_to_db=False)
    pipeline.store.dataset = dataset
    pipeline.store.bias_params = BiasParams("gender", "male", "female", 1, 0)
    pipeline.store.encoder = None
    for patch in patches:
        patch.start()
    try:
        start = time.perf_counter()
        pipeline.run()
        seconds = time.perf_counter() - start
    finally:
        for patch in patches:
            patch.stop()
    return {"seconds": seconds, "trees": trees, "store": pipeline.store}


def counting_floor(dataset: Any, n_trees: int) -> float:
    """Seconds of one bincount of group x target x feature bucket over every training row, per
    feature, per tree and per level."""
    protected = pd.factorize(np.asarray(dataset.protected_training))[0].astype(np.int64)
    target = pd.factorize(np.asarray(dataset.target_training))[0].astype(np.int64)
    base = protected * 2 + target
    buckets = []
    for name in dataset.features_training.columns:
        values = dataset.features_training[name].to_numpy()
        if values.dtype.kind in "if":
            cuts = np.quantile(values, np.linspace(0.1, 0.9, FEATURE_BUCKETS - 1))
            codes = np.searchsorted(cuts, values).astype(np.int64)
        else:
            codes = pd.factorize(values)[0].astype(np.int64)
        buckets.append((codes, int(codes.max()) + 1))
    start = time.perf_counter()
    for _ in range(n_trees):
        for _ in range(DEPTH):
            for codes, n_codes in buckets:
                np.bincount(base * n_codes + codes, minlength=4 * n_codes)
    return time.perf_counter() - start


def _nodes(node: Any) -> List[Any]:
    found = [node]
    for child in node.children:
        found.extend(_nodes(child))
    return found


def digest(result: Dict[str, Any]) -> str:
    """The step's results: every node of every tree, the segments and the measures."""
    sha = hashlib.sha256()
    # In the order the step asks for them (per feature the proxy tree, then the correlation tree;
    # the skew tree last), whichever thread grew them first.
    def asked(tree: Any) -> Any:
        kind = TREE_CLASSES.index(type(tree).__name__)
        return (kind == 2, list(tree.x.columns).index(tree.score_feature) if kind < 2 else 0, kind)

    trees = sorted(result["trees"], key=asked)
    for tree in trees:
        sha.update(type(tree).__name__.encode())
        for node in _nodes(tree):
            score = float(node.score)
            sha.update(repr((node.segment_name, "nan" if score != score else score.hex(), node.number_of_samples,
                             node.depth, node.split_column, repr(node.split_items))).encode())
            sha.update(node.mask.tobytes())
    store = result["store"]
    for label, rule in store.segment_business_rules.items():
        sha.update(repr((label, rule)).encode())
        sha.update(np.asarray(store.segment_masks[label], dtype=bool).tobytes())
    for kind, measures in store.measure_dict.items():
        sha.update(repr((kind, [(name, measure.__name__) for name, measure in measures.items()])).encode())
    return sha.hexdigest()


def blas_kernels() -> str:
    """The kernels the OpenBLAS libraries loaded chose for this processor, the key of a stored digest."""
    names = sorted({str(info.get("architecture")) for info in threadpool_info() if info.get("internal_api") == "openblas"})
    return "+".join(names) or "no-openblas"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--write-digest", action="store_true")
    arguments = parser.parse_args()
    logging.getLogger("vorq.pipeline").setLevel(logging.WARNING)  # the step's progress lines
    dataset = make_dataset(arguments.rows)
    result = run_step(dataset)
    floor = counting_floor(dataset, len(result["trees"]))
    found = digest(result)
    key = f"{arguments.rows} {blas_kernels()}"
    stored = {}
    if DIGEST.exists():
        stored = dict(line.rsplit(" ", 1) for line in DIGEST.read_text().split("\n") if line)
    if arguments.write_digest:
        stored[key] = found
        DIGEST.write_text("".join(f"{kept} {value}\n" for kept, value in sorted(stored.items())))
    print(f"rows: {dataset.number_of_training_samples}")
    print(f"features: {len(dataset.feature_names)}")
    print(f"trees: {len(result['trees'])}")
    print(f"segments: {len(result['store'].segment_business_rules)}")
    print(f"step_seconds: {result['seconds']:.2f}")
    print(f"counting_floor_seconds: {floor:.2f}")
    print(f"step_to_floor_ratio: {result['seconds'] / floor:.1f}")
    print(f"blas_kernels: {blas_kernels()}")
    expected = stored.get(key)
    print(f"results_equal_stored: {'no digest stored' if expected is None else expected == found}")


if __name__ == "__main__":
    main()
