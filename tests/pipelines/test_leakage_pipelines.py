import logging

import numpy as np
import pytest

from pipelines.bias_fixtures import PARAMS, Model, StepPipeline
from pipelines.leakage_fixtures import leak_dataset
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial
from vorq.pipeline import Pipeline
from vorq.pipelines import (
    DemographicLeakageStep,
    GetGroupLabelStep,
    IdentifyDemographicLeakagePipeline,
    IdentifyFeatureLeakPipelineAuto,
    IdentifyLeakagePipeline,
    IdentifyTargetLeakagePipeline,
    TargetLeakageStep,
)
from vorq.pipelines.identify_pipeline import IdentifyLeakagePipeline as FromIdentifyModule
from vorq.pipelines.identify_pipeline_auto import IdentifyFeatureLeakPipelineAuto as FromAutoModule
from vorq.pipelines.pipeline_steps import DemographicCustomMetricLeakageStep, TargetCustomMetricLeakageStep
from vorq.pipelines.steps import GetTreeSegmentLabelStep
from vorq.store import Store


def test_defaults_of_the_three_pipelines():
    pipeline = IdentifyLeakagePipeline()
    label, target, demographic = pipeline.steps
    assert pipeline.TYPE == "identify-feature-leak" and FromIdentifyModule is IdentifyLeakagePipeline
    assert isinstance(label, GetGroupLabelStep) and label.group_def == ["cluster_level", "feature_level"]
    assert isinstance(target, TargetLeakageStep) and isinstance(demographic, DemographicLeakageStep)
    assert (target.issue_metric, target.issue_threshold, target.group_threshold) == (np.corrcoef, 0.9, 1000)
    assert (pipeline.issue_metric, pipeline.random_seed, pipeline.issue_threshold, pipeline.group_threshold) == (
        np.corrcoef, 4, 0.9, 1000)
    assert pipeline.store._parent_store is None and pipeline.parent_id is None
    assert (pipeline.store.computed_metrics, pipeline.store.protected_metrics, pipeline.store.diff_metrics) == (
        {}, {}, {})
    assert pipeline.store.tags == ["IdentifyDataLeakage"]
    for cls, step_class in ((IdentifyTargetLeakagePipeline, TargetCustomMetricLeakageStep),
                            (IdentifyDemographicLeakagePipeline, DemographicCustomMetricLeakageStep)):
        measured = cls()
        assert measured.steps == [measured.label_step, measured.leakage_step]
        assert isinstance(measured.leakage_step, step_class)
        step = measured.leakage_step
        assert (step.cont_cont_measure, step.cat_cat_measure, step.cat_cont_measure, step.binary_cont_measure,
                step.issue_threshold, step.group_threshold) == (pearsons, cramersv, rankbiserial, pointbiserial,
                                                                0.9, 1000)
    assert IdentifyTargetLeakagePipeline(leak_threshold=0.4).leakage_step.issue_threshold == 0.4
    assert IdentifyDemographicLeakagePipeline(issue_threshold=0.3).issue_threshold == 0.3


def test_stores_of_parent_and_caller():
    parent = StepPipeline(dataset=leak_dataset(), tags=["data pipeline"], computed_metrics={"a": 1})
    child = IdentifyTargetLeakagePipeline(pipeline=parent)
    assert child.store._parent_store is parent.store and child.parent_id == parent.id
    assert parent.store.tags == ["data pipeline", "IdentifyDataLeakage"]
    assert "computed_metrics" not in child.store._db and child.store.computed_metrics == {"a": 1}
    given = Store()
    given.computed_metrics = {"kept": True}
    assert IdentifyLeakagePipeline(pipeline=parent, store=given).store is given
    assert given._parent_store is None and given.computed_metrics == {"kept": True}
    with pytest.raises(TypeError):
        IdentifyLeakagePipeline(parent_pipeline=parent)


def _run(pipeline, dataset):
    pipeline.store.dataset = dataset
    pipeline.run()
    return pipeline


def test_feature_level_segments_issues_and_accessors():
    dataset = leak_dataset(rows=40)
    pipeline = _run(IdentifyLeakagePipeline(group_def=["feature_level"], group_threshold=5), dataset)
    rules = [segment.business_rule for segment in pipeline.segments]
    assert rules == ['`echo` == "f"', '`echo` == "m"', '`c` == "a"', '`c` == "b"']
    assert [segment.name for segment in pipeline.segments] == [0, 1, 2, 3]
    assert all(segment.tags == {"corrcoef"} for segment in pipeline.segments)
    assert pipeline.segments[0].number_of_samples == int(np.count_nonzero(pipeline.store.segment_masks[0]))
    target_rows, demographic_rows = pipeline.get_issues_all()
    assert len(target_rows) == len(demographic_rows) == 16
    # Within one protected group the group is constant: no demographic leak there.
    assert {issue.feature for issue in pipeline.issues if issue.name == "target_leakage_issue"} == {"x"}
    assert pipeline.get_issues() == pipeline.store.target_leakage_issues + pipeline.store.demographic_leakage_issues
    assert pipeline.get_dataset() is dataset


