import logging
import math

import numpy as np
import pandas as pd
import pytest

from vorq.pipelines import DataPipelineKPIsStep, DebiasPipelineKPIsStep

from pipelines.bias_fixtures import PARAMS, Model, StepPipeline, bias_dataset, frame, log_records

KPI_KEYS = ["nr_pipelines_run", "types_pipeline_run", "percentage_fn_privileged", "percentage_fn_unprivileged",
            "diff_priv_unpriv_due_mislabel", "nr_customers_mislabeled_due_bias",
            "additional_good_customers_potential_gain", "decrease_in_diff_priv_unpriv_due_mislabel",
            "decrease_in_nr_customers_mislabeled_due_bias", "percentage_capture_additional_good_customers"]


def validation_case(privileged, unprivileged, negatives=10):
    """A dataset and predictions: per group (actual positives, of which predicted negative)."""
    groups, labels, predictions = [], [], []
    for group, (positives, missed) in (("m", privileged), ("f", unprivileged)):
        groups += [group] * (positives + negatives)
        labels += [1] * positives + [0] * negatives
        predictions += [0] * missed + [1] * (positives - missed) + [0] * negatives
    valid = frame(x=np.arange(len(labels), dtype=float), y=labels, group=groups)
    train = frame(x=[0.0, 1.0], y=[1, 0], group=["m", "f"])
    return bias_dataset(train, valid), np.array(predictions)


def data_kpis(privileged, unprivileged, **kwargs):
    dataset, predictions = validation_case(privileged, unprivileged)
    pipeline = StepPipeline(dataset=dataset, model=Model(predictions), kpis={}, tags=["data pipeline"], **kwargs)
    pipeline.execute(DataPipelineKPIsStep())
    return pipeline


@pytest.mark.parametrize("privileged, unprivileged, figures", [
    ((200, 20), (150, 30), [10.0, 20.0, 10.0, 3.0, 2.0]),
    ((200, 30), (150, 15), [15.0, 10.0, 0, 0, 0]),
    ((100, 10), (100, 10), [10.0, 10.0, 0.0, 0.0, 0.0]),
    ((100, 0), (50, 0), [0.0, 0.0, 0.0, 0.0, 0.0]),
])
def test_data_pipeline_kpis_worked_examples(privileged, unprivileged, figures):
    kpis = data_kpis(privileged, unprivileged).store.kpis
    assert list(kpis) == KPI_KEYS
    assert [kpis[key] for key in KPI_KEYS[2:7]] == figures
    assert kpis["nr_pipelines_run"] == 1 and kpis["types_pipeline_run"] == ["data pipeline"]
    assert [kpis[key] for key in KPI_KEYS[7:]] == [0, 0, 0]


def test_an_unprivileged_group_without_false_negatives_keeps_the_negative_zeros():
    kpis = data_kpis((100, 10), (50, 0)).store.kpis
    assert kpis["diff_priv_unpriv_due_mislabel"] == 0 and type(kpis["diff_priv_unpriv_due_mislabel"]) is int
    assert math.copysign(1, kpis["nr_customers_mislabeled_due_bias"]) == -1


@pytest.mark.parametrize("privileged, unprivileged, kpi, group", [
    ((0, 0), (150, 30), "percentage_fn_privileged", "privileged"),
    ((200, 20), (0, 0), "percentage_fn_unprivileged", "unprivileged"),
])
def test_a_group_without_actual_positives_gives_nan_and_one_warning(caplog, privileged, unprivileged, kpi, group):
    kpis = data_kpis(privileged, unprivileged).store.kpis
    assert math.isnan(kpis[kpi]) and math.isnan(kpis["diff_priv_unpriv_due_mislabel"])
    warnings = [message for level, message in log_records(caplog) if level == "WARNING"]
    assert warnings == [kpi + " is NaN: the " + group + " group has no actual positives in the validation data"]
    if group == "unprivileged":
        assert math.isnan(kpis["additional_good_customers_potential_gain"])


