import logging

import numpy as np
import pytest

from vorq.metrics import equal_opportunity, individual_fairness_cf, predictions_changed, true_pos_rate
from vorq.pipelines import CalculatePipelineChangeStatsStep, CalculateRepairedMetricsStep, FitRepairedModelStep

from pipelines.bias_fixtures import Model, StepPipeline, bias_dataset, frame, log_records


def dataset(n=4, valid_predictions=None):
    train = frame(x=np.arange(float(n)), y=[1, 0] * (n // 2), group=["m", "f"] * (n // 2))
    valid = frame(x=[0.5, 1.5, 2.5, 3.5], y=[1, 0, 1, 0], group=["m", "f", "f", "m"])
    return bias_dataset(train, valid)


# --- fitting on the repaired dataset


@pytest.mark.parametrize("fitted, refit, message, fits", [
    (True, True, "Refitting model", 1), (True, False, None, 0), (False, False, "Fitting model", 1),
])
def test_fit_on_the_newest_repaired_dataset(caplog, fitted, refit, message, fits):
    caplog.set_level(logging.INFO)
    model = Model(fitted=fitted)
    older, newer = dataset(2), dataset(6)
    StepPipeline(model=model, repaired_datasets=[older, newer]).execute(FitRepairedModelStep(refit=refit))
    assert len(model.fits) == fits
    if fits:
        np.testing.assert_array_equal(model.fits[0][0], newer.features_training.to_numpy())
    assert [text for _, text in log_records(caplog, logging.INFO)] == ([message] if message else [])


@pytest.mark.parametrize("settings, expected", [
    ({"repaired_dataset_index": 0}, 1), ({"repaired_dataset_index": 1}, 1), ({"repaired_dataset_index": -2}, 0),
])
def test_a_chosen_position_and_an_index_of_zero_meaning_the_newest(settings, expected):
    model = Model(fitted=False)
    datasets = [dataset(2), dataset(6)]
    StepPipeline(model=model, repaired_datasets=datasets).execute(FitRepairedModelStep(**settings))
    np.testing.assert_array_equal(model.fits[0][0], datasets[expected].features_training.to_numpy())


def test_a_chosen_id_and_an_unknown_one(caplog):
    model = Model(fitted=False)
    datasets = [dataset(2), dataset(6)]
    pipeline = StepPipeline(model=model, repaired_datasets=datasets)
    pipeline.execute(FitRepairedModelStep(repaired_dataset_id=datasets[0].id))
    assert len(model.fits[0][0]) == 2
    pipeline.execute(FitRepairedModelStep(repaired_dataset_id="unknown"))
    assert len(model.fits) == 1
    assert ("ERROR", "There were no repaired datasets available") in log_records(caplog)


@pytest.mark.parametrize("entries, message", [
    ({}, "No repaired datasets are available in the" + " " * 16 + "pipeline store for the FitRepairedModelStep"),
    ({"repaired_datasets": []}, "There were no repaired datasets available"),
])
def test_no_repaired_dataset_is_logged_and_the_model_left_alone(caplog, entries, message):
    model = Model(fitted=False)
    StepPipeline(model=model, **entries).execute(FitRepairedModelStep())
    assert model.fits == [] and ("ERROR", message) in log_records(caplog)


# --- metrics of the repaired model


class MetricsPipeline(StepPipeline):
    def __init__(self, metrics, **entries):
        entries.setdefault("computed_metrics", {"other": [1]})
        entries.setdefault("diff_metrics", {})
        entries.setdefault("protected_metrics", {})
        super().__init__(**entries)
        self.metrics = metrics


@pytest.mark.parametrize("metrics, step_metrics, sizes", [
    ([true_pos_rate], None, (1, 0, 1)),
    ([equal_opportunity], None, (0, 1, 1)),
    ([individual_fairness_cf], None, (1, 0, 0)),
    ([], None, (0, 0, 0)),
    ([true_pos_rate], [true_pos_rate, equal_opportunity], (1, 1, 2)),
    ([true_pos_rate, true_pos_rate], None, (2, 0, 2)),
])
def test_repaired_metrics_forms(caplog, metrics, step_metrics, sizes):
    caplog.set_level(logging.INFO)
    model = Model([1, 0, 0, 1])
    pipeline = MetricsPipeline(metrics, model=model, repaired_datasets=[dataset(2), dataset()])
    pipeline.execute(CalculateRepairedMetricsStep(step_metrics=step_metrics))
    store = pipeline.store
    found = tuple(len(store_map[pipeline.name]) for store_map in
                  (store.computed_metrics, store.diff_metrics, store.protected_metrics))
    assert found == sizes and store.computed_metrics["other"] == [1]
    assert ("INFO", "Computed metrics for the repaired dataset") in log_records(caplog)


def test_repaired_metrics_predict_once_and_use_a_given_prediction():
    calls = []
    model = Model(rule=lambda x: calls.append(len(x)) or np.array([1, 0, 1, 1]))
    pipeline = MetricsPipeline([true_pos_rate], model=model, repaired_datasets=[dataset()])
    step = CalculateRepairedMetricsStep()
    pipeline.execute(step)
    pipeline.execute(step)
    assert calls == [4]
    assert pipeline.store.computed_metrics[pipeline.name] == [{"true_pos_rate": 1.0}]
    given = CalculateRepairedMetricsStep(pred=np.array([0, 0, 0, 0]))
    pipeline.execute(given)
    assert pipeline.store.computed_metrics[pipeline.name] == [{"true_pos_rate": 0.0}] and calls == [4]


@pytest.mark.parametrize("entries", [{}, {"repaired_datasets": []}])
def test_repaired_metrics_without_a_dataset_write_nothing(caplog, entries):
    pipeline = MetricsPipeline([true_pos_rate], model=Model([1]), **entries)
    pipeline.execute(CalculateRepairedMetricsStep())
    assert pipeline.store.computed_metrics == {"other": [1]}
    assert ("ERROR", " There is no repaired dataset available for CalculateRepairedMetricsStep") \
        in log_records(caplog)


# --- change statistics


def change_case(baseline, repaired, baseline_entries=None, **step_settings):
    baseline_pipeline = StepPipeline(dataset=dataset(), model=Model(baseline), **(baseline_entries or {}))
    pipeline = StepPipeline(model=Model(repaired), repaired_datasets=[dataset()])
    pipeline.execute(CalculatePipelineChangeStatsStep(baseline_pipeline=baseline_pipeline, **step_settings))
    return pipeline


@pytest.mark.parametrize("baseline, repaired, counts", [
    ([1, 0, 1, 0], [0, 0, 1, 1], [1, 1, 2, 0, 0]),
    ([1] * 5, [0] * 5, [5, 0, 5, -5, 5]),
    ([1, 0, 0, 1], [1, 0, 0, 1], [0, 0, 0, 0, 0]),
])
def test_change_statistics(baseline, repaired, counts):
    compared = change_case(baseline, repaired).store.compared_pred_metrics
    assert list(compared.values()) == counts
    assert list(compared) == ["pos_outcome_changed", "neg_outcome_changed", "all_outcome_changed",
                              "count_all_pos_changed", "count_all_neg_changed"]


def test_the_baselines_own_predictions_count_rather_than_its_refitted_model():
    # The baseline model is the shared object that a repair refitted; its stored predictions are those
    # it made before.
    compared = change_case([0, 0, 0, 0], [0, 0, 0, 0],
                           baseline_entries={"baseline_predictions": np.array([1, 1, 0, 0])})
    assert compared.store.compared_pred_metrics["pos_outcome_changed"] == 2


def test_two_comparisons_keep_the_last(caplog):
    caplog.set_level(logging.INFO)
    pipeline = change_case([1, 0, 1, 0], [0, 0, 1, 1], metrics=[predictions_changed, lambda **kw: "last"])
    assert pipeline.store.compared_pred_metrics == "last"
    assert log_records(caplog, logging.INFO).count(("INFO", "Compare pipeline predictions")) == 2


def test_change_statistics_failures(caplog):
    pipeline = StepPipeline(model=Model([1, 0, 1, 0]), repaired_datasets=[])
    pipeline.execute(CalculatePipelineChangeStatsStep())
    assert ("ERROR", "There are no repaired datasets to compare to the initial dataset") in log_records(caplog)
    pipeline.store.repaired_datasets.append(dataset())
    pipeline.execute(CalculatePipelineChangeStatsStep())
    assert ("ERROR", "There is no dataset available for the baseline pipeline") in log_records(caplog)
    pipeline.model = None
    pipeline.execute(CalculatePipelineChangeStatsStep())
    assert ("ERROR", "The pipeline does not have an available model") in log_records(caplog)
    assert CalculatePipelineChangeStatsStep(metrics=[]).metrics == [predictions_changed]
    with pytest.raises(IndexError, match="cannot be compared"):
        change_case([1, 0, 1], [1, 0, 1, 0])
    with pytest.raises(AttributeError):
        StepPipeline(model=Model([1])).execute(CalculatePipelineChangeStatsStep())
