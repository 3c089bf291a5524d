"""GetTreeSegmentLabelStep: issue trees label the training rows, and the segment entries of the
store are published after the ones it holds."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import vorq
from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder
from vorq.decisiontree import CorrelationIssueDecisionTree, ProxyIssueDecisionTree, SkewIssueDecisionTree
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial
from vorq.pipeline import Pipeline, PipelineState
from vorq.pipelines._shared import tree_segment_label_step
from vorq.pipelines.steps import GetTreeSegmentLabelStep
from vorq.store import Store

LOAN_PARAMS = BiasParams("gender", "male", "female", 1, 0)


@pytest.fixture(scope="module")
def loan_dataset():
    frame = vorq.load_sample("loan_applications")
    return BiasDatasetBuilder.from_dataframe(
        frame, target_feature="approved", protected_feature="gender", id_features=["applicant_id"],
        date_features=["application_date"],
    ).build()


def run_step(dataset, step, bias_params=LOAN_PARAMS, store=None, **entries):
    pipeline = Pipeline(name="trees", steps=[step], store=store, record_to_db=False)
    pipeline.store.dataset = dataset
    pipeline.store.bias_params = bias_params
    pipeline.store.encoder = None
    for name, value in entries.items():
        setattr(pipeline.store, name, value)
    pipeline.run()
    return pipeline


def test_defaults():
    step = GetTreeSegmentLabelStep()
    assert (step.proxy_threshold, step.skew_threshold, step.correlation_threshold, step.group_threshold,
            step.max_tree_depth) == (0.5, 0.2, 0.2, 1000, 5)
    assert (step.continuous_continuous_measure, step.categorical_categorical_measure,
            step.binary_continuous_measure, step.categorical_continuous_measure) == (
        pearsons, cramersv, pointbiserial, rankbiserial)


def test_the_loan_sample_is_labelled_by_its_trees(loan_dataset):
    step = GetTreeSegmentLabelStep(group_threshold=300)
    pipeline = run_step(loan_dataset, step)
    store = pipeline.store
    assert pipeline.state == PipelineState.COMPLETE
    assert store.tags == ["IdentifyBiasSources - group by tree segmentation"]
    assert store.segmentation_function == "tree_segmentation"
    features = [name for name in loan_dataset.feature_names if name != "gender"]
    assert set(store.measure_dict) == {"proxy", "correlation"}
    for kind in ("proxy", "correlation"):
        assert list(store.measure_dict[kind]) == features
        for name, measure in store.measure_dict[kind].items():
            # A two-valued protected attribute and target: the coefficient for numbers, V for texts.
            assert measure is (cramersv if name in loan_dataset.categorical_features else pointbiserial)
    labels = store.all_segment_labels
    assert labels == list(range(len(labels))) and len(labels) > 1
    assert list(store.segment_masks) == labels == list(store.segment_business_rules)
    rows = loan_dataset.number_of_training_samples
    for label in labels:
        mask = store.segment_masks[label]
        assert mask.dtype == np.bool_ and len(mask) == rows and mask.sum() >= 300

    # Each segment is the one its tree reports: the rules and masks of the trees, in report order.
    frame = loan_dataset.features_training.copy()
    frame["gender"] = np.asarray(loan_dataset.protected_training)
    target = np.asarray(loan_dataset.target_training)
    common = dict(categorical=loan_dataset.categorical_features, continuous=loan_dataset.continuous_features,
                  protected="gender", encoders=None, min_samples=300)
    groups = dict(privileged="male", unprivileged="female", positive_class=1, negative_class=0)
    reported = {}
    for name in features:
        reported.update(ProxyIssueDecisionTree(x=frame, y=frame["gender"].to_numpy(), threshold=0.5, max_depth=5,
                                               score_feature=name, **common).get_segments())
        reported.update(CorrelationIssueDecisionTree(x=frame, y=target, threshold=0.2, max_depth=5, score_feature=name,
                                                     **common, **groups).get_segments())
    reported.update(SkewIssueDecisionTree(x=frame, y=target, threshold=0.2, **common, **groups).get_segments())
    assert [store.segment_business_rules[label] for label in labels] == list(reported)
    assert all(store.segment_masks[label].tolist() == mask.tolist()
               for label, mask in zip(labels, reported.values()))


def small_dataset(rows=60, seed=0, with_protected_feature=False):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "age": rng.integers(20, 70, rows).astype(float),
        "city": rng.choice(["Oslo", "Rome"], rows),
        "gender": rng.choice(["male", "female"], rows),
        "approved": rng.integers(0, 2, rows),
    })
    return BiasDatasetBuilder.from_dataframe(
        frame, target_feature="approved", protected_feature="gender", cat_features=["city"],
        retain_protected_feature=with_protected_feature, train_valid_test_splits=(0.6, 0.4, 0.0),
    ).build()


def test_without_segments_the_whole_data_is_one_segment():
    dataset = small_dataset()
    store = run_step(dataset, GetTreeSegmentLabelStep()).store  # fewer training rows than the group threshold
    rows = dataset.number_of_training_samples
    assert store.all_segment_labels == [0]
    assert store.segment_business_rules == {0: "All"} and store.segment_masks == {0: [True] * rows}


def test_new_labels_follow_the_stored_ones():
    dataset = small_dataset()
    old_masks = {label: [False] * 36 for label in range(5)}
    old_rules = {label: "old %d" % label for label in range(5)}
    store = run_step(dataset, GetTreeSegmentLabelStep(group_threshold=5, skew_threshold=0.1),
                     segment_masks=old_masks, segment_business_rules=old_rules,
                     all_segment_labels=[0, 1, 2, 3, 4]).store
    labels = store.all_segment_labels
    assert labels[:5] == [0, 1, 2, 3, 4] and labels == list(range(len(labels))) and len(labels) > 5
    assert list(store.segment_masks) == labels == list(store.segment_business_rules)
    assert [store.segment_business_rules[label] for label in range(5)] == [old_rules[label] for label in range(5)]


def test_labels_continue_after_a_parent_store_and_leave_it_as_it_was():
    parent = Store()
    parent.all_segment_labels = [0, 1, 2]
    parent.segment_masks = {0: [True] * 36, 1: [True] * 36, 2: [True] * 36}
    parent.segment_business_rules = {0: "a", 1: "b", 2: "c"}
    store = run_step(small_dataset(), GetTreeSegmentLabelStep(), store=Store(parent_store=parent)).store
    assert store.all_segment_labels == [0, 1, 2, 3] and store.segment_business_rules[3] == "All"
    assert parent.all_segment_labels == [0, 1, 2] and list(parent.segment_masks) == [0, 1, 2]


def test_the_protected_feature_column_holds_the_protected_values_and_is_not_scored(caplog):
    dataset = small_dataset(with_protected_feature=True)
    assert "gender" in dataset.feature_names
    caplog.set_level("INFO", logger="vorq.pipeline")
    store = run_step(dataset, GetTreeSegmentLabelStep()).store
    assert set(store.measure_dict["proxy"]) == set(store.measure_dict["correlation"]) == {"age", "city"}
    assert not any("feature gender" in message for message in caplog.messages)
    assert caplog.messages.count("Checking Skew") == 1


def test_a_frame_of_the_protected_column_alone_grows_only_the_skew_tree():
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"gender": rng.choice(["male", "female"], 50), "approved": rng.integers(0, 2, 50)})
    dataset = BiasDatasetBuilder.from_dataframe(frame, target_feature="approved", protected_feature="gender",
                                                train_valid_test_splits=(0.6, 0.4, 0.0)).build()
    store = run_step(dataset, GetTreeSegmentLabelStep()).store
    assert store.measure_dict == {"proxy": {}, "correlation": {}}


def test_a_missing_encoder_entry_fails_the_run():
    pipeline = Pipeline(name="trees", steps=[GetTreeSegmentLabelStep()], record_to_db=False)
    pipeline.store.dataset = small_dataset()
    pipeline.store.bias_params = LOAN_PARAMS
    with pytest.raises(AttributeError, match="encoder"):
        pipeline.run()
    assert pipeline.state == PipelineState.FAILED
    assert pipeline.store.tags == ["IdentifyBiasSources - group by tree segmentation"]
    assert not hasattr(pipeline.store, "measure_dict")


def test_masks_without_rules_fail_after_the_masks_are_written():
    with pytest.raises(AttributeError, match="segment_business_rules"):
        run_step(small_dataset(), GetTreeSegmentLabelStep(), segment_masks={7: [True]})


def test_execute_takes_no_further_arguments():
    with pytest.raises(TypeError):
        GetTreeSegmentLabelStep().execute(None, None, extra=1)


@pytest.mark.parametrize("workers", [1, 2, 8])
def test_the_trees_are_the_same_on_any_number_of_threads(loan_dataset, workers, monkeypatch, caplog):
    caplog.set_level("INFO", logger="vorq.pipeline")
    step = GetTreeSegmentLabelStep(group_threshold=300)
    monkeypatch.setattr(tree_segment_label_step, "_MAX_WORKERS", 1)
    alone = run_step(loan_dataset, step).store
    records = caplog.messages[:]
    caplog.clear()
    monkeypatch.setattr(tree_segment_label_step, "_MAX_WORKERS", workers)
    threaded = run_step(loan_dataset, step).store
    assert caplog.messages == records  # the progress records in the same order
    assert threaded.segment_business_rules == alone.segment_business_rules
    assert all(np.array_equal(threaded.segment_masks[label], alone.segment_masks[label])
               for label in alone.all_segment_labels)
    assert threaded.measure_dict == alone.measure_dict


def test_a_failing_tree_fails_the_run_with_its_own_error(loan_dataset, monkeypatch):
    class Broken(ProxyIssueDecisionTree):
        def calculate_score(self):
            raise ArithmeticError("no score")

    monkeypatch.setattr(tree_segment_label_step, "ProxyIssueDecisionTree", Broken)
    monkeypatch.setattr(tree_segment_label_step, "_MAX_WORKERS", 4)
    pipeline = Pipeline(name="trees", steps=[GetTreeSegmentLabelStep(group_threshold=300)], record_to_db=False)
    pipeline.store.dataset = loan_dataset
    pipeline.store.bias_params = LOAN_PARAMS
    pipeline.store.encoder = None
    with pytest.raises(ArithmeticError, match="no score"):
        pipeline.run()
    assert pipeline.state == PipelineState.FAILED
    assert not hasattr(pipeline.store, "measure_dict")
