import pytest

from vorq.pipelines import DataPipeline, RepairResamplePipeline, ResampleUnbiasedSegmentsStep

from pipelines.bias_fixtures import PARAMS
from pipelines.debias_standins import biased_dataset


def test_repair_pipeline_reads_through_to_the_data_pipeline():
    data = DataPipeline(dataset=biased_dataset(), bias_params=PARAMS, record_to_db=False)
    repair = RepairResamplePipeline(pipeline=data)
    assert repair.get_dataset() is data.store.dataset
    assert repair.store.computed_metrics is data.store.computed_metrics
    assert repair.parent_id == data.id and repair.random_seed == 4
    assert repair.get_debias_params_all() == [] and repair.get_debias_params_all() is not repair.get_debias_params_all()


def test_repair_pipeline_without_arguments():
    repair = RepairResamplePipeline(steps=[])
    assert repair.store.computed_metrics == {} and repair.store.diff_metrics == {}
    with pytest.raises(AttributeError):
        repair.get_dataset()
    (step,) = repair.steps
    assert isinstance(step, ResampleUnbiasedSegmentsStep) and step.ratio_resample == 1 and step.feature_list is None
