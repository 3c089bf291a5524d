"""Split search of the segment trees at the root node: the C++ core against the NumPy reference.

For every feature of a mixed table (integer and float features, categorical and continuous, some
with missing values) it makes the candidate values, the rows on each side of every candidate, and
the two child masks of a split. The NumPy reference does what the hook-by-hook search does: one
pair of masks over the whole column per candidate, counted. The kernel sorts the feature once,
counts both sides of every candidate from the sorted values and builds the masks of the split
that growth makes. Prints `name: value` lines; run against the installed package:

    python3 benchmarks/bench_segment_tree.py
"""
from __future__ import annotations

import math
import time
from typing import Callable, List, Tuple

import numpy as np

from vorq._trees import split_search as ss

MIN_SAMPLES = 2
FEATURES = 20


def make_features(rows: int, seed: int = 7) -> List[Tuple[np.ndarray, bool]]:
    """(column, categorical) pairs: 8 float and 4 integer continuous features, 8 categorical."""
    rng = np.random.default_rng(seed)
    features: List[Tuple[np.ndarray, bool]] = []
    for i in range(8):
        values = rng.normal(100.0, 25.0, rows) * (i + 1)
        if i % 3 == 0:
            values[rng.random(rows) < 0.02] = np.nan
        features.append((values, False))
    for i in range(4):
        features.append((rng.integers(0, 10 ** (i + 3), rows).astype(np.int64), False))
    for i in range(8):
        levels = (3, 5, 12, 30)[i % 4]
        codes = rng.integers(0, levels, rows)
        features.append((codes.astype(np.int64) if i < 4 else codes.astype(np.float64), True))
    assert len(features) == FEATURES
    return features


def candidates_of(column: np.ndarray, categorical: bool, reference: bool) -> list:
    if categorical:
        make = ss._categorical_candidates_reference if reference else ss.categorical_candidates
        return make(column)
    make = ss._continuous_candidates_reference if reference else ss.continuous_candidates
    return make(column, MIN_SAMPLES, len(column)).candidates


def sides(categorical: bool) -> Tuple[ss.SplitFunction, ss.SplitFunction]:
    return (ss.equal_to, ss.not_equal_to) if categorical else (ss.less_or_equal, ss.greater_than)


def root_search_reference(features: List[Tuple[np.ndarray, bool]]) -> int:
    """NumPy: the candidates, then both child masks of every candidate over the whole column,
    counted."""
    total = 0
    for column, categorical in features:
        parent = np.ones(len(column), dtype=bool)
        left_function, right_function = sides(categorical)
        for value in candidates_of(column, categorical, reference=True):
            left = ss._child_mask_reference(column, parent, left_function, value)
            right = ss._child_mask_reference(column, parent, right_function, value)
            total += int(np.count_nonzero(left)) + int(np.count_nonzero(right))
    return total


def root_search_kernel(features: List[Tuple[np.ndarray, bool]]) -> int:
    """C++: the candidates with the rows on each side of every one from one sort, then both child
    masks of the split that growth makes (here the middle candidate)."""
    total = 0
    for column, categorical in features:
        parent = np.ones(len(column), dtype=bool)
        candidates, left_counts, right_counts = ss.candidate_sides(column, categorical, MIN_SAMPLES, len(column))
        if not candidates:
            continue
        total += int(left_counts.sum()) + int(right_counts.sum())
        chosen = candidates[len(candidates) // 2]
        left_function, right_function = sides(categorical)
        ss.child_mask(column, parent, left_function, chosen)
        ss.child_mask(column, parent, right_function, chosen)
    return total


def masks_every_candidate(features: List[Tuple[np.ndarray, bool]], reference: bool) -> int:
    make = ss._child_mask_reference if reference else ss.child_mask
    total = 0
    for column, categorical in features:
        parent = np.ones(len(column), dtype=bool)
        left_function, right_function = sides(categorical)
        for value in candidates_of(column, categorical, reference=reference):
            total += int(np.count_nonzero(make(column, parent, left_function, value)))
            total += int(np.count_nonzero(make(column, parent, right_function, value)))
    return total


def best_time(run: Callable[[], int], repeats: int = 7) -> Tuple[float, int]:
    best = math.inf
    result = 0
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def main() -> None:
    for rows in (100_000, 200_000):
        features = make_features(rows)
        kernel, kernel_total = best_time(lambda: root_search_kernel(features))
        reference, reference_total = best_time(lambda: root_search_reference(features))
        assert kernel_total == reference_total, "the two paths counted different sides"
        print(f"split_search_root_{rows}x{FEATURES}: {reference / kernel:.1f}")
        print(f"split_search_root_{rows}x{FEATURES}_ms: {kernel * 1e3:.2f} (NumPy {reference * 1e3:.1f})")
        kernel_masks, fast_total = best_time(lambda: masks_every_candidate(features, reference=False))
        reference_masks, slow_total = best_time(lambda: masks_every_candidate(features, reference=True))
        assert fast_total == slow_total
        print(f"child_masks_every_candidate_{rows}x{FEATURES}: {reference_masks / kernel_masks:.1f}")

    sizes = (25_000, 50_000, 100_000, 200_000, 400_000)
    times = []
    for rows in sizes:
        features = make_features(rows)
        elapsed, _ = best_time(lambda: root_search_kernel(features))
        times.append(elapsed)
        print(f"split_search_kernel_ns_per_row_{rows}: {elapsed / rows / FEATURES * 1e9:.1f}")
    n_log_n = (sizes[-1] * math.log2(sizes[-1])) / (sizes[0] * math.log2(sizes[0]))
    print(f"split_search_kernel_growth_vs_n_log_n_{sizes[0]}_to_{sizes[-1]}: {times[-1] / times[0] / n_log_n:.2f}")


if __name__ == "__main__":
    main()
