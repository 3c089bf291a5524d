"""The exploratory bias pipeline on tables of integer-coded features with a two-valued target, and
the C++ kernels of the exploratory trees against their NumPy references.

With more than 2,000 rows the two-valued target and the coded features count as categories (by the
share of distinct values), so the pipeline compares segments by the Hellinger distance and its
resampled p-value; below that they count as numbers, compared by the Kolmogorov-Smirnov test. Either
way at the default of one row per segment: the tree grows until its leaves hold one combination of
the features. Printed:

- the pipeline on 6,366 rows x 8 features (goal: under 10 s) and on 100,000 x 10 (goal: under 2
  minutes), and the growth of its time from 10,000 to 100,000 rows x 10 against n log n
  (time(100k) / time(10k) over (100k log 100k) / (10k log 10k); goal: at most 1);
- the pipeline on 2,000 rows x 8 (goal: under 2 s) and the growth of its time from 500 rows x 8,
  likewise against n log n (goal: at most 1), both with the Kolmogorov-Smirnov test;
- the tree with all kernels against the tree with the plain references (the Hellinger test resampled
  in NumPy, each split side scored by the plain distance, candidate by candidate) on 2,000 rows of
  mixed features, and whether both list the same summary;
- the shuffled null distances of `calculate_subset_distance_dist` in the core against its plain loop;
- the Kolmogorov-Smirnov side scoring of a continuous target, kernel against plain metric;
- NumPy's legacy hypergeometric draws made in the core against NumPy's own (100,000 draws of a census
  shape), the core's nanoseconds per draw for a few shapes, and 2,000 resampled Hellinger tests in one
  call of the core against the tests one by one with NumPy's draws (the same draws and generator
  state, checked);
- the pipeline on one text column of many categories, each leaning its own way (100 over 2,000 rows
  up to 2,000 over 20,000; goal: under 10 s), and the growth of its time per doubling of the rows
  against n log n (goal: at most 1), with a digest of each summary;
- the pipeline with its defaults on the census-shaped training table of `_text_table` (32,561 rows,
  14 columns, 8 of them text; `race` protected; goal: under 30 s), with its legacy hypergeometric
  draws made in the core against the same run with NumPy making them (the same summary).

Prints `name: value` lines; run against the installed package or with PYTHONPATH=src:

    python3 benchmarks/bench_exploratory.py
"""
from __future__ import annotations

import functools
import hashlib
import logging
import math
import time
from typing import Any, Callable, Dict, List, Tuple
from unittest import mock

import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

import _text_table
from _timing import best_time
import vorq
from vorq import _legacy_random
from vorq import _sample_distances as distances
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.eda_decisiontree import VorqEDADecisionTree
from vorq.pipelines import BiasEDAPipeline

# Levels of the integer-coded features, as survey or claims tables code their answers.
LEVELS = [2, 3, 4, 5, 6, 3, 4, 2, 5, 3]
MIXED_ROWS = 2_000
KS_ROWS = 20_000
# The mixed and continuous tables: nodes below a fifth of the rows are not split.
MIN_SAMPLES_SHARE = 0.2


def coded_table(rows: int, features: int, seed: int = 7) -> Any:
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({f"q{i}": rng.integers(0, levels, rows) for i, levels in enumerate(LEVELS[:features])})
    lift = 0.25 * (frame["q0"] == 1) + 0.1 * (frame["q2"] >= 2)
    frame["target"] = (rng.random(rows) < 0.3 + lift).astype(int)
    # No kinds given: the builder judges them by the share of distinct values, as for any table.
    return SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="target",
                                               train_valid_test_splits=(1.0, 0.0, 0.0)).build()


def pipeline_seconds(dataset: Any, repeats: int = 1) -> float:
    """The shortest of `repeats` runs, each of a pipeline made (and so seeded) right before it."""
    return best_time(lambda: BiasEDAPipeline(dataset=dataset, name="bench", record_to_db=False).run(), repeats)


