import math

import numpy as np
import pandas as pd
import pytest

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame
from pipelines.leakage_fixtures import halves, leak_dataset
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.measures import Measure, cramersv, pearsons, pointbiserial, rankbiserial
from vorq.pipelines.pipeline_steps import DemographicCustomMetricLeakageStep, TargetCustomMetricLeakageStep
from vorq.pipelines.pipeline_steps.leakage_steps import AbstractCustomMetricLeakageStep, LeakageIssueParams
from vorq.store import Store


def recording(name, calls, value=0.5):
    def measure(x, y):
        calls.append((name, list(x), list(y)))
        return Measure(name, value)

    measure.__name__ = name
    return measure


def recording_measures(calls, value=0.5):
    return {key: recording(key, calls, value) for key in
            ("cont_cont_measure", "cat_cat_measure", "cat_cont_measure", "binary_cont_measure")}


def test_defaults_and_abstract_base():
    step = TargetCustomMetricLeakageStep()
    assert (step.cont_cont_measure, step.cat_cat_measure, step.cat_cont_measure, step.binary_cont_measure) == (
        pearsons, cramersv, rankbiserial, pointbiserial)
    assert (step.issue_threshold, step.group_threshold, step.issue_measure_used) == (0.9, 1000, None)
    with pytest.raises(TypeError):
        AbstractCustomMetricLeakageStep()


TWO, THREE = [0, 1, 0, 1, 0, 1], [0, 1, 2, 0, 1, 2]


@pytest.mark.parametrize("feature_kind, target, target_categorical, chosen, first_is_feature", [
    ("cat", TWO, True, "cat_cat_measure", True),
    ("cat", [0.5, 1.5, 2.5, 0.5, 1.5, 3.5], False, "binary_cont_measure", True),
    ("cat3", [0.5, 1.5, 2.5, 0.5, 1.5, 3.5], False, "cat_cont_measure", True),
    ("cont", TWO, True, "binary_cont_measure", False),
    ("cont", THREE, True, "cat_cont_measure", False),
    ("cont", [0.5, 1.5, 2.5, 0.5, 1.5, 3.5], False, "cont_cont_measure", False),
])
def test_target_measure_choice(feature_kind, target, target_categorical, chosen, first_is_feature):
    values = {"cat": [0, 1, 1, 0, 1, 0], "cat3": [0, 1, 2, 2, 1, 0], "cont": [0.1, 0.4, 0.3, 0.9, 0.2, 0.8]}
    train = frame(x=values[feature_kind], y=target, group=["m", "f"] * 3)
    dataset = bias_dataset(train, continuous=() if feature_kind != "cont" else ("x",),
                           categorical=("x",) if feature_kind != "cont" else (), target_categorical=target_categorical)
    calls = []
    step = TargetCustomMetricLeakageStep(**recording_measures(calls))
    StepPipeline(dataset=dataset, segment_masks={0: [True] * 6}).execute(step)
    name, first, second = calls[0]
    assert name == chosen and step.issue_measure_used is getattr(step, chosen)
    assert (first, second) == ((values[feature_kind], target) if first_is_feature else (target, values[feature_kind]))


@pytest.mark.parametrize("protected, kinds, chosen", [
    (["m", "f"] * 3, ("cont", "cat"), ["binary_cont_measure", "cat_cat_measure"]),
    (["m", "f", "x"] * 2, ("cont", "cat"), ["cat_cont_measure", "cat_cat_measure"]),
    ([0.5, 1.5, 2.5, 0.5, 1.5, 3.5], ("cont", "cat"), ["cont_cont_measure", "binary_cont_measure"]),
])
def test_demographic_measure_follows_the_protected_attribute(protected, kinds, chosen):
    # The target is categorical throughout: the choice must not follow it.
    train = frame(x=[0.1, 0.4, 0.3, 0.9, 0.2, 0.8], y=[0, 1] * 3, group=protected, c=["a", "b", "a", "a", "b", "b"])
    dataset = bias_dataset(train, continuous=("x",), categorical=("c",))
    calls = []
    StepPipeline(dataset=dataset, segment_masks={0: [True] * 6}).execute(
        DemographicCustomMetricLeakageStep(**recording_measures(calls)))
    assert [call[0] for call in calls] == chosen


