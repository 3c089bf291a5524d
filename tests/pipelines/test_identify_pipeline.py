"""IdentifyBiasSources and IdentifyBiasSourcesAuto: their steps, store, model and accessors, and a run
under a debias pipeline where a planted biased segment ranks first."""
import logging

import numpy as np
import pandas as pd
import pytest

from vorq.measures import cramersv, rankbiserial, spearmans
from vorq.metrics import accuracy, equal_opportunity, true_pos_rate
from vorq.model import DefaultRandomForestClassifier
from vorq.pipeline import Pipeline
from vorq.pipelines import (
    DataPipeline,
    DebiasPipeline,
    FitSegmentStep,
    GetGroupLabelStep,
    IdentifyBiasSources,
    IdentifyBiasSourcesAuto,
    ProfilerStep,
    ProtectedStatsStep,
    RankBiasedSegmentsStep,
)
from vorq.pipelines.steps import GetTreeSegmentLabelStep
from vorq.pipelines._shared.warning_texts import FITTED_MODEL_WARNING
from vorq.store import Store

from helpers.planted_bias import planted
from pipelines.bias_fixtures import PARAMS, Model, bias_dataset, log_records

KINDS = [IdentifyBiasSources, IdentifyBiasSourcesAuto]


@pytest.mark.parametrize("kind, first_step", [(IdentifyBiasSources, GetGroupLabelStep),
                                              (IdentifyBiasSourcesAuto, GetTreeSegmentLabelStep)])
def test_built_without_arguments(caplog, kind, first_step):
    with caplog.at_level(logging.WARNING):
        pipeline = kind()
    assert not log_records(caplog, logging.WARNING)
    assert [type(step) for step in pipeline.steps] == [first_step, FitSegmentStep, RankBiasedSegmentsStep,
                                                       ProfilerStep, ProtectedStatsStep]
    assert isinstance(pipeline.model, DefaultRandomForestClassifier) and pipeline.model.model_fitted is None
    assert pipeline.steps[1].model is pipeline.model
    assert pipeline.fit_metrics == [accuracy] and pipeline.bias_metric is true_pos_rate
    assert pipeline.random_seed == 4 and pipeline.steps[2].cutoff == 0.4
    assert pipeline.thresholds == {"proxy_issue": (0.0, 0.5), "correlation_issue": (0.0, 0.2),
                                   "skew_threshold": (0.0, 0.2), "limited_features_threshold": (0.0, 0.2),
                                   "sampling_threshold": (0.8, 1.0)}
    assert pipeline.thresholds is not kind().thresholds
    store = pipeline.store
    assert store._parent_store is None
    assert (store.computed_metrics, store.protected_metrics, store.diff_metrics) == ({}, {}, {})
    assert pipeline.TYPE == "identify"


def test_default_steps_of_the_clustering_pipeline():
    pipeline = IdentifyBiasSources(nr_groups=3, group_def=["unsupervised"], min_cluster_size=50, cutoff=0.3,
                                   continuous_continuous_measure=spearmans)
    label, fit, rank, profiler, stats = pipeline.steps
    assert (label.nr_groups, label.group_def, label.cluster_labels) == (3, ["unsupervised"], None)
    assert IdentifyBiasSources().steps[0].group_def == ["unsupervised", "feature_level"]
    assert rank.cutoff == 0.3 and profiler.group_threshold == 1000 and stats.group_threshold == 50
    # The chosen measures reach the protected statistics.
    assert (stats.continuous_continuous_measure, stats.categorical_categorical_measure) == (spearmans, cramersv)
    assert pipeline.get_algorithm_class_name() is None


def test_default_steps_of_the_automatic_pipeline():
    pipeline = IdentifyBiasSourcesAuto(min_cluster_size=50, categorical_continuous_measure=spearmans)
    tree, fit, rank, profiler, stats = pipeline.steps
    assert (tree.group_threshold, tree.max_tree_depth, tree.proxy_threshold, tree.skew_threshold,
            tree.correlation_threshold) == (50, 5, 0.5, 0.2, 0.2)
    assert tree.categorical_continuous_measure is spearmans
    assert profiler.group_threshold == 50 and stats.group_threshold == 50
    assert stats.categorical_continuous_measure is rankbiserial
    # Unlike the clustering pipeline, it names its own model.
    assert pipeline.get_algorithm_class_name() == "RandomForest"