def mixed_frame(rows: int, categorical_target: bool, seed: int = 5) -> Tuple[pd.DataFrame, pd.Series]:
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
        return frame, pd.Series((rng.random(rows) < 0.3 + lift).astype(int))
    return frame, pd.Series(rng.normal(size=rows) + lift * 3)


class PlainSides(VorqEDADecisionTree):
    """The tree scoring each split side by the plain distance, candidate by candidate."""

    def _score_masked_segment(self, masked_segment: Any) -> Tuple[Any, Any]:
        side = self.y_mask[np.asarray(masked_segment, dtype=bool)]
        if self.distance_metric is distances._hellinger_distance_reference:
            return distances.calculate_hellinger_distance(self.y, side), None
        return self.distance_metric(self.y, side)[0], None


def grown_summary(x: pd.DataFrame, y: pd.Series, metric: Callable[..., Any], tree_class: type) -> Tuple[float, Any]:
    np.random.seed(13)
    start = time.perf_counter()
    tree = tree_class(x=x, y=y, categorical=list(x.columns[:5]), continuous=list(x.columns[5:]),
                      distance_metric=metric, min_samples=int(len(x) * MIN_SAMPLES_SHARE))
    summary = tree.get_demographic_summary()
    return time.perf_counter() - start, summary


def same(a: pd.DataFrame, b: pd.DataFrame, pvalue_rel: float = 0.0) -> bool:
    """The same summary; the p-values within `pvalue_rel` of each other (the core's exact p-values of
    the Kolmogorov-Smirnov test lie within 1e-12 of SciPy's)."""
    rest = ["segment_mask", "pvalue"]
    return bool(a.drop(columns=rest).equals(b.drop(columns=rest))
                and np.allclose(a["pvalue"], b["pvalue"], rtol=pvalue_rel, atol=0))


def plain_ks(a: Any, b: Any) -> Any:
    return ks_2samp(a, b)


def n_log_n(rows: int) -> float:
    return rows * math.log(rows)


# (categories, rows) of the table of one text column of many categories.
MANY_CATEGORIES: List[Tuple[int, int]] = [(100, 2_000), (200, 4_000), (400, 8_000), (1_000, 10_000), (2_000, 20_000)]
# The doublings of the rows among them, and the whole range.
GROWTH_STEPS = [(2_000, 4_000), (4_000, 8_000), (10_000, 20_000), (2_000, 20_000)]


def many_categories_table(categories: int, rows: int, seed: int = 0) -> Any:
    """One text column whose categories each lean their own way (the share of positives follows the
    category's number modulo 7), so the tree splits them off one by one."""
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, categories, rows)
    frame = pd.DataFrame({"category": np.char.add("c", codes.astype(str)).astype(object)})
    frame["target"] = (rng.random(rows) < codes % 7 / 7).astype(int)
    return SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="target", cat_features=["category"],
                                               train_valid_test_splits=(1.0, 0.0, 0.0)).build()


def census_table() -> Any:
    """The census-shaped training table, built as the README builds a dataset, `race` protected."""
    frame = _text_table.samples()[0]
    bias = vorq.BiasDatasetBuilder.bias_params(protected="race", privileged="race-00", unprivileged="race-01",
                                               positive_outcome_label=1, negative_outcome_label=0)
    return vorq.BiasDatasetBuilder.dataset(features=frame, label=_text_table.LABEL, bias_params=bias)


def digested_run(dataset: Any) -> Tuple[float, str]:
    """The seconds of one run of the pipeline and a digest of its summary (names, sizes, the bits
    of every distance and p-value, masks) and of the generator's state after it."""
    start = time.perf_counter()
    pipeline = BiasEDAPipeline(dataset=dataset, name="bench", record_to_db=False)
    pipeline.run()
    seconds = time.perf_counter() - start
    digest = hashlib.sha256()
    for row in pipeline.get_EDA_summary().itertuples(index=False):
        digest.update(repr((row.segment, int(row.sample_size), float(row.distance).hex(),
                            float(row.pvalue).hex())).encode())
        digest.update(np.packbits(np.asarray(row.segment_mask, dtype=bool)).tobytes())
    state = np.random.get_state()
    digest.update(state[1].tobytes() + repr(state[2:]).encode())
    return seconds, digest.hexdigest()[:16]


