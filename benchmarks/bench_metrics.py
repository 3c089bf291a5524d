"""Times the metric and measure kernels against their plain NumPy/SciPy references on 1,000,000
values and prints `name: ratio` lines (reference time / kernel time).

Run against the installed package: python3 benchmarks/bench_metrics.py
"""
from __future__ import annotations

from typing import Callable

import numpy as np

from _timing import best_time
from vorq import measures, metrics
from vorq.calculation_handlers import _default_histogram_handler_reference, default_histogram_handler
from vorq.drift_measures import psi

N = 1_000_000
REPEATS = 3


def report(name: str, kernel: Callable[[], object], reference: Callable[[], object]) -> None:
    kernel_time, reference_time = best_time(kernel, REPEATS), best_time(reference, REPEATS)
    print(f"{name}: {reference_time / kernel_time:.1f}  "
          f"(kernel {kernel_time * 1000:.1f} ms, reference {reference_time * 1000:.1f} ms)")


def main() -> None:
    rng = np.random.default_rng(0)
    psi_of = psi.__wrapped__.__wrapped__  # the measure on two binned distributions
    base, comparison = rng.normal(size=N // 2), rng.normal(0.1, 1.2, size=N // 2)
    for bucket_type in ("bins", "quantiles"):
        report(f"binning+psi[{bucket_type}]",
               lambda: psi_of(*default_histogram_handler(base, comparison, bucket_type=bucket_type)),
               lambda: psi_of(*_default_histogram_handler_reference(base, comparison, bucket_type=bucket_type)))

    pred, label = rng.integers(0, 2, size=N), rng.integers(0, 2, size=N)
    protected = rng.choice(np.array(["a", "b", "c"]), size=N)
    masks = [protected == "a", protected == "b"]
    report("confusion_counts[int]",
           lambda: metrics._confusion_counts(pred, label, 1, 0, masks),
           lambda: metrics._confusion_counts_reference(pred, label, 1, 0, masks))
    group_arguments = (metrics.true_pos_rate, pred, label, protected, None, "a", "b", 1, 0)
    report("metric_diff groups[true_pos_rate]",
           lambda: metrics._group_values(*group_arguments),
           lambda: metrics._group_values_reference(*group_arguments))

    x = rng.choice(np.array(["p", "q", "r", "s"]), size=N)
    y = np.round(rng.normal(size=N), 2)  # ties, as real features have them
    x_values, categories, _, codes = measures._categories(x)
    report("rankbiserial U (4 categories)",
           lambda: measures._pair_u_statistics(x_values, y, categories, codes),
           lambda: measures._pair_u_statistics_reference(x_values, y, categories, codes))
    report("epsilonSquare H (4 categories)",
           lambda: measures._kruskal_statistic(x_values, y, categories, codes),
           lambda: measures._kruskal_statistic_reference(x_values, y, categories, codes))
    report("cramersv", lambda: measures.cramersv(x, pred), lambda: measures._cramersv_reference(x, pred))


if __name__ == "__main__":
    main()
