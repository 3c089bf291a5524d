"""Target and demographic leakage by one association metric, segment by segment.

For every segment that a labelling step stored and every feature, the step takes the metric of the
feature's values and the compared column's (the target, or the protected attribute) over the
segment's rows where both hold a value, read at row 0, column 1 of its result. Columns are made
comparable first: numbers as floats, text as sorted category codes, and a column that still cannot be
compared gives NaN, which is never a leakage and never a pass. With NumPy's `corrcoef`, the default,
all features of a segment without a missing value are correlated in one sweep of the compiled kernel.
"""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, List, Tuple

import numpy as np

from vorq.measures import present_pairs
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate, IssueBuilder
from vorq.pipelines._leakage.leakage_rows import (
    leakage_issue,
    leakage_verdict,
    record_thresholds,
    scanned_part,
    uncomputed_values,
)
from vorq._segment_correlation import comparable_column, comparable_matrix, segment_correlations

__all__ = ["DemographicLeakageStep", "TargetLeakageStep"]


class _CorrelationLeakageStep(Step):
    STEP_NAME = ""
    ISSUE_NAME = ""
    TAG = ""
    # The compared column's name in the dataset, and the prefix of the store keys of the rows.
    COMPARED = ""
    COMPARED_KEY = ""

    def __init__(self, issue_metric: Callable = np.corrcoef, issue_threshold: float = 0.9,
                 group_threshold: int = 1000):
        self.issue_metric = issue_metric
        self.issue_threshold = issue_threshold
        self.group_threshold = group_threshold

    def _values(self, features: "_PresentPairs", mask: np.ndarray) -> List[Any]:
        if self.issue_metric is np.corrcoef:
            return [float(value) for value in features.correlations(mask)]
        return [self.issue_metric(*features.pairs(i, mask))[0][1] for i in range(features.width)]

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        store = pipeline.store
        record_thresholds(store, self.STEP_NAME, self.group_threshold, self.issue_threshold, self.issue_metric)
        pipeline.add_tag(self.TAG)
        rows: List[Tuple[Any, ...]] = []
        aggregate = IssueAggregate(name=self.ISSUE_NAME, threshold=(0, self.issue_threshold))
        builder = IssueBuilder()
        dataset = store.dataset
        uncomputed = uncomputed_values(log, self.COMPARED_KEY)
        frame, compared_column = scanned_part(dataset, self.COMPARED)
        features = _PresentPairs(comparable_matrix(frame), comparable_column(compared_column))
        names = dataset.feature_names
        for label in store.segment_masks:
            mask = np.asarray(store.segment_masks[label], dtype=bool)
            group_volume = int(np.count_nonzero(mask))
            for name, value in zip(names, self._values(features, mask)):
                issue_name, volume_issue, raised = leakage_verdict(
                    value, group_volume, self.ISSUE_NAME, self.issue_threshold, self.group_threshold
                )
                if raised:
                    issue = leakage_issue(
                        builder, self.ISSUE_NAME, name, label, self.issue_threshold, self.issue_metric, value
                    )
                    aggregate.add_issue_found(issue)
                    pipeline.add_issue(issue)
                elif not uncomputed.left_out(name, self.issue_metric.__name__, value):
                    aggregate.measure = self.issue_metric
                    aggregate.add_issue_tested()
                rows.append((label, name, value, issue_name, group_volume, volume_issue))
        flagged = [row for row in rows if row[3] == self.ISSUE_NAME]
        setattr(store, self.COMPARED_KEY + "_data", rows)
        setattr(store, self.COMPARED_KEY + "_issues", flagged)
        self._summarise(store, flagged)
        pipeline.add_aggregate_issue(aggregate)

    def _summarise(self, store: Any, flagged: List[Tuple[Any, ...]]) -> None:
        """The target step leaves the summary to the demographic step, which runs after it."""


class _PresentPairs:
    """The comparable features and the compared column of a step, each feature correlated on the rows
    where both hold a value. The columns without a missing value share one sweep of the kernel over a
    segment; a column with one is correlated on its own rows."""

    def __init__(self, features: np.ndarray, compared: np.ndarray):
        self.features = features
        self.compared = compared
        self.width = features.shape[1]
        compared_missing = np.isnan(compared)
        self._compared_present = ~compared_missing if compared_missing.any() else None
        present = ~np.isnan(features)
        # Each gapped column as its own contiguous one-column matrix, made once for every segment.
        self._gapped = [(i, present[:, i], np.ascontiguousarray(features[:, i:i + 1]))
                        for i in range(self.width) if not present[:, i].all()]

    def _scored(self, mask: np.ndarray) -> np.ndarray:
        return mask if self._compared_present is None else mask & self._compared_present

    def correlations(self, mask: np.ndarray) -> np.ndarray:
        """Every feature's correlation with the compared column over the segment `mask` selects."""
        scored = self._scored(mask)
        values = segment_correlations(self.features, self.compared, scored)
        for i, present, column in self._gapped:
            values[i] = segment_correlations(column, self.compared, scored & present)[0]
        return values

    def pairs(self, i: int, mask: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """Feature i and the compared column over the segment, on the rows where both hold a value."""
        return present_pairs(self.features[mask, i], self.compared[mask])


class TargetLeakageStep(_CorrelationLeakageStep):
    STEP_NAME = "TargetLeakageStep"
    ISSUE_NAME = "target_leakage_issue"
    TAG = "Identify Data Leakage - Target leakage"
    COMPARED = "target"
    COMPARED_KEY = "target_leakage"


class DemographicLeakageStep(_CorrelationLeakageStep):
    STEP_NAME = "DemographicLeakageStep"
    ISSUE_NAME = "demographic_leakage_issue"
    TAG = "Identify Data Leakage - Demographic leakage"
    COMPARED = "protected"
    COMPARED_KEY = "demographic_leakage"

    def _summarise(self, store: Any, flagged: List[Tuple[Any, ...]]) -> None:
        store.issues_summary = list(store.target_leakage_issues) + flagged