def many_categories(results: Dict[str, Any]) -> None:
    seconds = []
    for categories, rows in MANY_CATEGORIES:
        took, digest = digested_run(many_categories_table(categories, rows))
        seconds.append(took)
        results[f"many_categories_seconds_{categories}x{rows}"] = took
        results[f"many_categories_digest_{categories}x{rows}"] = digest
    timed = {rows: took for (_, rows), took in zip(MANY_CATEGORIES, seconds)}
    for small, large in GROWTH_STEPS:
        # Per doubling of the rows: the step's ratio taken to the power of one over its doublings.
        doublings = math.log2(large / small)
        growth = ((timed[large] / timed[small]) / (n_log_n(large) / n_log_n(small))) ** (1 / doublings)
        results[f"many_categories_growth_{small}_to_{large}_per_doubling_over_n_log_n"] = growth


def seeded_draws(draw: Callable[[], Any], seed: int = 13) -> Tuple[float, Any, Any]:
    np.random.seed(seed)
    start = time.perf_counter()
    drawn = draw()
    seconds = time.perf_counter() - start
    state = np.random.get_state()
    return seconds, drawn, (state[1].tobytes(), state[2:])


HYPERGEOMETRIC_SHAPES = [(5_000, 5_000, 3_000), (10_000, 10_000, 10), (10_000, 10_000, 11), (19_990, 10, 19_000)]


def legacy_draws(results: Dict[str, Any]) -> None:
    args = (25_561, 7_000, 16_000, 100_000)
    kernel, kernel_draws, kernel_state = seeded_draws(lambda: _legacy_random.hypergeometric(*args))
    numpy, numpy_draws, numpy_state = seeded_draws(lambda: _legacy_random._hypergeometric_reference(*args))
    results["hypergeometric_kernel_seconds_100000"] = kernel
    results["hypergeometric_numpy_seconds_100000"] = numpy
    results["hypergeometric_ratio_100000"] = numpy / kernel
    results["hypergeometric_same_draws_100000"] = bool(np.array_equal(kernel_draws, numpy_draws)
                                                       and kernel_state == numpy_state)
    # Nanoseconds per draw of the core for a million draws of one set each: HRUA, HYP at its largest
    # sample, HRUA at its smallest, and a set HRUA rejects most candidates of.
    for good, bad, sample in HYPERGEOMETRIC_SHAPES:
        seconds, _, _ = seeded_draws(functools.partial(_legacy_random.hypergeometric, good, bad, sample, 1_000_000))
        results[f"hypergeometric_ns_per_draw_{good}_{bad}_{sample}"] = seconds * 1e3
    rng = np.random.default_rng(3)
    cases = []
    for _ in range(2_000):
        parent = rng.integers(1, 400, 2)
        child = int(rng.integers(1, parent.sum() + 1))
        inner = rng.multivariate_hypergeometric(parent, child)
        cases.append((parent, inner, parent, child))
    kernel, kernel_tests, kernel_state = seeded_draws(lambda: distances.hellinger_tests(cases))
    plain, plain_tests, plain_state = seeded_draws(lambda: distances._hellinger_tests_reference(cases))
    results["hellinger_tests_kernel_seconds_2000"] = kernel
    results["hellinger_tests_numpy_seconds_2000"] = plain
    results["hellinger_tests_ratio_2000"] = plain / kernel
    results["hellinger_tests_same_2000"] = kernel_tests == plain_tests and kernel_state == plain_state


