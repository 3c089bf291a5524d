import json
import logging

import numpy as np
import pandas as pd
import pytest

from vorq.metrics import accuracy, true_pos_rate
from vorq.pipeline import Pipeline, PipelineState
from vorq.pipelines import (
    CalculateMetricsStep,
    CalculatePipelineChangeStatsStep,
    CalculateRepairedMetricsStep,
    DebiasPipeline,
    DebiasPipelineKPIsStep,
    FitModelStep,
    FitRepairedModelStep,
    RepairResamplePipeline,
)
from vorq.store import Store

from pipelines.bias_fixtures import log_records
from pipelines.debias_standins import fitted_data_pipeline, identify_pipeline


@pytest.fixture
def data_pipeline():
    return fitted_data_pipeline()


def step_types(pipeline):
    return [type(step) for step in pipeline.steps]


def test_step_lists_by_child_pipelines(data_pipeline):
    identify, repair = identify_pipeline("city"), RepairResamplePipeline(pipeline=data_pipeline)
    both = DebiasPipeline(data_pipeline, identify_pipeline=identify, repair_pipeline=repair, steps=["ignored"])
    assert both.steps[:2] == [identify, repair]
    assert step_types(both)[2:] == [FitRepairedModelStep, CalculateRepairedMetricsStep,
                                    CalculatePipelineChangeStatsStep, DebiasPipelineKPIsStep]
    assert both.steps[4].baseline_pipeline is data_pipeline
    identify_only = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"))
    assert step_types(identify_only)[1:] == [FitModelStep, CalculateMetricsStep, DebiasPipelineKPIsStep]
    assert identify_only.steps[1].refit is False
    assert identify_only.steps[1].x is not None and identify_only.steps[2].metrics == [true_pos_rate]
    repair_only = DebiasPipeline(data_pipeline, repair_pipeline=repair)
    assert step_types(repair_only)[1:] == [FitRepairedModelStep, CalculateRepairedMetricsStep,
                                           CalculatePipelineChangeStatsStep]
    given = [Pipeline(steps=[], record_to_db=False)]
    assert DebiasPipeline(data_pipeline, steps=given).steps is given
    assert given[0].parent_id is None


def test_construction_shares_the_model_and_reads_through_the_data_store(data_pipeline, caplog):
    identify = identify_pipeline("city")
    metrics = [accuracy]
    debias = DebiasPipeline(data_pipeline, metrics=metrics, identify_pipeline=identify)
    store = debias.store
    assert debias.model is data_pipeline.model and debias.metrics is metrics
    assert store.repaired_datasets is data_pipeline.store.repaired_datasets
    assert store.computed_metrics is data_pipeline.store.computed_metrics
    assert store.thresholds == [] and store.compared_pred_metrics == {}
    assert store.tags is data_pipeline.store.tags and store.tags[-1] == "debias pipeline"
    assert debias.get_kpis() == {} and data_pipeline.store.kpis["nr_pipelines_run"] == 1
    assert debias.parent_id == data_pipeline.id and identify.parent_id == debias.id
    assert debias.get_dataset() is data_pipeline.store.dataset and debias.random_seed == 4
    assert DebiasPipeline(data_pipeline, metrics=[]).metrics == [true_pos_rate]
    # The data pipeline fitted the model on this dataset's training rows: there is no leak to warn of.
    assert not any(message.startswith("Warning: potential data leak") for _, message in log_records(caplog))
    with pytest.raises(ValueError, match="The DebiasPipeline needs a DataPipeline object that stores the dataset"):
        DebiasPipeline()


def test_a_given_store_is_used_as_it_is(data_pipeline):
    store = Store()
    store.kpis = kpis = {}
    debias = DebiasPipeline(data_pipeline, store=store, steps=[])
    assert debias.store is store and store.kpis is kpis and store.repaired_datasets == []
    identify = identify_pipeline("city")
    identify.parent_id = 77
    DebiasPipeline(data_pipeline, identify_pipeline=identify)
    assert identify.parent_id == 77


def test_identify_only_run_reports_kpis_against_the_baseline(data_pipeline):
    baseline = dict(data_pipeline.store.kpis)
    debias = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"))
    debias.run()
    kpis = debias.get_kpis()
    assert debias.state == PipelineState.COMPLETE
    # Same model, same rows: the figures are the baseline's and nothing decreased.
    for key in ("percentage_fn_privileged", "percentage_fn_unprivileged", "diff_priv_unpriv_due_mislabel"):
        assert kpis[key] == baseline[key]
    assert kpis["nr_pipelines_run"] == 0 and kpis["nr_issues_tested"] == 6 * 4
    assert kpis["decrease_in_diff_priv_unpriv_due_mislabel"] == 0
    assert data_pipeline.store.kpis == baseline


def test_repair_run_refits_measures_and_compares(data_pipeline, caplog):
    caplog.set_level(logging.INFO)
    repair = RepairResamplePipeline(pipeline=data_pipeline)
    debias = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"), repair_pipeline=repair)
    debias.run()
    store = debias.store
    repaired = debias.get_repaired_dataset()
    assert repaired.name == "ResampleUnbiasedSegmentsStep" and data_pipeline.store.repaired_datasets == [repaired]
    assert ("INFO", "Refitting model") in log_records(caplog)
    assert list(store.computed_metrics) == [data_pipeline.name, debias.name]
    changed = store.compared_pred_metrics
    assert set(changed) == {"pos_outcome_changed", "neg_outcome_changed", "all_outcome_changed",
                            "count_all_pos_changed", "count_all_neg_changed"}
    assert changed["all_outcome_changed"] == changed["pos_outcome_changed"] + changed["neg_outcome_changed"]
    kpis = debias.get_kpis()
    assert "decrease_in_nr_customers_mislabeled_due_bias" in kpis
    assert kpis["types_pipeline_run"] == ["data pipeline", "debias pipeline", "Repair - Resample unbiased groups"]
    assert store.thresholds[-1] == ("ResampleUnbiasedSegmentsStep", "ratio_resample", 1)


