import math

import numpy as np
import pandas as pd
import pytest

from vorq.fingerprint import CompareResult, FingerprintPipeline, FingerprintStep, Result, ValidationType
from vorq.store import Store


def run(df1, df2, margin=0.99, margin_per_field=None, grouping=None, metrics=None):
    pipeline = FingerprintPipeline(df1, df2, margin, {} if margin_per_field is None else margin_per_field, grouping,
                                   metrics)
    pipeline.run()
    return pipeline


def test_matching_frames_give_only_tested_aggregates():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [-1.0, -5.0, -2.0]})
    pipeline = run(frame, frame.copy())
    assert pipeline.compare_result.type is ValidationType.REPLICA and pipeline.issues == []
    (segment,) = pipeline.segments
    assert (segment.name, segment.business_rule, segment.is_global, segment.number_of_samples) == ("all", "all", True, 0)
    assert len(pipeline.aggregate_issues) == 18
    assert all((a.name, a.total_issues_tested, a.issues_found, a.segments) == ("replica", 1, 0, set())
               for a in pipeline.aggregate_issues)
    assert pipeline.aggregate_issues[0].metric == "count" and pipeline.aggregate_issues[0].features == {"a"}
    assert FingerprintPipeline.TYPE == "base"


def test_failed_checks_are_issues_with_the_margin_of_their_feature():
    first = pd.DataFrame({"a": [1.0, 2.0], "b": [1.0, 2.0]})
    second = pd.DataFrame({"a": [1.0, 2.9], "b": [1.0, 2.9]})
    pipeline = run(first, second, margin=0.99, margin_per_field={"a": 0.5})
    thresholds = {issue.feature: issue.threshold for issue in pipeline.issues}
    assert thresholds == {"a": (0.5, 0.5), "b": (0.99, 0.99)}
    by_key = {(next(iter(a.features)), a.metric): a for a in pipeline.aggregate_issues}
    assert (by_key["b", "max"].issues_found, by_key["b", "max"].segments) == (1, {"all"})
    (b_max,) = [issue for issue in pipeline.issues if (issue.feature, issue.metric) == ("b", "max")]
    assert (b_max.name, b_max.metric_value, b_max.segment) == ("replica", 2.0, "all")
    assert by_key["a", "max"].issues_found == 0 and by_key["a", "max"].total_issues_tested == 1


def test_issues_of_kind_mismatches_and_values_without_a_number():
    first = pd.DataFrame({"d": ["2021-01-01", "2021-01-02"], "t": ["x", "y"]})
    second = pd.DataFrame({"d": [1, 2], "t": ["x", "y"]})
    pipeline = run(first, second)
    (issue,) = pipeline.issues
    assert (issue.name, issue.metric, issue.feature) == ("Column types are different", None, "d")
    assert math.isnan(issue.metric_value)
    assert pipeline.aggregate_issues[0].name == "Column types are different"


def test_grouped_results_share_one_aggregate_per_feature_and_metric():
    first = pd.DataFrame({"g": [1, 1, 2, 2], "v": [1.0, 1.0, 5.0, 5.0]})
    second = pd.DataFrame({"g": [1, 1, 2, 2], "v": [1.0, 1.0, 5.0, 9.0]})
    pipeline = run(first, second, grouping="g", metrics=["max"])
    (g_max, v_max) = pipeline.aggregate_issues
    assert (v_max.total_issues_tested, v_max.issues_found) == (2, 1)
    assert (g_max.total_issues_tested, g_max.issues_found) == (2, 0)


def test_issues_beyond_the_limit_are_counted():
    first = pd.DataFrame({"c%d" % i: [1.0, 2.0] for i in range(4)})
    pipeline = FingerprintPipeline(first, first * 3, 0.99, {}, None)
    pipeline.issue_storage_limit = 5
    pipeline.run()
    assert len(pipeline.issues) == 5
    assert sum(a.issues_found for a in pipeline.aggregate_issues) > 5


def test_a_stored_segment_all_is_used_and_runs_replace_the_comparison():
    frame = pd.DataFrame({"a": [1.0]})
    pipeline = FingerprintPipeline(frame, frame, 0.99, {}, None)
    assert pipeline.compare_result is None and isinstance(pipeline.steps[0], FingerprintStep)
    pipeline.store.segment_masks = {"all": np.array([True, True])}
    pipeline.store.segment_business_rules = {"all": "everything"}
    pipeline.run()
    first = pipeline.compare_result
    pipeline.run()
    assert pipeline.compare_result is not first and isinstance(pipeline.compare_result, CompareResult)
    (segment,) = pipeline.segments
    assert (segment.business_rule, segment.number_of_samples) == ("everything", 2)


@pytest.mark.parametrize("frames", [([1], pd.DataFrame()), (pd.DataFrame(), None)])
def test_frames_are_required(frames):
    with pytest.raises(AssertionError):
        FingerprintPipeline(frames[0], frames[1], 0.9, {}, None)


def test_the_step_refuses_a_missing_comparison():
    pipeline = FingerprintPipeline(pd.DataFrame(), pd.DataFrame(), 0.9, {}, None)
    pipeline.store = Store()
    with pytest.raises(AssertionError):
        FingerprintStep().add_issues(pipeline)
    pipeline.compare_result = CompareResult(ValidationType.PIVOT, [Result("measure", False, "a", metric="sum",
                                                                          metric_value=pd.Timestamp(0))])
    FingerprintStep().add_issues(pipeline)
    assert pipeline.issues[0].name == "pivot" and math.isnan(pipeline.issues[0].metric_value)