def census(results: Dict[str, Any]) -> None:
    dataset = census_table()
    kernel, kernel_digest = digested_run(dataset)
    # Without a state to hand the core, every draw is NumPy's own, as before the core drew them.
    with mock.patch.object(_legacy_random, "take_state", lambda length=0: None), \
            mock.patch.object(distances, "take_state", lambda length=0: None):
        numpy_draws, numpy_digest = digested_run(dataset)
    results["census_pipeline_seconds_32561x14"] = kernel
    results["census_pipeline_numpy_draws_seconds_32561x14"] = numpy_draws
    results["census_pipeline_ratio_32561x14"] = numpy_draws / kernel
    results["census_same_summary_32561x14"] = kernel_digest == numpy_digest
    results["census_digest_32561x14"] = kernel_digest


def main() -> None:
    # The pipelines' progress records would mix with the figures on standard output.
    logging.getLogger("vorq").setLevel(logging.WARNING)
    results: Dict[str, Any] = {}
    results["pipeline_seconds_6366x8"] = pipeline_seconds(coded_table(6_366, 8), repeats=3)
    # Both sizes take their best of two runs, so that a busy machine weighs on neither more.
    small = pipeline_seconds(coded_table(10_000, 10), repeats=2)
    large = pipeline_seconds(coded_table(100_000, 10), repeats=2)
    results["pipeline_seconds_10000x10"] = small
    results["pipeline_seconds_100000x10"] = large
    results["growth_10000_to_100000_over_n_log_n"] = (large / small) / (n_log_n(100_000) / n_log_n(10_000))
    below = pipeline_seconds(coded_table(500, 8), repeats=3)
    numbers = pipeline_seconds(coded_table(2_000, 8), repeats=3)
    results["pipeline_seconds_500x8"] = below
    results["pipeline_seconds_2000x8"] = numbers
    results["growth_500_to_2000_over_n_log_n"] = (numbers / below) / (n_log_n(2_000) / n_log_n(500))

    x, y = mixed_frame(MIXED_ROWS, categorical_target=True)
    kernel, kernel_summary = grown_summary(x, y, distances.hellinger_distance, VorqEDADecisionTree)
    reference, reference_summary = grown_summary(x, y, distances._hellinger_distance_reference, PlainSides)
    results["hellinger_tree_kernel_seconds_2000x10"] = kernel
    results["hellinger_tree_reference_seconds_2000x10"] = reference
    results["hellinger_tree_ratio_2000x10"] = reference / kernel
    results["hellinger_same_summary_2000x10"] = same(kernel_summary, reference_summary)

    codes = pd.Series(np.random.default_rng(0).integers(0, 2, MIXED_ROWS))
    subset = codes[: MIXED_ROWS // 5]
    statistic = distances.calculate_hellinger_distance
    start = time.perf_counter()
    distances.calculate_subset_distance_dist(codes, subset, statistic)
    shuffled_kernel = time.perf_counter() - start
    start = time.perf_counter()
    distances._calculate_subset_distance_dist_reference(codes, subset, statistic)
    shuffled_reference = time.perf_counter() - start
    results["shuffled_null_kernel_seconds_2000"] = shuffled_kernel
    results["shuffled_null_reference_seconds_2000"] = shuffled_reference
    results["shuffled_null_ratio_2000"] = shuffled_reference / shuffled_kernel

    x, y = mixed_frame(KS_ROWS, categorical_target=False)
    ks_kernel, ks_kernel_summary = grown_summary(x, y, ks_2samp, VorqEDADecisionTree)
    ks_reference, ks_reference_summary = grown_summary(x, y, plain_ks, VorqEDADecisionTree)
    results["ks_tree_kernel_seconds_20000x10"] = ks_kernel
    results["ks_tree_reference_seconds_20000x10"] = ks_reference
    results["ks_tree_ratio_20000x10"] = ks_reference / ks_kernel
    results["ks_same_summary_20000x10"] = same(ks_kernel_summary, ks_reference_summary, 1e-12)

    legacy_draws(results)
    many_categories(results)
    census(results)

    for name, value in results.items():
        print(f"{name}: {value:.4g}" if isinstance(value, float) else f"{name}: {value}")


if __name__ == "__main__":
    main()
