"""The metric root-cause pipelines and their segments step."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder
from vorq.metrics import ACCURACY_METRICS
from vorq.pipeline import Pipeline
from vorq.pipelines import IdentifyAccuracyMetricIssuesRCA, IdentifyBiasMetricIssuesRCA
from vorq.pipelines.identify_metric_issues_rca_pipeline import (
    AccuracyMetricsSegmentsStep,
    BiasMetricsSegmentsStep,
)
from vorq.store import Store

BIAS_PARAMS = BiasParams(protected="gender", privileged=["male"], unprivileged=["female"],
                         positive_outcome_label=1, negative_outcome_label=0)


def loan_dataset(rows=500, seed=0):
    """Two continuous and one categorical feature, a protected attribute, and predictions that are
    wrong where `income > 55 and region == 1`."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "income": rng.normal(50, 10, rows),
        "age": rng.integers(20, 70, rows).astype(float),
        "region": rng.choice([0, 1, 2], rows),
        "gender": rng.choice(["male", "female"], rows),
    })
    frame["approved"] = (frame["income"] + rng.normal(0, 3, rows) > 50).astype(int)
    weak = (frame["income"] > 55) & (frame["region"] == 1)
    frame["predicted"] = np.where(weak, 1 - frame["approved"], frame["approved"])
    return BiasDatasetBuilder.from_dataframe(
        x=frame, target_feature="approved", prediction_feature="predicted", cat_features=["region"],
        protected_feature="gender", train_valid_test_splits=(0.5, 0.5, 0.0),
    ).set_categorical_target().build()


@pytest.fixture(scope="module")
def dataset():
    return loan_dataset()


def run(pipeline):
    pipeline.run()
    return pipeline.get_segments(), pipeline.get_issues_output(), pipeline.get_aggregate_issues()


def test_defaults_of_the_pipeline(dataset):
    pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=dataset)
    (step,) = pipeline.steps
    assert isinstance(step, AccuracyMetricsSegmentsStep)
    assert pipeline.min_segment_size == int(np.ceil(0.02 * dataset.number_of_validation_samples)) == 5
    assert (step.group_threshold, step.threshold_interval, step.ignore_lower, step.ignore_upper) == (
        5, (0.5, 1.0), False, True)
    assert step.max_tree_depth == 5 and step.metrics_list is ACCURACY_METRICS and not step.use_metric_diff
    assert pipeline.name.startswith("AccuracyMetricsIssuePipeline") and pipeline.name[-4:].isdigit()
    assert (pipeline.store.dataset, pipeline.store.bias_params, pipeline.store.model) == (dataset, None, None)
    bias = IdentifyBiasMetricIssuesRCA(dataset=dataset, bias_params=BIAS_PARAMS, min_segment_size=0)
    assert isinstance(bias.steps[0], BiasMetricsSegmentsStep) and bias.steps[0].use_metric_diff
    assert bias.min_segment_size == 0 and bias.steps[0].ignore_upper
    assert bias.name.startswith("BiasMetricsIssuePipeline")


def test_construction_refusals(dataset):
    with pytest.raises(ValueError, match="^Both thresholds cannot be ignored.$"):
        IdentifyAccuracyMetricIssuesRCA(dataset=dataset, ignore_lower_threshold=True, ignore_upper_threshold=True)
    with pytest.raises(ValueError, match="^A AccuracyMetricsSegmentsStep object needs a Dataset object to read"):
        IdentifyAccuracyMetricIssuesRCA(min_segment_size=3)
    with pytest.raises(AttributeError):
        IdentifyAccuracyMetricIssuesRCA()
    with pytest.raises(TypeError):
        IdentifyAccuracyMetricIssuesRCA(dataset=dataset, max_tree_depth=1)


def test_stores_given_or_reading_through_to_the_parent(dataset):
    parent = Pipeline(name="parent", steps=[])
    parent.store.extra = "from parent"
    child = IdentifyAccuracyMetricIssuesRCA(dataset=dataset, pipeline=parent)
    assert child.store.extra == "from parent" and child.store.dataset is dataset
    given = Store()
    assert IdentifyAccuracyMetricIssuesRCA(dataset=dataset, pipeline=parent, store=given).store is given
    assert not hasattr(given, "extra")


def test_both_sides_of_every_metric_with_shared_labels(dataset, caplog):
    caplog.set_level(logging.INFO)
    pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=dataset, bias_params=BIAS_PARAMS, ignore_upper_threshold=False,
                                               threshold_lookup={"accuracy": (0.7, 0.95)}, issue_storage_limit=4)
    segments, issues, aggregates = run(pipeline)
    assert [aggregate.name for aggregate in aggregates] == [
        name + "_RCA_" + side for name in ("accuracy", "true_pos_rate", "true_neg_rate")
        for side in ("below_threshold", "above_threshold")]
    assert aggregates[0].threshold == (0.7, 0.95) and aggregates[2].threshold == (0.5, 1.0)
    rules = [segment.business_rule for segment in segments]
    assert segments[0].name == 0 and rules[0] == "all" and len(set(rules)) == len(rules)
    assert [segment.name for segment in segments] == list(range(len(segments)))
    assert segments[0].tags == {"accuracy", "true_pos_rate", "true_neg_rate"}
    assert len(issues) == 4
    assert sum(aggregate.issues_found for aggregate in aggregates) >= 4
    for aggregate in aggregates:
        assert aggregate.total_issues_tested >= aggregate.issues_found
    messages = [record.getMessage() for record in caplog.records]
    assert "Metric = accuracy" in messages and "Searching for segments below the threshold 0.7" in messages
    assert pipeline.store.tags == ["MetricsSegmentsStep - find metrics below or below a threshold"]


def test_weak_segment_found_and_filter_honoured(dataset):
    pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=dataset, metric_filter=["accuracy"], min_segment_size=10,
                                               threshold_lookup={"accuracy": (0.6, 1.0)})
    segments, issues, aggregates = run(pipeline)
    assert [aggregate.name for aggregate in aggregates] == ["accuracy_RCA_below_threshold"]
    by_name = {segment.name: segment for segment in segments}
    found = [by_name[issue.segment].business_rule for issue in issues]
    assert any("`income`" in rule and "`region`" in rule for rule in found), found
    assert all(issue.metric_value < 0.6 for issue in issues)


def test_bias_step_scores_group_differences(dataset):
    pipeline = IdentifyBiasMetricIssuesRCA(dataset=dataset, bias_params=BIAS_PARAMS,
                                           metric_filter=["demographic_parity"])
    segments, issues, aggregates = run(pipeline)
    assert [aggregate.name for aggregate in aggregates] == ["demographic_parity_RCA_below_threshold"]
    assert segments[0].tags == {"demographic_parity"}
