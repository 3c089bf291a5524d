"""update_segments: a tree's findings as segments, issues and aggregate counts of a pipeline."""
from __future__ import annotations

import numpy as np
import pytest

from vorq.algorithms.segment_types import SegmentSummary
from vorq.metrics import accuracy
from vorq.pipeline import Pipeline
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines.pipeline_steps.utils import update_segments
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures


def summary(rows, score, raw="", parent=None):
    mask = np.zeros(10, dtype=bool)
    mask[:rows] = True
    return SegmentSummary(mask, score, rows, 10, raw, parent)


@pytest.fixture
def tree_result():
    every = {"all": summary(10, 0.8), "`a` <= 1": summary(4, 0.3, "`a` <= 1", ""),
             "`a` > 1": summary(6, 0.9, "`a` > 1", "")}
    return every, {"`a` <= 1": every["`a` <= 1"]}


def record(pipeline, every, critical, labels, **extra):
    update_segments(segment_masks={label: None for label in labels}, segment_business_rules=labels,
                    all_segments=every, critical_segments=critical, pipeline=pipeline, issue_name="acc_low",
                    athreshold_interval=(0.5, 1.0), **extra)


def test_segments_issues_and_counts(tree_result):
    every, critical = tree_result
    pipeline = Pipeline(name="p", steps=[])
    aggregate = IssueAggregate(name="acc_low")
    record(pipeline, every, critical, {0: "all", 1: "`a` <= 1", 2: "`a` > 1"}, metric=accuracy,
           issue_aggregate=aggregate)
    segments = pipeline.get_segments()
    assert [segment.name for segment in segments] == [0, 1, 2]
    assert segments[1].business_rule == "`a` <= 1" and segments[1].number_of_samples == 4
    assert segments[1].raw_business_rule == "`a` <= 1" and segments[1].parent_segment_business_rule == ""
    assert all(segment.tags == {"accuracy"} for segment in segments)
    (issue,) = pipeline.get_issues_output()
    assert (issue.name, issue.segment, issue.metric, issue.metric_value, issue.threshold) == (
        "acc_low", 1, accuracy, 0.3, (0.5, 1.0))
    assert np.isnan(issue.measure_value) and issue.feature is None
    assert (aggregate.total_issues_tested, aggregate.issues_found, aggregate.segments) == (3, 1, {1})


def test_a_stored_rule_keeps_its_segment_and_gains_the_tag(tree_result):
    every, critical = tree_result
    pipeline = Pipeline(name="p", steps=[])
    record(pipeline, every, {}, {0: "all", 1: "`a` <= 1"}, metric=accuracy)
    measure = lambda a, b: None  # noqa: E731
    measure.__name__ = "psi"
    record(pipeline, every, critical, {5: "`a` <= 1"}, measure=measure, feature="f")
    assert [segment.name for segment in pipeline.get_segments()] == [0, 1]
    assert pipeline.get_segments()[1].tags == {"accuracy", "psi"}
    (issue,) = pipeline.get_issues_output()
    assert (issue.segment, issue.feature, issue.measure_value, issue.metric) == (1, "f", 0.3, None)


def test_without_metric_or_measure_and_with_another_aggregate(tree_result):
    every, critical = tree_result
    pipeline = Pipeline(name="p", steps=[], issue_storage_limit=0)
    other = IssueAggregate(name="other")
    record(pipeline, every, critical, {0: "all", 1: "`a` <= 1"}, issue_aggregate=other)
    assert pipeline.get_segments()[0].tags == set() and pipeline.get_issues_output() == []
    assert (other.total_issues_tested, other.issues_found) == (1, 0)
    record(pipeline, every, critical, {})
    with pytest.raises(KeyError):
        record(pipeline, every, critical, {7: "`b` == 1"})


@pytest.mark.parametrize("scores, tested, warned", [
    ((0.8, float("nan"), 0.9), 2, False),        # a side that could not be scored is neither tested nor an issue
    ((float("nan"), None, float("nan")), 0, True),  # no segment has a score: the feature and measure are named
])
def test_a_segment_without_a_score_is_not_counted(caplog, scores, tested, warned):
    every = {rule: summary(rows, score, raw) for (rule, rows, raw), score in
             zip((("all", 10, ""), ("`a` <= 1", 4, "`a` <= 1"), ("`a` > 1", 6, "`a` > 1")), scores)}
    pipeline = Pipeline(name="p", steps=[])
    aggregate = IssueAggregate(name="drift_low")
    uncomputed = UncomputedMeasures(pipeline.log)
    caplog.set_level("WARNING")
    measure = lambda a, b: None  # noqa: E731
    measure.__name__ = "jensen_shannon"
    for _ in range(2):  # the two sides of a feature's threshold interval: one warning
        record(pipeline, every, {}, {0: "all", 1: "`a` <= 1", 2: "`a` > 1"}, measure=measure, feature="income",
               issue_aggregate=aggregate, uncomputed=uncomputed)
    assert (aggregate.total_issues_tested, aggregate.issues_found) == (2 * tested, 0)
    assert len(pipeline.get_segments()) == 3 and pipeline.get_issues_output() == []
    assert [record.getMessage() for record in caplog.records] == [
        "The measure jensen_shannon could not be computed for the feature income; it is not counted as tested."
    ] * warned
