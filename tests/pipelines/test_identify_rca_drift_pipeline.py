"""The drift root-cause pipelines and their segments steps."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.drift_measures import jensen_shannon, kolmogorov_smirnov, psi
from vorq.pipeline import Pipeline
from vorq.pipelines import IdentifyFeatureDriftIssuesRCA, IdentifyTargetDriftIssuesRCA
from vorq.pipelines.identify_rca_drift_pipeline import (
    RCAFeatureDriftSegmentsStep,
    RCATargetDriftSegmentsStep,
    measure_search,
)


def drift_dataset(rows, seed, shift):
    """Where `income > 55 and region == 1` the comparison's debt and score move by `shift`."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "income": rng.normal(50, 10, rows),
        "region": rng.choice([0, 1, 2], rows),
        "debt": rng.normal(0.3, 0.1, rows),
        "score": rng.normal(600, 50, rows),
    })
    moved = (frame["income"] > 55) & (frame["region"] == 1)
    frame.loc[moved, "debt"] += shift
    frame.loc[moved, "score"] += 100 * shift
    return SimpleDatasetBuilder.from_dataframe(
        x=frame, target_feature="score", cat_features=["region"], train_valid_test_splits=(0.6, 0.4, 0.0),
    ).build()


@pytest.fixture(scope="module")
def datasets():
    return drift_dataset(1000, 0, 0.0), drift_dataset(1000, 1, 0.6)


def run(pipeline):
    pipeline.run()
    return pipeline.get_segments(), pipeline.get_issues_output(), pipeline.get_aggregate_issues()


def test_defaults_and_hand_over(datasets):
    base, comparison = datasets
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                             issue_storage_limit=50, number_of_bins=7)
    (step,) = pipeline.steps
    assert isinstance(step, RCAFeatureDriftSegmentsStep) and pipeline.min_segment_size == 20.0
    assert (step.ignore_lower, step.ignore_upper, step.threshold_interval) == (False, True, (0.5, 1.0))
    assert step.features == list(base.feature_names) and step.measures_list == [psi]
    assert step.kwargs == {"number_of_bins": 7} and pipeline.issue_storage_limit == 50
    assert pipeline.name.startswith("IdentifyFeatureDriftPipeline")
    target = IdentifyTargetDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                          issue_storage_limit=50, min_segment_size=0)
    assert isinstance(target.steps[0], RCATargetDriftSegmentsStep) and target.min_segment_size == 0
    assert target.issue_storage_limit == 50 and target.name.startswith("IdentifyTargetDriftPipeline")


def test_step_refusals(datasets):
    base, comparison = datasets
    with pytest.raises(ValueError, match="^A RCAFeatureDriftSegmentsStep object needs base and comparison dataset"):
        RCAFeatureDriftSegmentsStep(base_dataset=base, comparison_dataset=None)
    with pytest.raises(ValueError, match="^Both thresholds cannot be ignored.$"):
        RCATargetDriftSegmentsStep(base_dataset=base, comparison_dataset=comparison, ignore_lower=True,
                                   ignore_upper=True)
    with pytest.raises(TypeError):
        run(IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                          threshold=0.3))


@pytest.mark.parametrize(
    "name, lookup, ignore_lower, ignore_upper, interval, maximizing",
    [
        ("psi", None, False, False, (0.0, 0.2), [False, True]),
        ("psi", {"psi": (0.1, 0.3)}, True, False, (0.1, 0.3), [True]),
        ("kolmogorov_smirnov", None, True, False, (0.05, 1.0), [False]),
        ("kolmogorov_smirnov", {"psi": (0.1, 0.3)}, False, False, (0.05, 1.0), [False]),
        # A p-value's own interval: its lower side, both sides only when neither is ignored.
        ("kolmogorov_smirnov", {"kolmogorov_smirnov": (0.01, 0.5)}, True, False, (0.01, 0.5), [False]),
        ("kolmogorov_smirnov", {"kolmogorov_smirnov": (0.01, 0.5)}, False, True, (0.01, 0.5), [False]),
        ("kolmogorov_smirnov", {"kolmogorov_smirnov": (0.01, 0.5)}, False, False, (0.01, 0.5), [False, True]),
    ],
)
def test_interval_and_sides_of_a_measure(name, lookup, ignore_lower, ignore_upper, interval, maximizing):
    found, sides = measure_search(name, lookup, (0.0, 0.2), ignore_lower, ignore_upper)
    assert tuple(found) == interval and [side.maximize for side in sides] == maximizing


def test_feature_drift_has_one_aggregate_per_measure_and_side(datasets, caplog):
    base, comparison = datasets
    caplog.set_level(logging.INFO)
    pipeline = IdentifyFeatureDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[psi, kolmogorov_smirnov],
        features=["debt", "region"], threshold_lower=0.0, threshold_upper=0.2, ignore_lower_threshold=True,
        ignore_upper_threshold=False, threshold_lookup={"psi": (0.0, 1.5)})
    segments, issues, aggregates = run(pipeline)
    assert [(aggregate.name, aggregate.measure) for aggregate in aggregates] == [
        ("feature_drift_RCA_above_threshold", psi), ("feature_drift_RCA_below_threshold", kolmogorov_smirnov)]
    assert (aggregates[0].threshold, aggregates[1].threshold) == ((0.0, 1.5), (0.05, 1.0))
    for aggregate in aggregates:
        named = [issue for issue in issues if issue.name == aggregate.name and issue.measure is aggregate.measure]
        assert aggregate.issues_found == len(named) > 0
    assert aggregates[0].features == {"debt", "region"}
    moved = [segment.business_rule for segment in segments
             if any(issue.segment == segment.name and issue.feature == "debt" and issue.measure is psi
                    for issue in issues)]
    assert any("`income`" in rule and "`region`" in rule for rule in moved), moved
    messages = [record.getMessage() for record in caplog.records]
    # The edges depend on the column alone: made once for all its measures and sides.
    assert messages.count("Calculated breakpoints for debt") == 1
    assert "Calculated breakpoints for region" not in messages
    assert "RCA drift scan for feature debt" in messages


def test_target_drift_reuses_labels_and_counts_both_sides(datasets):
    base, comparison = datasets
    pipeline = IdentifyTargetDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[psi, jensen_shannon],
        threshold_lower=0.0, threshold_upper=0.2, ignore_lower_threshold=False, ignore_upper_threshold=False)
    segments, issues, aggregates = run(pipeline)
    assert [aggregate.name for aggregate in aggregates] == [
        "target_drift_RCA_below_threshold", "target_drift_RCA_above_threshold"] * 2
    assert all(aggregate.features == {"score"} for aggregate in aggregates)
    assert segments[0].business_rule == "all" and segments[0].tags == {"psi", "jensen_shannon"}
    assert len({segment.business_rule for segment in segments}) == len(segments)
    # A rule of an earlier tree still counts in every later tree: each tree tests every node it grew.
    assert all(aggregate.total_issues_tested > 0 for aggregate in aggregates)
    upper = [issue for issue in issues if issue.name.endswith("above_threshold") and issue.measure is psi]
    assert upper and aggregates[1].issues_found == len(upper)
    assert pipeline.store.tags == ["RCATargetDriftSegmentsStep - segments with target drift above/below a threshold."]


def test_parent_store_reads_through(datasets):
    base, comparison = datasets
    parent = Pipeline(name="parent", steps=[])
    parent.store.marker = 1
    child = IdentifyTargetDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, pipeline=parent,
                                         drift_measures=[psi])
    assert child.store.marker == 1 and child.parent_id == parent.id
