import math

import numpy as np
import pandas as pd
import pytest

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame
from pipelines.leakage_fixtures import halves, leak_dataset, run_steps
from vorq.pipelines import DemographicLeakageStep, TargetLeakageStep
from vorq.pipelines.steps import DemographicLeakageStep as StepsDemographic
from vorq.store import Store


def fixed_metric(value):
    def metric(x, y):
        return [[1.0, value], [value, 1.0]]

    return metric


def test_target_and_demographic_rows_issues_and_summary():
    dataset = leak_dataset()
    pipeline = run_steps([TargetLeakageStep(group_threshold=10), DemographicLeakageStep(group_threshold=10)],
                         dataset, halves(40))
    store = pipeline.store
    target_rows = store.target_leakage_data
    assert [row[:2] for row in target_rows[:4]] == [(0, "x"), (0, "noise"), (0, "echo"), (0, "c")]
    assert len(target_rows) == 12 and all(len(row) == 6 for row in target_rows)
    # The text category is compared by its sorted codes, not dropped.
    assert not math.isnan(target_rows[3][2])
    assert [row[:2] for row in store.target_leakage_issues] == [(0, "x"), (1, "x"), (2, "x")]
    assert [row[:2] for row in store.demographic_leakage_issues] == [(0, "echo"), (1, "echo"), (2, "echo")]
    assert store.demographic_leakage_issues[0][2] == pytest.approx(1.0)
    assert store.issues_summary == store.target_leakage_issues + store.demographic_leakage_issues
    assert [row[4:] for row in target_rows[:1] + target_rows[4:5]] == [(40, "no_issue"), (20, "no_issue")]
    assert [(issue.name, issue.feature, issue.segment) for issue in pipeline.issues][:3] == [
        ("target_leakage_issue", "x", 0), ("target_leakage_issue", "x", 1), ("target_leakage_issue", "x", 2)]
    issue = pipeline.issues[0]
    assert issue.measure is np.corrcoef and issue.threshold == (0.0, 0.9) and issue.metric is None
    target, demographic = pipeline.aggregate_issues
    assert (target.name, target.total_issues_tested, target.issues_found, target.features, target.segments) == (
        "target_leakage_issue", 12, 3, {"x"}, {0, 1, 2})
    assert target.measure is np.corrcoef and target.threshold == (0, 0.9)
    assert demographic.name == "demographic_leakage_issue" and demographic.issues_found == 3
    assert store.tags == ["Identify Data Leakage - Target leakage", "Identify Data Leakage - Demographic leakage"]
    assert store.thresholds[3:] == [("DemographicLeakageStep", "group_threshold", 10),
                                    ("DemographicLeakageStep", "issue_threshold", 0.9),
                                    ("DemographicLeakageStep", "issue_metric", np.corrcoef)]
    assert StepsDemographic is DemographicLeakageStep


@pytest.mark.parametrize("value, rows, group_threshold, row_tail, raised", [
    (-0.95, 24, 10, ("target_leakage_issue", 24, "no_issue"), True),   # the sign is kept
    (0.9, 24, 10, ("no_issue", 24, "no_issue"), False),                 # equal to the threshold
    (0.95, 24, 24, ("target_leakage_issue", 24, "low_volume_group"), True),  # exactly the group size
    (0.95, 24, 30, ("target_leakage_issue", 24, "low_volume_group"), False),  # too small for an issue
    (math.nan, 24, 10, ("no_issue", 24, "no_issue"), False),
])
def test_thresholds_at_their_edges(value, rows, group_threshold, row_tail, raised):
    dataset = leak_dataset(rows)
    step = TargetLeakageStep(issue_metric=fixed_metric(value), group_threshold=group_threshold)
    pipeline = run_steps([step], dataset, {7: np.ones(rows, dtype=bool)})
    row = pipeline.store.target_leakage_data[0]
    assert row[0] == 7 and (row[2] == value or (math.isnan(value) and math.isnan(row[2])))
    assert row[3:] == row_tail
    assert (len(pipeline.issues) > 0) is raised
    aggregate = pipeline.aggregate_issues[0]
    # A value that cannot be computed is no test that passed.
    assert aggregate.total_issues_tested == (0 if math.isnan(value) else 4)
    assert aggregate.issues_found == (4 if raised else 0)
    assert (row in pipeline.store.target_leakage_issues) is (row_tail[0] != "no_issue")


def test_constant_columns_single_rows_and_incomparable_columns_give_nan():
    train = frame(x=[1.0, 1.0, 1.0, 1.0], y=[0, 1, 0, 1], group=["m", "f", "m", "f"],
                  mixed=pd.Series([1, "a", 2, "b"], dtype=object))
    dataset = bias_dataset(train, continuous=("x",), categorical=("mixed",))
    masks = {0: np.array([True] * 4), 1: np.array([True, False, False, False])}
    rows = run_steps([TargetLeakageStep(group_threshold=1)], dataset, masks).store.target_leakage_data
    assert all(math.isnan(row[2]) and row[3] == "no_issue" for row in rows)