def test_groups_given_as_collections_and_distinct_tags():
    params = PARAMS.__class__(protected="group", privileged=["m", "x"], unprivileged=["f"], positive_outcome_label=1,
                              negative_outcome_label=0)
    dataset, predictions = validation_case((200, 20), (150, 30))
    pipeline = StepPipeline(dataset=dataset, params=params, model=Model(predictions), kpis={},
                            tags=["data pipeline", "data pipeline"])
    pipeline.execute(DataPipelineKPIsStep())
    assert pipeline.store.kpis["percentage_fn_privileged"] == 10.0
    assert pipeline.store.kpis["types_pipeline_run"] == ["data pipeline"]


def test_an_unfitted_model_is_fitted_and_a_fitted_one_is_not(caplog):
    caplog.set_level(logging.INFO)
    dataset, predictions = validation_case((200, 20), (150, 30))
    for fitted, fits in ((True, 0), (False, 1)):
        model = Model(predictions, fitted=fitted)
        StepPipeline(dataset=dataset, model=model, kpis={}, tags=[]).execute(DataPipelineKPIsStep())
        assert len(model.fits) == fits
    assert log_records(caplog, logging.INFO).count(("INFO", "Fitting model on the baseline pipeline dataset")) == 1
    # Fitted on the feature table, the kind of input it is asked about.
    pd.testing.assert_frame_equal(model.fits[0][0], dataset.features_training)


@pytest.mark.parametrize("dataset, message", [
    (None, "There is no dataset available for the baseline pipeline"),
    ("given", "There is no model available for the baseline pipeline"),
])
def test_missing_dataset_or_model_is_logged_and_only_the_run_entries_are_written(caplog, dataset, message):
    if dataset is not None:
        dataset, _ = validation_case((10, 1), (10, 1))
    pipeline = StepPipeline(dataset=dataset, model=None, kpis={}, tags=["data pipeline"])
    pipeline.execute(DataPipelineKPIsStep())
    assert ("ERROR", message) in log_records(caplog)
    assert list(pipeline.store.kpis) == ["nr_pipelines_run", "types_pipeline_run"]


def test_a_missing_kpis_map_fails():
    dataset, predictions = validation_case((10, 1), (10, 1))
    with pytest.raises(AttributeError):
        StepPipeline(dataset=dataset, model=Model(predictions), tags=[]).execute(DataPipelineKPIsStep())


# --- the debias pipeline's KPIs


class DebiasStepPipeline(StepPipeline):
    def __init__(self, data_pipeline, labels=range(12), **entries):
        super().__init__(**entries)
        self.data_pipeline = data_pipeline
        self.labels = list(labels)

    def get_identify_segment_all_labels(self):
        return self.labels


def debias_case(privileged, unprivileged, baselines=(10.0, 3.0, 2.0), **entries):
    dataset, predictions = validation_case(privileged, unprivileged)
    data = StepPipeline(kpis=dict(zip(KPI_KEYS[4:7], baselines)))
    entries.setdefault("issues_summary", pd.DataFrame({"segments": [[1, 2, 3], [4], [5, 6]]}))
    entries.setdefault("repaired_datasets", [])
    pipeline = DebiasStepPipeline(data, dataset=dataset, model=Model(predictions), kpis={},
                                  tags=["data pipeline", "debias pipeline", "debias pipeline"],
                                  nr_issues_tested=6, **entries)
    pipeline.execute(DebiasPipelineKPIsStep())
    return pipeline