def test_a_second_debias_run_compares_against_the_original_baseline(data_pipeline):
    baseline = dict(data_pipeline.store.kpis)
    first = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"),
                           repair_pipeline=RepairResamplePipeline(pipeline=data_pipeline))
    first.run()
    second = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"))
    second.run()
    assert data_pipeline.store.kpis == baseline
    for kpis in (first.get_kpis(), second.get_kpis()):
        figure, origin = kpis["diff_priv_unpriv_due_mislabel"], baseline["diff_priv_unpriv_due_mislabel"]
        expected = 0 if origin == 0 else 100 * (origin - figure) / origin
        assert kpis["decrease_in_diff_priv_unpriv_due_mislabel"] == pytest.approx(expected)


def test_a_run_without_steps_fails(data_pipeline):
    debias = DebiasPipeline(data_pipeline)
    with pytest.raises(TypeError):
        debias.run()
    assert debias.state == PipelineState.FAILED


# --- thresholds table and result views


def thresholds_pipeline(data_pipeline, rows):
    debias = DebiasPipeline(data_pipeline, steps=[])
    debias.store.thresholds.extend(rows)
    return debias


def test_thresholds_table_of_both_identification_steps(data_pipeline):
    rows = [("ProfilerStep", "descriptive_metric", np.mean), ("ProfilerStep", "index_threshold", 20),
            ("ProfilerStep", "limited_features_threshold", 0.2), ("ProfilerStep", "group_threshold", 1000)]
    rows += [("ProtectedStatsStep", name, value) for name, value in (
        ("group_threshold", 1000), ("low_priv_sample_threshold", 0.8), ("low_unpriv_sample_threshold", 0.8),
        ("priv_skew_threshold", 0.2), ("unpriv_skew_threshold", 0.2), ("correlation_threshold", 0.2),
        ("limited_features_threshold", 0.2), ("proxy_threshold", 0.5))]
    rows += [("RankBiasedSegmentsStep", "cutoff", 0.4), ("ProtectedStatsStep", "other", 1)]
    debias = thresholds_pipeline(data_pipeline, rows + rows)
    table = debias.get_thresholds()
    assert list(table.columns) == ["threshold", "value", "definition"] and len(table) == 9
    assert list(table.index) == list(range(9))
    row = table.set_index("threshold").loc["group_threshold"]
    assert row["value"] == 1000 and row["definition"].startswith("integer, used in IdentifyBiasSources pipeline")
    assert pd.get_option("max_colwidth") == 200
    document = json.loads(debias.get_thresholds_json())
    assert document["columns"] == ["threshold", "value", "definition"] and len(document["data"]) == 9


def test_thresholds_table_before_identification_and_with_two_values(data_pipeline):
    empty = thresholds_pipeline(data_pipeline, [])
    assert list(empty.get_thresholds().columns) == ["threshold", "value", "definition"]
    assert json.loads(empty.get_thresholds_json())["data"] == []
    two = thresholds_pipeline(data_pipeline, [("ProfilerStep", "limited_features_threshold", 0.2),
                                              ("ProtectedStatsStep", "limited_features_threshold", 0.3)])
    assert sorted(two.get_thresholds()["value"]) == [0.2, 0.3]
    with pytest.raises(ValueError):
        thresholds_pipeline(data_pipeline, [("ProfilerStep", "index_threshold")]).get_thresholds()


def test_result_views_after_an_identification(data_pipeline):
    debias = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"))
    with pytest.raises(AttributeError, match="^there is no mask available for the segment$"):
        debias.get_identify_segment_all_labels()
    with pytest.raises(AttributeError, match="issues_summary"):
        debias.get_issues_summary()
    debias.run()
    store = debias.store
    for view, entry in (("get_profiler", "profiler_dataframe_clean"), ("get_profiler_top5", "profiler_dataframe_top5"),
                        ("get_issues_summary", "issues_summary"), ("get_issues_list", "issues_dataframe_final"),
                        ("get_sampling_summary", "sampling_dataframe_clean"),
                        ("get_proxy_summary", "proxy_dataframe_clean"), ("get_corr_summary", "corr_dataframe_clean")):
        assert getattr(debias, view)() is getattr(store, entry)
    labels = debias.get_identify_segment_all_labels()
    assert labels == [0, 1, 2, 3]
    for label in labels:
        features, target, protected = debias.get_identify_segment_by_label(label)
        count = int(store.segment_masks[label].sum())
        assert len(features) == len(target) == len(protected) == count
        assert (features["city"] == float(label)).all()
    with pytest.raises(ValueError, match="^1 not in the segments definedby the identify method$"):
        debias.get_identify_segment_by_label("1")
    del store.segment_masks
    with pytest.raises(AttributeError, match="^There is no mask available for the segment$"):
        debias.get_identify_segment_by_label(1)