@pytest.mark.parametrize("cls, rows_key", [
    (IdentifyTargetLeakagePipeline, "target_leakage_data"),
    (IdentifyDemographicLeakagePipeline, "demographic_leakage_data"),
])
def test_measured_pipelines_tag_segments_with_the_last_measure(cls, rows_key):
    pipeline = _run(cls(group_def=["feature_level"], group_threshold=5), leak_dataset(rows=40))
    assert pipeline.get_issues_all() is getattr(pipeline.store, rows_key)
    name = pipeline.leakage_step.issue_measure_used.__name__
    assert len(pipeline.segments) == 4 and all(segment.tags == {name} for segment in pipeline.segments)
    assert any(issue.feature == ("x" if cls is IdentifyTargetLeakagePipeline else "echo") for issue in pipeline.issues)


def test_repeated_rules_merge_and_a_segmentless_run_tags_nothing():
    masks = np.array([True, False] * 20)

    class TwoLabels(GetGroupLabelStep):
        def execute(self, log, pipeline):
            pipeline.store.segment_masks = {0: masks, 1: masks, 2: ~masks}
            pipeline.store.segment_business_rules = {0: "`c` == 1", 1: "`c` == 1", 2: "`c` != 1"}

    pipeline = IdentifyTargetLeakagePipeline(group_threshold=5)
    pipeline.steps[0] = pipeline.label_step = TwoLabels()
    _run(pipeline, leak_dataset(rows=40))
    assert [segment.name for segment in pipeline.segments] == [0, 2]
    empty = IdentifyTargetLeakagePipeline()
    empty.steps[0] = empty.label_step = StoreEntries(segment_masks={}, segment_business_rules={})
    _run(empty, leak_dataset(rows=40))
    assert empty.segments == [] and empty.leakage_step.issue_measure_used is None


class StoreEntries(GetGroupLabelStep):
    def __init__(self, **entries):
        self.entries = entries

    def execute(self, log, pipeline):
        for key, value in self.entries.items():
            setattr(pipeline.store, key, value)


def test_supplied_steps_leave_no_leakage_step_and_a_parent_model_is_taken(caplog):
    pipeline = IdentifyTargetLeakagePipeline(
        steps=[StoreEntries(segment_masks={0: [True] * 40}, segment_business_rules={0: "all"})])
    with pytest.raises(AttributeError, match="leakage_step"):
        _run(pipeline, leak_dataset())

    class Parent(Pipeline):
        TYPE = "parent"

    parent_model = Model()
    child = IdentifyLeakagePipeline(group_def=["feature_level"])
    parent = Parent(steps=[child], store=Store())
    parent.model = parent_model
    parent.store.dataset = leak_dataset()
    with caplog.at_level(logging.INFO):
        parent.run()
    assert child.model is parent_model and "Using parent model" in caplog.messages
    assert len(child.segments) == 4


def test_automatic_pipeline_defaults_and_run():
    pipeline = IdentifyFeatureLeakPipelineAuto()
    tree, target, demographic = pipeline.steps
    assert FromAutoModule is IdentifyFeatureLeakPipelineAuto and pipeline.TYPE == "identify-feature-leak-auto"
    assert isinstance(tree, GetTreeSegmentLabelStep)
    assert (tree.proxy_threshold, tree.skew_threshold, tree.correlation_threshold, tree.group_threshold,
            tree.max_tree_depth) == (0.6, 0.2, 0.2, 1000, 5)
    assert target.issue_metric is demographic.issue_metric is np.corrcoef is pipeline.issue_metric
    assert pipeline.store.tags == ["IdentifyDataLeakageAuto"] and pipeline.random_seed == 4
    metric = np.corrcoef
    given = IdentifyFeatureLeakPipelineAuto(issue_metric=metric, steps=[StoreEntries()])
    assert given.steps[0].entries == {} and given.issue_metric is metric

    parent = StepPipeline(dataset=leak_dataset(rows=200), params=PARAMS, encoder=None, tags=["data pipeline"])
    auto = IdentifyFeatureLeakPipelineAuto(pipeline=parent)
    auto.run()
    assert parent.store.tags == ["data pipeline", "IdentifyDataLeakageAuto",
                                 "IdentifyBiasSources - group by tree segmentation",
                                 "Identify Data Leakage - Target leakage", "Identify Data Leakage - Demographic leakage"]
    target_rows, demographic_rows = auto.get_issues_all()
    assert len(target_rows) == len(demographic_rows) == 4 * len(auto.store.segment_masks)
    assert auto.get_debias_params_by_key("protected") == "group"
    assert auto.segments == []