def test_rows_issues_aggregates_and_summary_with_the_default_measures():
    dataset = leak_dataset(rows=40)
    parent = Store()
    parent.issues_summary = ["earlier"]
    pipeline = StepPipeline(dataset=dataset, store=Store(parent_store=parent), segment_masks=halves(40))
    pipeline.execute(TargetCustomMetricLeakageStep(group_threshold=20))
    pipeline.execute(DemographicCustomMetricLeakageStep(group_threshold=20))
    store = pipeline.store
    rows = store.target_leakage_data
    assert isinstance(rows[0], LeakageIssueParams) and len(rows) == 12
    assert rows[0].segment_label == 0 and rows[0].feature_name == "x" and rows[0].issue_measure_value > 0.99
    assert (rows[4].group_volume, rows[4].group_volume_issue) == (20, "low_volume_group")
    assert [(r.segment_label, r.feature_name) for r in store.target_leakage_issues] == [(0, "x"), (1, "x"), (2, "x")]
    assert [(r.segment_label, r.feature_name) for r in store.demographic_leakage_issues] == [
        (0, "echo"), (1, "echo"), (2, "echo")]
    # A parent's summary grows by both runs' flagged rows.
    assert parent.issues_summary == ["earlier"] + store.target_leakage_issues + store.demographic_leakage_issues
    # Exactly the group size: an issue is raised although the row reads "low_volume_group".
    assert [(i.name, i.feature, i.segment) for i in pipeline.issues] == [
        ("target_leakage_issue", "x", 0), ("target_leakage_issue", "x", 1), ("target_leakage_issue", "x", 2),
        ("demographic_leakage_issue", "echo", 0), ("demographic_leakage_issue", "echo", 1),
        ("demographic_leakage_issue", "echo", 2)]
    assert pipeline.issues[0].measure is pointbiserial and pipeline.issues[0].threshold == (0.0, 0.9)
    by_measure = [(a.name, a.measure, a.total_issues_tested, a.issues_found) for a in pipeline.aggregate_issues]
    assert by_measure == [("target_leakage_issue", pointbiserial, 6, 3), ("target_leakage_issue", cramersv, 6, 0),
                          ("demographic_leakage_issue", pointbiserial, 6, 0),
                          ("demographic_leakage_issue", cramersv, 6, 3)]
    assert store.thresholds[2] == ("TargetLeakageStep", "issue_metric",
                                   [cramersv, rankbiserial, pointbiserial, pearsons])
    assert store.tags == ["Identify Data Leakage - Target leakage", "Identify Data Leakage - Demographic leakage"]


def test_small_segments_nan_and_the_shared_aggregate():
    calls = []
    measures = recording_measures(calls, value=0.95)
    measures["cat_cat_measure"] = measures["cont_cont_measure"] = recording("same", calls, value=math.nan)
    step = TargetCustomMetricLeakageStep(**measures, group_threshold=30)
    dataset = bias_dataset(frame(x=[0.1, 0.2, 0.3, 0.4], y=[0.5, 1.5, 2.5, 3.5], group=["m", "f"] * 2,
                                 c=[1, 1, 1, 1], d=[0.3, 0.1, 0.2, 0.9]),
                           continuous=("x", "d"), categorical=("c",), target_categorical=False)
    pipeline = StepPipeline(dataset=dataset, segment_masks={0: [True] * 4})
    pipeline.execute(step)
    x, c, d = pipeline.store.target_leakage_data
    assert math.isnan(x.issue_measure_value) and x.issue_name == "no_issue" and math.isnan(d.issue_measure_value)
    # Past the threshold in a segment below the group size: a flagged row, yet no issue.
    assert (c.issue_name, c.group_volume, c.group_volume_issue) == ("target_leakage_issue", 4, "low_volume_group")
    assert pipeline.store.target_leakage_issues == [c] and pipeline.issues == []
    # Two measure attributes under one returned name share one aggregate; aggregates in order of first use.
    # Its two NaN values are not counted as tested.
    assert [(a.measure.__name__, a.total_issues_tested, a.issues_found) for a in pipeline.aggregate_issues] == [
        ("same", 0, 0), ("cat_cont_measure", 1, 0)]


