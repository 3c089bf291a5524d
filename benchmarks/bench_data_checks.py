"""Times the single-dataset data checks and the fingerprint comparison on large frames.

Prints `name: value` lines:
- the single-dataset pipeline (ordering, missing-id and duplicate checks) on 1,000,000 rows of which
  100,000 violate each check: seconds and nanoseconds per row, with the violating rows counted (issues
  made only up to the storage limit) and, for the ratio, taken one by one as rows of another kind of
  dataset are;
- the fingerprint comparison of two 1,000,000-row frames: seconds and nanoseconds per row.
Run against the installed package or with PYTHONPATH=src: python3 benchmarks/bench_data_checks.py [rows]
"""
from __future__ import annotations

import logging
import sys
import time
from typing import Callable, Tuple

import numpy as np
import pandas as pd

from vorq.datasets.pandas import SimplePandasDataset
from vorq.fingerprint import compare_datasets
from vorq.pipelines import IdentifySoloDatasetIssuesPipeline


class OneByOneDataset(SimplePandasDataset):
    """The same dataset whose row checks hand their rows out one by one, without a count."""

    def check_column_ordering_violations(self, gt_feature, lt_feature, ids=None):
        return (pair for pair in super().check_column_ordering_violations(gt_feature, lt_feature, ids))

    def check_missing_ids(self, id_feature, primary_ids=None):
        return (pair for pair in super().check_missing_ids(id_feature, primary_ids))

    def check_duplicate_row_violations(self, duplicate_features_subset=None, ids=None):
        return (pair for pair in super().check_duplicate_row_violations(duplicate_features_subset, ids))


def checked_frame(rows: int, violating: int, seed: int = 0) -> pd.DataFrame:
    """Rows with two ids, an ordered pair of columns and a column of group keys; `violating` rows break
    each check: their start lies after their end, their first id is empty, their key is shared."""
    rng = np.random.default_rng(seed)
    start = rng.normal(0.0, 1.0, rows)
    end = start + rng.uniform(0.1, 1.0, rows)
    broken = rng.choice(rows, violating, replace=False)
    end[broken] = start[broken] - 1.0
    record_id = np.arange(rows, dtype=float)
    record_id[rng.choice(rows, violating, replace=False)] = np.nan
    key = np.arange(rows)
    shared = rng.choice(rows, violating, replace=False)
    key[shared] = -(np.arange(violating) // 2) - 1
    return pd.DataFrame({"record_id": record_id, "reference": np.arange(rows), "start": start, "end": end,
                         "key": key, "target": rng.integers(0, 2, rows)})


def dataset_of(kind: type, frame: pd.DataFrame) -> SimplePandasDataset:
    features = ["record_id", "reference", "start", "end", "key"]
    return kind(x_train=frame[features], y_train=frame["target"], feature_names=features,
                continuous_features=["start", "end", "key"], id_features=["record_id", "reference"],
                target_name="target")


def timed(run: Callable[[], object]) -> Tuple[float, object]:
    began = time.perf_counter()
    result = run()
    return time.perf_counter() - began, result


def run_checks(dataset: SimplePandasDataset) -> IdentifySoloDatasetIssuesPipeline:
    pipeline = IdentifySoloDatasetIssuesPipeline(dataset, orderings=[("start", "end")], filter_ids=["record_id"],
                                                 duplicate_features_subset=["key"])
    pipeline.run()
    return pipeline


def fingerprint_frames(rows: int, seed: int = 1) -> Tuple[pd.DataFrame, pd.DataFrame]:
    rng = np.random.default_rng(seed)

    def frame(shift: float) -> pd.DataFrame:
        return pd.DataFrame({
            "amount": rng.lognormal(3.0 + shift, 1.0, rows),
            "score": rng.normal(shift, 1.0, rows),
            "visits": rng.poisson(3, rows),
            "city": rng.choice(np.array(["Paris", "Oslo", "Lima", "Rome"], dtype=object), rows),
            "day": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D"),
        })

    return frame(0.0), frame(0.05)


def main() -> None:
    logging.disable(logging.INFO)
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    violating = rows // 10
    frame = checked_frame(rows, violating)

    counted_seconds, counted = timed(lambda: run_checks(dataset_of(SimplePandasDataset, frame)))
    one_by_one_seconds, one_by_one = timed(lambda: run_checks(dataset_of(OneByOneDataset, frame)))
    assert counted.aggregate_issues == one_by_one.aggregate_issues
    assert [issue.record for issue in counted.issues] == [issue.record for issue in one_by_one.issues]
    found = [aggregate.issues_found for aggregate in counted.aggregate_issues]
    print("single-dataset checks rows: %d" % rows)
    print("single-dataset checks violations found (order, missing id, duplicate): %s" % found)
    print("single-dataset checks counted seconds: %.3f" % counted_seconds)
    print("single-dataset checks counted ns per row: %.1f" % (counted_seconds / rows * 1e9))
    print("single-dataset checks one by one seconds: %.3f" % one_by_one_seconds)
    print("single-dataset checks one by one ns per row: %.1f" % (one_by_one_seconds / rows * 1e9))
    print("single-dataset checks one by one / counted: %.1f" % (one_by_one_seconds / counted_seconds))

    first, second = fingerprint_frames(rows)
    seconds, result = timed(lambda: compare_datasets(first, second, margin=0.9))
    print("fingerprint comparison rows per frame: %d (%s, %d checks)" % (rows, result.type.value, result.total))
    print("fingerprint comparison seconds: %.3f" % seconds)
    print("fingerprint comparison ns per row: %.1f" % (seconds / (2 * rows) * 1e9))


if __name__ == "__main__":
    main()