@pytest.mark.parametrize("kind", KINDS)
def test_given_steps_store_and_a_fitted_model(caplog, kind):
    parent = Pipeline(name="parent", steps=[], record_to_db=False)
    parent.store.computed_metrics = {"kept": 1}
    store = Store()
    steps = [RankBiasedSegmentsStep()]
    with caplog.at_level(logging.WARNING):
        pipeline = kind(pipeline=parent, identify_model=Model(fitted=True), steps=steps, store=store,
                        fit_metrics=[], bias_metric=equal_opportunity)
    assert [message for _, message in log_records(caplog, logging.WARNING)] == [FITTED_MODEL_WARNING]
    assert pipeline.steps is steps and pipeline.store is store and store._parent_store is None
    assert pipeline.fit_metrics == [accuracy] and pipeline.bias_metric is equal_opportunity
    assert pipeline.parent is parent
    linked = kind(pipeline=parent)
    assert linked.store.computed_metrics == {"kept": 1} and "computed_metrics" not in linked.store._db


@pytest.mark.parametrize("kind", KINDS)
def test_a_run_under_a_parent_uses_and_hands_on_its_model(caplog, kind):
    pipeline = kind()
    pipeline.steps = [pipeline.steps[1]]
    parent_model = Model(fitted=True)
    parent = Pipeline(name="parent", steps=[pipeline], record_to_db=False)
    parent.model = parent_model
    parent.store.dataset = bias_dataset(pd.DataFrame({"x": [1.0, 2.0], "y": [0, 1], "group": ["m", "f"]}))
    parent.store.segment_masks = {}
    parent.store.bias_params = PARAMS
    with caplog.at_level(logging.INFO):
        parent.run()
    assert ("INFO", "Using parent model") in log_records(caplog, logging.INFO)
    assert pipeline.model is parent_model and pipeline.steps[0].model is parent_model


@pytest.mark.parametrize("kind", KINDS)
def test_accessors_and_a_rebuild_on_the_repaired_dataset(kind):
    stand = type("Stand", (), {"feature_names": ["x"], "continuous_features": ()})
    data = DataPipeline(dataset=object.__new__(stand), bias_params=PARAMS, record_to_db=False)
    debias_store = Store(parent_store=data.store)
    debias_store.repaired_datasets = ["first", "second", "third"]
    debias = type("Debias", (), {"store": debias_store, "data_pipeline": data})()
    first, second = kind.from_debias_pipeline(debias), kind.from_debias_pipeline(debias)
    assert first.get_dataset() == "third" and first.get_debias_params_all() is PARAMS
    assert first.get_debias_params_by_key("protected") == "group" and first.get_debias_params_by_key("nope") is None
    # Each rebuild fits a model of its own.
    assert first.model is not second.model
    first.store.issues_summary, first.store.profiler_dataframe_top5 = "summary", "top5"
    assert (first.get_issues(), first.get_profile(), first.auto_debias()) == ("summary", "top5", None)
    with pytest.raises(IndexError):
        debias_store.repaired_datasets = []
        kind.from_debias_pipeline(debias)


def test_init_steps_without_steps_fails():
    pipeline = IdentifyBiasSources()
    pipeline.steps = []
    with pytest.raises(NotImplementedError, match="Pipeline must define steps"):
        pipeline.run()


@pytest.mark.parametrize("kind, arguments, flagged", [
    (IdentifyBiasSources, dict(nr_groups=4, group_def=["unsupervised"], min_cluster_size=40), 1),
    # The trees find two segments (all rows, and zone 3): too few for the ranking's share of 0.4 to flag one.
    (IdentifyBiasSourcesAuto, dict(min_cluster_size=40), 0),
])
def test_a_planted_biased_segment_ranks_first(kind, arguments, flagged):
    dataset, model = planted()
    metrics = [accuracy, equal_opportunity]
    data = DataPipeline(dataset=dataset, bias_params=PARAMS, model=model, metrics=metrics, record_to_db=False)
    data.run()
    identify = kind(train_model_segment=False, fit_metrics=metrics, **arguments)
    DebiasPipeline(data, metrics=metrics, identify_pipeline=identify, record_to_db=False).run()
    store = identify.store
    ranked = sorted(store.segment_bias_metrics, key=lambda label: -np.nan_to_num(store.segment_bias_metrics[label]))
    top = ranked[0]
    assert store.segment_bias_metrics[top] == 1.0
    zone = dataset.features_training["zone"].to_numpy()
    mask = np.asarray(store.segment_masks[top], dtype=bool)
    assert (zone[mask] == 3000).all()
    assert store.biased_segment_labels == [top] * flagged
    limited = [issue.segment for issue in identify.get_issues_output() if issue.name == "limited_features_issue"]
    assert top in limited
    assert identify.get_issues() is store.issues_summary