def test_two_values_are_counted_over_all_rows_and_the_validation_part_is_used_without_training_rows():
    calls = []
    train = frame(x=[0.1, 0.2, 0.3, 0.4], y=[0.5, 1.5, 2.5, 3.5], group=["m", "f"] * 2, c=[0, 0, 1, 1])
    dataset = bias_dataset(train.iloc[:0], valid=train, continuous=("x",), categorical=("c",),
                           target_categorical=False)
    step = TargetCustomMetricLeakageStep(**recording_measures(calls))
    StepPipeline(dataset=dataset, segment_masks={0: [True, True, False, False]}).execute(step)
    assert calls[1] == ("binary_cont_measure", [0, 0], [0.5, 1.5])
    demographic = DemographicCustomMetricLeakageStep()
    assert demographic.is_target_binary(dataset=dataset)
    assert not step.is_target_binary(dataset=dataset)


def test_wrong_dataset_and_empty_masks():
    simple = SimpleDatasetBuilder.from_dataframe(
        x=pd.DataFrame({"x": [0.1, 0.2, 0.3, 0.4], "y": [0, 1, 0, 1]}), target_feature="y",
        train_valid_test_splits=(1.0, 0.0, 0.0)).build()
    pipeline = StepPipeline(dataset=simple, segment_masks={})
    with pytest.raises(ValueError, match='^Unable to run "DemographicLeakageStep" analysis on pipeline dataset.$'):
        pipeline.execute(DemographicCustomMetricLeakageStep())
    assert len(pipeline.store.thresholds) == 3 and pipeline.store.tags == [
        "Identify Data Leakage - Demographic leakage"]
    step = TargetCustomMetricLeakageStep()
    pipeline.execute(step)
    assert pipeline.store.target_leakage_data == [] and step.issue_measure_used is None
    assert pipeline.aggregate_issues == [] and pipeline.store.issues_summary == []


def test_each_measure_runs_on_the_pairs_both_present_and_a_value_left_out_is_named_once(caplog):
    rng = np.random.default_rng(2)
    y = np.tile([0, 1], 12)
    x = y + rng.normal(0, 0.4, 24)
    x[::5] = np.nan
    c = rng.choice(np.array(["a", "b", "c"], dtype=object), 24)
    c[2::6] = None
    group = np.where(np.arange(24) % 3 == 0, "f", "m")
    dataset = bias_dataset(frame(x=x, y=y, group=group, c=c, blank=np.full(24, np.nan)),
                           continuous=("x", "blank"), categorical=("c",))
    masks = {0: np.ones(24, dtype=bool), 1: np.arange(24) >= 8}
    caplog.set_level("WARNING")
    pipeline = StepPipeline(dataset=dataset, segment_masks=masks)
    pipeline.execute(TargetCustomMetricLeakageStep(group_threshold=1))
    pipeline.execute(DemographicCustomMetricLeakageStep(group_threshold=1))
    store = pipeline.store
    protected = (group == "m").astype(float)
    for label, mask in masks.items():
        target = {row.feature_name: row for row in store.target_leakage_data if row.segment_label == label}
        present = mask & ~np.isnan(x)
        assert target["x"].issue_measure_value == pointbiserial(y[present], x[present]).value
        known = mask & ~pd.isna(c)
        assert target["c"].issue_measure_value == cramersv(c[known], y[known]).value
        demographic = {row.feature_name: row for row in store.demographic_leakage_data if row.segment_label == label}
        assert demographic["x"].issue_measure_value == pointbiserial(protected[present], x[present]).value
        assert math.isnan(target["blank"].issue_measure_value) and target["blank"].issue_name == "no_issue"
    assert [record.getMessage() for record in caplog.records] == [
        "The measure pointbiserial could not be computed for the feature blank in the " + test
        + " leakage test; it is not counted as tested." for test in ("target", "demographic")]
    # Two segments: x under pointbiserial, c under cramersv, blank in neither.
    assert [(a.name, a.measure, a.total_issues_tested) for a in pipeline.aggregate_issues] == [
        ("target_leakage_issue", pointbiserial, 2), ("target_leakage_issue", cramersv, 2),
        ("demographic_leakage_issue", pointbiserial, 2), ("demographic_leakage_issue", cramersv, 2)]
