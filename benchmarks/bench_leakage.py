"""The correlation leakage step on 100 segments of a table of 100,000 rows and 50 features: the
segment correlation kernel (one sweep per segment for all features) against the reference, NumPy's
corrcoef feature by feature on the rows each segment mask selects. Prints `name: value` lines
(reference time / kernel time, and the seconds of each)."""
import time

import numpy as np
import pandas as pd

from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasDataset
from vorq.pipeline import Pipeline
from vorq.pipelines import TargetLeakageStep
from vorq._segment_correlation import _segment_correlations_reference, segment_correlations
from vorq.store import Store

ROWS, FEATURES, SEGMENTS = 100_000, 50, 100


def corrcoef_per_feature(x, y):
    """NumPy's corrcoef under another name, so the step takes its feature-by-feature path."""
    return np.corrcoef(x, y)


class StepRun(Pipeline):
    TYPE = "bench"

    def __init__(self, dataset, masks):
        store = Store()
        store.dataset = dataset
        store.segment_masks = masks
        super().__init__(name="bench", steps=[], store=store, record_to_db=False)


def timed(function, *args):
    start = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - start, result


def main():
    rng = np.random.default_rng(0)
    target = rng.integers(0, 2, ROWS)
    features = rng.normal(size=(ROWS, FEATURES))
    features[:, 0] = target + rng.normal(0, 0.1, ROWS)
    compared = target.astype(np.float64)
    # Segments of every size from 1% to 50% of the rows.
    masks = {label: rng.random(ROWS) < share for label, share in enumerate(np.linspace(0.01, 0.5, SEGMENTS))}

    kernel_time, kernel = timed(lambda: [segment_correlations(features, compared, m) for m in masks.values()])
    reference_time, reference = timed(
        lambda: [_segment_correlations_reference(features, compared, m) for m in masks.values()])
    np.testing.assert_allclose(kernel, reference, rtol=0, atol=1e-12, equal_nan=True)
    print("segment_correlations_kernel_s:", round(kernel_time, 3))
    print("segment_correlations_reference_s:", round(reference_time, 3))
    print("segment_correlations_ratio:", round(reference_time / kernel_time, 1))

    frame = pd.DataFrame(features, columns=["f%02d" % i for i in range(FEATURES)])
    dataset = BiasPandasDataset(
        x_train=frame, y_train=pd.Series(target, name="y"), protected_train=pd.Series(np.where(target, "m", "f")),
        col={"features_col": list(frame.columns), "cat_col": [], "cont_col": list(frame.columns)},
        target_name="y", protected_name="group",
    )
    step_times = {}
    for name, metric in (("kernel", np.corrcoef), ("reference", corrcoef_per_feature)):
        run = StepRun(dataset, masks)
        step_times[name], _ = timed(TargetLeakageStep(issue_metric=metric).execute, run.log, run)
    print("leakage_step_kernel_s:", round(step_times["kernel"], 3))
    print("leakage_step_reference_s:", round(step_times["reference"], 3))
    print("leakage_step_ratio:", round(step_times["reference"] / step_times["kernel"], 1))


if __name__ == "__main__":
    main()
