"""Times the population stability index on 1,000,000 base and 1,000,000 comparison values against a plain
NumPy psi, and prints `name: ratio` lines (NumPy time / vorq time; the goal is at least 2).

- Scott bins, as the feature drift scan makes them: the range and the spread of the pooled values, the
  edges of one width, then `psi` with those breakpoints. NumPy: `np.std`, `np.min` and `np.max` of the
  pooled values, the same edges, two `np.histogram` calls, the sum.
- Default bins: `psi` of the two raw samples (equal-width bins over the pooled range). NumPy: the pooled
  range, the same edges, two `np.histogram` calls, the sum.

Each pair of figures is measured in one run; the two values must be equal bit for bit.

Run against the installed package: python3 benchmarks/bench_psi.py
"""
from __future__ import annotations

from typing import Callable, Tuple

import numpy as np

from _timing import best_time
from vorq._pooled_statistics import pooled_range_and_spread
from vorq.calculation_handlers import default_bin_count
from vorq.drift_measures import psi
from vorq.pipelines._drift_columns import breakpoints_between

N = 1_000_000
REPEATS = 7
GOAL = 2.0


def numpy_psi_of_edges(base: np.ndarray, comparison: np.ndarray, edges: np.ndarray) -> float:
    """Two `np.histogram` calls and the psi sum, empty bins counted as the measure counts them."""
    shares = [np.histogram(sample, edges)[0] / len(sample) for sample in (base, comparison)]
    expected, new = (np.where(share == 0, 0.0001, share) for share in shares)
    return float(np.sum((expected - new) * np.log(expected / new)))


def numpy_psi_scott(base: np.ndarray, comparison: np.ndarray) -> float:
    pooled = np.concatenate([base, comparison])
    edges = breakpoints_between(len(pooled), float(np.std(pooled)), np.min(pooled), np.max(pooled))
    return numpy_psi_of_edges(base, comparison, edges)


def vorq_psi_scott(base: np.ndarray, comparison: np.ndarray) -> float:
    low, high, spread = pooled_range_and_spread(base, comparison)
    edges = breakpoints_between(len(base) + len(comparison), spread, low, high)
    return float(psi(base, comparison, breakpoints=edges).value)


def numpy_psi_default(base: np.ndarray, comparison: np.ndarray) -> float:
    pooled = np.concatenate([base, comparison])
    bins = default_bin_count(len(pooled))
    low, high = np.min(pooled), np.max(pooled)
    edges = (np.arange(0, bins + 1) / bins * 100) * ((high - low) / 100) + low
    edges[-1] = high
    return numpy_psi_of_edges(base, comparison, edges)


def vorq_psi_default(base: np.ndarray, comparison: np.ndarray) -> float:
    return float(psi(base, comparison).value)


def report(name: str, vorq: Callable[..., float], numpy: Callable[..., float],
           samples: Tuple[np.ndarray, np.ndarray]) -> None:
    assert vorq(*samples) == numpy(*samples), f"{name}: the values differ"
    vorq_time, numpy_time = best_time(lambda: vorq(*samples), REPEATS), best_time(lambda: numpy(*samples), REPEATS)
    print(f"{name}_numpy_over_vorq: {numpy_time / vorq_time:.2f}  (goal {GOAL:.0f}; vorq {vorq_time * 1000:.1f} ms, "
          f"NumPy {numpy_time * 1000:.1f} ms)")


def main() -> None:
    rng = np.random.default_rng(0)
    samples = (rng.normal(size=N), rng.normal(0.1, 1.2, size=N))
    report("psi_scott_bins_1000000_plus_1000000", vorq_psi_scott, numpy_psi_scott, samples)
    report("psi_default_bins_1000000_plus_1000000", vorq_psi_default, numpy_psi_default, samples)


if __name__ == "__main__":
    main()
