"""What the correlation and the measure-based leakage steps share: the part of the data they read,
the thresholds they record, the verdict on one (segment, feature) pair and the issue it raises.

A pair is a leakage when the absolute value passes the issue threshold (NaN never does); its segment
is a low-volume group when it holds at most `group_threshold` rows, and an issue is raised only for a
segment of at least `group_threshold` rows, so a segment of exactly that size is both. A value that
could not be computed is no pass either: its row reads "no_issue", and the aggregate does not count it
as tested.
"""
from __future__ import annotations

from logging import Logger
from typing import Any, Tuple

import pandas as pd

from vorq.pipeline_output import Issue, IssueBuilder
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.store import Store

__all__ = [
    "NO_ISSUE",
    "LOW_VOLUME_GROUP",
    "leakage_issue",
    "leakage_verdict",
    "part_suffix",
    "record_thresholds",
    "scanned_part",
    "uncomputed_values",
]

NO_ISSUE = "no_issue"
LOW_VOLUME_GROUP = "low_volume_group"


def part_suffix(dataset: Any) -> str:
    """The part a leakage step reads: the training part, or the validation part without training rows."""
    return "_training" if dataset.number_of_training_samples > 0 else "_validation"


def scanned_part(dataset: Any, compared: str) -> Tuple[pd.DataFrame, pd.Series]:
    """The features and the compared column (`compared` + the part's suffix) of the part read."""
    suffix = part_suffix(dataset)
    return getattr(dataset, "features" + suffix), getattr(dataset, compared + suffix)


def uncomputed_values(log: Logger, issue_key: str) -> UncomputedMeasures:
    """What warns of the values a step could not compute, naming its test ("target_leakage" is the
    target leakage test): a pipeline runs the target and the demographic step on the same features."""
    return UncomputedMeasures(log, issue_key.replace("_", " ") + " test")


def record_thresholds(store: Store, step_name: str, group_threshold: Any, issue_threshold: Any, metric: Any) -> None:
    """Append the step's three thresholds to the store's list, a parent's list included."""
    store.set_default("thresholds", [])
    store.thresholds.append((step_name, "group_threshold", group_threshold))
    store.thresholds.append((step_name, "issue_threshold", issue_threshold))
    store.thresholds.append((step_name, "issue_metric", metric))


def leakage_verdict(
    value: Any, group_volume: int, issue_name: str, issue_threshold: Any, group_threshold: Any
) -> Tuple[str, str, bool]:
    """(issue name or "no_issue", volume issue, whether an issue is raised) of one pair."""
    leaks = abs(value) > issue_threshold
    volume_issue = NO_ISSUE if group_volume > group_threshold else LOW_VOLUME_GROUP
    return (issue_name if leaks else NO_ISSUE), volume_issue, bool(leaks and group_volume >= group_threshold)


def leakage_issue(
    builder: IssueBuilder, issue_name: str, feature: str, label: Any, issue_threshold: Any, measure: Any, value: Any
) -> Issue:
    return (
        builder.reset()
        .add_issue_name(issue_name)
        .add_feature_name(feature)
        .add_segment(label)
        .add_upper_threshold(issue_threshold)
        .add_measure(measure, value)
        .build()
    )
