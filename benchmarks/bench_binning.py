"""Quantile binning of the binning step: the thresholds (linear quantiles of the training values at the
ten default levels) and the bins of every value, kernel against the NumPy reference, over 1,000,000 rows
x 20 continuous features. Prints `name: value` lines; the ratio is reference time / kernel time."""
import time

import numpy as np

from vorq.pipelines._repair.binning import DEFAULT_BINNING_QUANTILES, _bin_by_quantiles_reference, bin_by_quantiles

ROWS = 1_000_000
FEATURES = 20
REPEATS = 3


def make_columns(rng):
    columns = []
    for i in range(FEATURES):
        kind = i % 4
        if kind == 0:
            column = rng.normal(size=ROWS)
        elif kind == 1:
            column = rng.lognormal(10, 1, size=ROWS)
        elif kind == 2:
            column = rng.integers(18, 90, size=ROWS).astype(np.float64)  # many ties
        else:
            column = rng.uniform(-1, 1, size=ROWS)
            column[rng.random(ROWS) < 0.01] = np.nan  # missing values stay out of the quantiles
        columns.append(column)
    return columns


def bin_all(binning, columns):
    return [binning(column, DEFAULT_BINNING_QUANTILES, [column]) for column in columns]


def best_time(binning, columns):
    best = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = bin_all(binning, columns)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    columns = make_columns(np.random.default_rng(7))
    kernel_time, fast = best_time(bin_by_quantiles, columns)
    reference_time, slow = best_time(_bin_by_quantiles_reference, columns)
    for (thresholds, bins), (ref_thresholds, ref_bins) in zip(fast, slow):
        assert np.array_equal(thresholds.view(np.int64), ref_thresholds.view(np.int64))
        assert np.array_equal(bins[0], ref_bins[0], equal_nan=True)
    print("binning_kernel_ms: %.1f" % (kernel_time * 1000))
    print("binning_reference_ms: %.1f" % (reference_time * 1000))
    print("binning_thresholds_and_bins_1m_x_20: %.2f" % (reference_time / kernel_time))


if __name__ == "__main__":
    main()