def test_debias_kpis_worked_example():
    kpis = debias_case((200, 20), (150, 21)).store.kpis
    assert list(kpis) == ["nr_issues_found", "nr_issues_tested"] + KPI_KEYS
    assert kpis["nr_issues_found"] == 6 and kpis["nr_issues_tested"] == 72 and kpis["nr_pipelines_run"] == 0
    assert kpis["types_pipeline_run"] == ["data pipeline", "debias pipeline"]
    assert kpis["percentage_fn_privileged"] == 10.0 and kpis["percentage_fn_unprivileged"] == 14.0
    assert kpis["diff_priv_unpriv_due_mislabel"] == 4.0
    assert kpis["nr_customers_mislabeled_due_bias"] == pytest.approx(0.84)
    assert kpis["additional_good_customers_potential_gain"] == pytest.approx(0.56)
    assert [kpis[key] for key in KPI_KEYS[7:]] == pytest.approx([60.0, 72.0, 72.0])


@pytest.mark.parametrize("baselines, decrease", [((10.0, 0, 0), 60.0), ((0, 0, 0), 0), ((2.0, 0, 0), -100.0)])
def test_decreases_against_the_baseline(baselines, decrease):
    kpis = debias_case((200, 20), (150, 21), baselines=baselines).store.kpis
    assert kpis["decrease_in_diff_priv_unpriv_due_mislabel"] == pytest.approx(decrease)
    assert kpis["decrease_in_nr_customers_mislabeled_due_bias"] == 0


def test_without_issues_summary_nothing_is_written(caplog):
    pipeline = debias_case((200, 20), (150, 21))
    before = dict(pipeline.store.kpis)
    del pipeline.store.issues_summary
    caplog.clear()
    pipeline.execute(DebiasPipelineKPIsStep())
    assert pipeline.store.kpis == before and log_records(caplog) == []
    empty = debias_case((200, 20), (150, 21), issues_summary=pd.DataFrame({"segments": []}))
    assert empty.store.kpis["nr_issues_found"] == 0


def test_the_newest_repaired_dataset_is_measured_and_the_model_fitted_on_it(caplog):
    caplog.set_level(logging.INFO)
    older, _ = validation_case((10, 5), (10, 5))
    newer, predictions = validation_case((200, 20), (150, 21))
    dataset, _ = validation_case((10, 0), (10, 0))
    data = StepPipeline(kpis=dict(zip(KPI_KEYS[4:7], (10.0, 3.0, 2.0))))
    model = Model(predictions, fitted=False)
    pipeline = DebiasStepPipeline(data, dataset=dataset, model=model, kpis={}, tags=[], nr_issues_tested=6,
                                  issues_summary=pd.DataFrame({"segments": []}), repaired_datasets=[older, newer])
    pipeline.execute(DebiasPipelineKPIsStep())
    assert pipeline.store.kpis["percentage_fn_unprivileged"] == 14.0
    np.testing.assert_array_equal(model.fits[0][0], newer.features_training.to_numpy())
    assert ("INFO", "Fitting model on the repaired dataset") in log_records(caplog)


def test_a_missing_model_ends_the_step_after_the_counts(caplog):
    pipeline = debias_case((200, 20), (150, 21))
    pipeline.model = None
    pipeline.store.kpis = {}
    pipeline.execute(DebiasPipelineKPIsStep())
    assert ("ERROR", "The pipeline does not have an available model") in log_records(caplog)
    assert list(pipeline.store.kpis) == ["nr_issues_found", "nr_issues_tested", "nr_pipelines_run",
                                         "types_pipeline_run"]


def test_the_baseline_is_a_copy_kept_across_runs():
    pipeline = debias_case((200, 20), (150, 21))
    data_store = pipeline.data_pipeline.store
    # A store shared with the data pipeline: the debias figures land in the data pipeline's map.
    pipeline.store.kpis = data_store.kpis
    pipeline.execute(DebiasPipelineKPIsStep())
    pipeline.execute(DebiasPipelineKPIsStep())
    assert data_store.baseline_kpis["diff_priv_unpriv_due_mislabel"] == 10.0
    assert data_store.kpis["decrease_in_diff_priv_unpriv_due_mislabel"] == pytest.approx(60.0)
