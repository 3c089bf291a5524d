"""Times the feature drift scan with every registered drift measure on large datasets.

Prints `name: value` lines: the whole scan (1,000,000 base and 1,000,000 comparison rows, 50 features:
40 continuous, 10 categorical, the three built-in measures) beside SciPy's `ks_2samp` alone over the same
columns, whose p-values the scan's must agree with within 1e-12 relative (the core computes the
distribution of the statistic that SciPy computes, to that tolerance); then the seconds per feature and million rows at a
quarter, half and the full row count and at half the features, which stay flat while the scan grows
linearly in rows and features.

Run against the installed package: python3 benchmarks/bench_drift_scan.py
"""
import logging
import time

import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

from vorq.datasets.pandas import SimplePandasDataset
from vorq.drift_measures import DRIFT_MEASURES
from vorq.pipelines import IdentifyFeatureDriftPipeline

ROWS = 1_000_000
FEATURES = 50
CATEGORICAL_SHARE = 5  # one feature in five is categorical


def make_dataset(rows, features, shift, seed):
    rng = np.random.default_rng(seed)
    columns, categorical, continuous = {}, [], []
    for i in range(features):
        name = "f%02d" % i
        if i % CATEGORICAL_SHARE == CATEGORICAL_SHARE - 1:
            columns[name] = rng.integers(0, 8 + int(shift * 2), size=rows)
            categorical.append(name)
        else:
            columns[name] = rng.normal(shift, 1.0 + shift / 2, size=rows)
            continuous.append(name)
    frame = pd.DataFrame(columns)
    target = pd.Series(rng.integers(0, 2, size=rows), name="target")
    return SimplePandasDataset(
        x_train=frame, y_train=target, feature_names=list(frame.columns), categorical_features=categorical,
        continuous_features=continuous, target_name="target",
    )


def timed_scan(rows, features):
    """(seconds, pipeline) of one feature drift scan of every registered measure."""
    base = make_dataset(rows, features, shift=0.0, seed=1)
    comparison = make_dataset(rows, features, shift=0.3, seed=2)
    pipeline = IdentifyFeatureDriftPipeline(datasets=[base, comparison], drift_measures=list(DRIFT_MEASURES),
                                            threshold_lower=0.0, threshold_upper=0.2, ignore_lower=True,
                                            name="BenchDrift")
    started = time.perf_counter()
    pipeline.run()
    elapsed = time.perf_counter() - started
    assert len(pipeline.store.drift_measures) == features
    return elapsed, pipeline


def ks_2samp_alone(pipeline):
    """(seconds, p-values by feature) of SciPy's ks_2samp over the scanned columns."""
    base, comparison = pipeline.datasets
    started = time.perf_counter()
    pvalues = {name: ks_2samp(base.feature(name), comparison.feature(name))[1] for name in pipeline.features}
    return time.perf_counter() - started, pvalues


def main():
    # The scan logs a few lines per feature and measure; they would drown the results.
    logging.getLogger("vorq").setLevel(logging.WARNING)
    full, pipeline = timed_scan(ROWS, FEATURES)
    scipy_seconds, pvalues = ks_2samp_alone(pipeline)
    scanned = {name: values["kolmogorov_smirnov"] for name, values in pipeline.store.drift_measures.items()}
    differences = [abs(scanned[name] - pvalue) / pvalue if pvalue else abs(scanned[name]) for name, pvalue in pvalues.items()]
    assert max(differences) <= 1e-12, "the scan's p-values differ from ks_2samp's"
    print("drift_scan_measures: %s" % ", ".join(measure.__name__ for measure in DRIFT_MEASURES))
    print("drift_scan_%d_rows_%d_features_seconds: %.3f" % (ROWS, FEATURES, full))
    print("ks_2samp_alone_%d_rows_%d_features_seconds: %.3f" % (ROWS, FEATURES, scipy_seconds))
    print("drift_scan_vs_ks_2samp_alone: %.3f" % (full / scipy_seconds))
    print("drift_scan_pvalues_within_1e-12_of_ks_2samp: %d of %d (largest relative difference %.2g)"
          % (len(pvalues), FEATURES, max(differences)))
    for rows, features in ((ROWS // 4, FEATURES), (ROWS // 2, FEATURES), (ROWS, FEATURES // 2)):
        seconds, _ = timed_scan(rows, features)
        print("drift_scan_%d_rows_%d_features_seconds_per_feature_and_million_rows: %.3f"
              % (rows, features, seconds / features * 1_000_000 / rows))
    print("drift_scan_%d_rows_%d_features_seconds_per_feature_and_million_rows: %.3f"
          % (ROWS, FEATURES, full / FEATURES * 1_000_000 / ROWS))


if __name__ == "__main__":
    main()
