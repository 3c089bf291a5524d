"""The exploratory bias pipeline on 20,000 rows x 10 features: the C++ kernels against the NumPy
reference.

The target is categorical, so the pipeline compares segments by the Hellinger distance with its
permutation p-value: every node and every side of every candidate split draws 1000 shuffles of a
list as long as the data. The kernel path scores split sides and resamples in C++ on NumPy's own
generator stream; the reference path calls the plain Python test (`_hellinger_distance_reference`)
for each of them. Both grow the same tree. The reference takes hours at 20,000 rows, so it runs on
2,000 rows (with the kernel beside it for the ratio); the kernel also runs on the full 20,000.
A second pair of lines does the same for a continuous target, whose split sides are scored by the
Kolmogorov-Smirnov statistic (full size for both).

Prints `name: value` lines; run against the installed package or with PYTHONPATH=src:

    python3 benchmarks/bench_exploratory.py
"""
from __future__ import annotations

import logging
import time
from typing import Any, Callable, Dict, Tuple

import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

from vorq import _core
from vorq import _sample_distances as distances
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.pipelines import BiasEDAPipeline

ROWS = 20_000
REFERENCE_ROWS = 2_000
# Nodes below a fifth of the rows are not split: a tree of about a dozen splits at any size.
MIN_SAMPLES_SHARE = 0.2
CATEGORICAL = ["region", "plan", "channel", "segment", "tier"]
CONTINUOUS = ["age", "income", "tenure", "balance", "score"]


def make_dataset(rows: int, categorical_target: bool, seed: int = 5) -> Any:
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "region": rng.choice(["north", "south", "east", "west"], rows),
        "plan": rng.choice(["basic", "plus"], rows),
        "channel": rng.choice(["web", "shop", "phone"], rows),
        "segment": rng.choice(["a", "b", "c", "d", "e"], rows),
        "tier": rng.choice(["1", "2", "3"], rows),
        # Banded numbers, as such data usually comes: a node tried at every distinct value (which
        # small nodes are) has a dozen candidates per column, not one per row.
        "age": (rng.integers(18, 80, rows) // 5 * 5).astype(float),
        "income": np.floor(rng.lognormal(1.5, 0.4, rows)).clip(0, 11),
        "tenure": rng.integers(0, 12, rows).astype(float),
        "balance": rng.binomial(10, 0.4, rows).astype(float),
        "score": rng.integers(0, 10, rows).astype(float),
    })
    lift = (frame["region"] == "west") * 0.3 + (frame["age"] < 30) * 0.15
    if categorical_target:
        frame["target"] = (rng.random(rows) < 0.3 + lift).astype(int)
    else:
        frame["target"] = rng.normal(size=rows) + lift * 3
    builder = SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="target", cat_features=CATEGORICAL,
                                                  train_valid_test_splits=(1.0, 0.0, 0.0))
    return (builder.set_categorical_target() if categorical_target else builder.set_continuous_target()).build()


class PermutationCount:
    """Counts the shuffles drawn, through the two places that draw them."""

    def __init__(self) -> None:
        self.shuffles = 0

    def __enter__(self) -> "PermutationCount":
        self._skip, self._null = distances.skip_shuffles, _core.hellinger_null_distances

        def skip(length: int, count: int) -> None:
            self.shuffles += count
            self._skip(length, count)

        def null(key: Any, pos: int, codes: Any, n_codes: int, child: int, samples: int) -> Any:
            self.shuffles += samples
            return self._null(key, pos, codes, n_codes, child, samples)

        distances.skip_shuffles = skip
        _core.hellinger_null_distances = null
        return self

    def __exit__(self, *exc: Any) -> None:
        distances.skip_shuffles, _core.hellinger_null_distances = self._skip, self._null


def run(dataset: Any, metric: Callable[..., Any], rows: int) -> Tuple[float, pd.DataFrame]:
    pipeline = BiasEDAPipeline(dataset=dataset, distance_metric=metric, min_samples=int(rows * MIN_SAMPLES_SHARE),
                               name="bench", record_to_db=False)
    start = time.perf_counter()
    pipeline.run()
    return time.perf_counter() - start, pipeline.get_EDA_summary()


def same(a: pd.DataFrame, b: pd.DataFrame) -> bool:
    return a.drop(columns="segment_mask").equals(b.drop(columns="segment_mask"))


def plain_ks(a: Any, b: Any) -> Any:
    return ks_2samp(a, b)


def main() -> None:
    # The pipelines' progress records would mix with the figures on standard output.
    logging.getLogger("vorq").setLevel(logging.WARNING)
    results: Dict[str, Any] = {}
    small = make_dataset(REFERENCE_ROWS, categorical_target=True)
    kernel_small, kernel_summary = run(small, distances.hellinger_distance, REFERENCE_ROWS)
    reference_small, reference_summary = run(small, distances._hellinger_distance_reference, REFERENCE_ROWS)
    results["hellinger_pipeline_kernel_seconds_2000x10"] = kernel_small
    results["hellinger_pipeline_reference_seconds_2000x10"] = reference_small
    results["hellinger_pipeline_ratio_2000x10"] = reference_small / kernel_small
    results["hellinger_same_summary_2000x10"] = same(kernel_summary, reference_summary)

    full = make_dataset(ROWS, categorical_target=True)
    with PermutationCount() as count:
        kernel_full, summary = run(full, distances.hellinger_distance, ROWS)
    results["hellinger_pipeline_kernel_seconds_20000x10"] = kernel_full
    results["hellinger_segments_20000x10"] = len(summary)
    results["hellinger_permutations_20000x10"] = count.shuffles
    results["hellinger_pipeline_ns_per_permutation_per_row_20000x10"] = kernel_full / count.shuffles / ROWS * 1e9
    # Scaled by the rows resampled, the reference at 2,000 rows against the kernel at 20,000.
    with PermutationCount() as small_count:
        run(small, distances.hellinger_distance, REFERENCE_ROWS)
    reference_per_row = reference_small / small_count.shuffles / REFERENCE_ROWS * 1e9
    results["hellinger_reference_ns_per_permutation_per_row_2000x10"] = reference_per_row

    state = np.random.get_state()
    start = time.perf_counter()
    _core.legacy_skip_shuffles(state[1], state[2], ROWS, 1000)
    results["kernel_skip_ns_per_permutation_per_row"] = (time.perf_counter() - start) / 1000 / ROWS * 1e9
    codes = np.random.default_rng(0).integers(0, 2, ROWS)
    start = time.perf_counter()
    _core.hellinger_null_distances(state[1], state[2], codes, 2, ROWS // 5, 1000)
    results["kernel_null_ns_per_permutation_per_row"] = (time.perf_counter() - start) / 1000 / ROWS * 1e9

    continuous = make_dataset(ROWS, categorical_target=False)
    ks_kernel, ks_kernel_summary = run(continuous, ks_2samp, ROWS)
    ks_reference, ks_reference_summary = run(continuous, plain_ks, ROWS)
    results["ks_pipeline_kernel_seconds_20000x10"] = ks_kernel
    results["ks_pipeline_reference_seconds_20000x10"] = ks_reference
    results["ks_pipeline_ratio_20000x10"] = ks_reference / ks_kernel
    results["ks_same_summary_20000x10"] = same(ks_kernel_summary, ks_reference_summary)

    for name, value in results.items():
        print(f"{name}: {value:.4g}" if isinstance(value, float) else f"{name}: {value}")


if __name__ == "__main__":
    main()
