import pandas as pd
import pytest

from vorq.pipeline import PipelineState
from vorq.pipelines import DebiasPipeline, EvaluateDebiasPipeline, EvaluateSourcesBiasStep, RepairResamplePipeline
from vorq.store import Store

from pipelines.bias_fixtures import PARAMS
from pipelines.debias_standins import fitted_data_pipeline, identify_pipeline


@pytest.fixture
def data_pipeline():
    return fitted_data_pipeline()


@pytest.fixture
def repaired_debias(data_pipeline):
    debias = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"),
                            repair_pipeline=RepairResamplePipeline(pipeline=data_pipeline))
    debias.run()
    return debias


def test_evaluation_reruns_the_identification_on_the_repaired_data(repaired_debias):
    evaluation = EvaluateDebiasPipeline(debias_pipeline=repaired_debias, record_to_db=False)
    assert evaluation.data_pipeline is repaired_debias.data_pipeline
    assert evaluation.identify_pipeline is repaired_debias.identify_pipeline
    assert evaluation.parent_id == repaired_debias.id
    assert evaluation.get_issues_summary_after_repair() == [] and evaluation.get_identify_segment_all_labels() == []
    before = repaired_debias.store.issues_summary
    evaluation.run()
    store = evaluation.store
    assert evaluation.get_issues_summary_before_repair() is before
    assert evaluation.get_issues_summary_after_repair() is not before
    for after, prior in (("get_profiler_after_repair", "get_profiler_before_repair"),
                         ("get_profiler_top5_after_repair", "get_profiler_top5_before_repair"),
                         ("get_issues_list_after_repair", "get_issues_list_before_repair"),
                         ("get_corr_summary_after_repair", "get_corr_summary_before_repair"),
                         ("get_proxy_summary_after_repair", "get_proxy_summary_before_repair")):
        assert isinstance(getattr(evaluation, after)(), pd.DataFrame)
        assert isinstance(getattr(evaluation, prior)(), pd.DataFrame)
    repaired = repaired_debias.get_repaired_dataset()
    # The rerun's masks describe the repaired training rows, and so do the dataset getters.
    assert evaluation.get_dataset() is repaired and evaluation.get_debias_params_all() is PARAMS
    masks = evaluation.get_identify_segment_labels()
    assert all(len(mask) == repaired.number_of_training_samples for mask in masks.values())
    features, _, _ = evaluation.get_identify_segment_by_label(0)
    assert len(features) == int(masks[0].sum())
    assert store.repaired_datasets == [] and store.segment_business_rules == [] and store.compared_pred_metrics == {}
    names = set(store.computed_metrics)
    assert evaluation.name in names and len(names) == 2
    assert evaluation.issues == [] and evaluation.segments == []


def test_evaluation_construction(repaired_debias):
    with pytest.raises(ValueError, match="^The debias_pipeline parameter cannot be None$"):
        EvaluateDebiasPipeline()
    store = Store()
    store.issues_summary = kept = pd.DataFrame()
    evaluation = EvaluateDebiasPipeline(debias_pipeline=repaired_debias, steps=[], store=store, record_to_db=False)
    assert evaluation.steps == [] and store.issues_summary is kept and store.segment_masks == []
    assert not any(isinstance(step, EvaluateSourcesBiasStep) for step in evaluation.steps)
    with pytest.raises(ValueError, match="not in the segments"):
        evaluation.get_identify_segment_by_label(0)
    with pytest.raises(AttributeError, match="dataset"):
        evaluation.get_dataset()


def test_evaluating_a_debias_run_without_a_repair_fails(data_pipeline):
    debias = DebiasPipeline(data_pipeline, identify_pipeline=identify_pipeline("city"))
    debias.run()
    evaluation = EvaluateDebiasPipeline(debias_pipeline=debias, record_to_db=False)
    with pytest.raises(IndexError):
        evaluation.run()
    assert evaluation.state == PipelineState.FAILED