def test_empty_masks_and_no_training_rows():
    dataset = leak_dataset()
    pipeline = run_steps([TargetLeakageStep(), DemographicLeakageStep()], dataset, {})
    assert pipeline.store.target_leakage_data == [] and pipeline.store.issues_summary == []
    assert [(a.total_issues_tested, a.measure) for a in pipeline.aggregate_issues] == [(0, None), (0, None)]
    valid_only = bias_dataset(frame(x=[0.0, 1, 0, 1], y=[0, 1, 0, 1], group=["m", "f", "f", "m"]).iloc[:0],
                              valid=frame(x=[0.0, 1, 0, 1], y=[0, 1, 0, 1], group=["m", "f", "f", "m"]))
    rows = run_steps([TargetLeakageStep(group_threshold=1)], valid_only, {0: [True] * 4}).store.target_leakage_data
    assert rows == [(0, "x", 1.0, "target_leakage_issue", 4, "no_issue")]


def test_demographic_step_needs_the_target_rows_and_a_storage_limit_keeps_counting():
    dataset = leak_dataset()
    pipeline = StepPipeline(dataset=dataset, segment_masks=halves(40))
    with pytest.raises(AttributeError):
        pipeline.execute(DemographicLeakageStep(group_threshold=1))
    assert len(pipeline.store.demographic_leakage_data) == 12 and len(pipeline.issues) == 3
    assert pipeline.aggregate_issues == [] and not hasattr(pipeline.store, "issues_summary")
    limited = StepPipeline(dataset=dataset, segment_masks=halves(40))
    limited.issue_storage_limit = 1
    limited.execute(TargetLeakageStep(group_threshold=1))
    assert len(limited.issues) == 1 and limited.aggregate_issues[0].issues_found == 3
    # The target step alone writes no summary.
    assert not hasattr(limited.store, "issues_summary")


def test_thresholds_of_a_parent_store_grow():
    parent = Store()
    parent.thresholds = [("Earlier", "cutoff", 0.4)]
    pipeline = StepPipeline(dataset=leak_dataset(), store=Store(parent_store=parent), segment_masks={})
    pipeline.execute(TargetLeakageStep())
    assert len(parent.thresholds) == 4 and parent.thresholds[1] == ("TargetLeakageStep", "group_threshold", 1000)


def test_a_negative_threshold_fails_on_the_first_issue():
    with pytest.raises(ValueError, match="The lower threshold cannot be greater than the upper threshold."):
        run_steps([TargetLeakageStep(issue_threshold=-0.1, group_threshold=1)], leak_dataset(), halves(40))


def paired(x, y):
    with np.errstate(invalid="ignore"):
        return np.corrcoef(x, y)


def gapped_frame(rows=24, seed=5):
    """`x` follows the target with a value missing in every fourth row, `flat` is constant, `c` a text
    category missing here and there; the protected attribute is missing in two rows."""
    rng = np.random.default_rng(seed)
    y = np.tile([0, 1], rows // 2)
    x = y + rng.normal(0, 0.3, rows)
    x[::4] = np.nan
    c = rng.choice(np.array(["a", "b"], dtype=object), rows)
    c[1::5] = None
    group = rng.choice(np.array(["m", "f"], dtype=object), rows)
    group[[2, 7]] = None
    return frame(x=x, y=y, group=group, flat=np.ones(rows), c=c)


@pytest.mark.parametrize("metric", [np.corrcoef, paired])
def test_the_correlation_is_taken_on_the_pairs_both_present(metric, caplog):
    data = gapped_frame()
    dataset = bias_dataset(data, continuous=("x", "flat"), categorical=("c",))
    masks = {0: np.ones(24, dtype=bool), 1: np.arange(24) < 12}
    caplog.set_level("WARNING")
    pipeline = run_steps([TargetLeakageStep(issue_metric=metric, group_threshold=1),
                          DemographicLeakageStep(issue_metric=metric, group_threshold=1)], dataset, masks)
    store = pipeline.store
    x, y = data["x"].to_numpy(), data["y"].to_numpy(dtype=float)
    c = data["c"].map({"a": 0.0, "b": 1.0}).to_numpy()
    group = data["group"].map({"f": 0.0, "m": 1.0}).to_numpy()
    for label, mask in masks.items():
        rows = {row[1]: row for row in store.target_leakage_data if row[0] == label}
        present = mask & ~np.isnan(x)
        assert rows["x"][2] == pytest.approx(np.corrcoef(x[present], y[present])[0, 1], rel=1e-12)
        present = mask & ~np.isnan(c)
        assert rows["c"][2] == pytest.approx(np.corrcoef(c[present], y[present])[0, 1], rel=1e-12)
        rows = {row[1]: row for row in store.demographic_leakage_data if row[0] == label}
        present = mask & ~np.isnan(x) & ~np.isnan(group)
        assert rows["x"][2] == pytest.approx(np.corrcoef(x[present], group[present])[0, 1], rel=1e-12)
    # The constant column is named once per step, however many segments met it, and counted in neither.
    assert [record.getMessage() for record in caplog.records] == [
        "The measure " + metric.__name__ + " could not be computed for the feature flat in the " + test
        + " leakage test; it is not counted as tested." for test in ("target", "demographic")]
    assert [a.total_issues_tested for a in pipeline.aggregate_issues] == [4, 4]
    assert all(math.isnan(row[2]) and row[3] == "no_issue" for row in store.target_leakage_data if row[1] == "flat")
