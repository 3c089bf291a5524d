import numpy as np
import pandas as pd
import pytest

from vorq.datasets.builders import BiasDatasetBuilder
from vorq.metrics import accuracy, true_pos_rate
from vorq.model import DefaultRandomForestClassifier
from vorq.pipeline import PipelineState
from vorq.pipelines import BinningStep, DataPipeline, DataPipelineKPIsStep, DebiasPipeline
from vorq.store import Store

from pipelines.bias_fixtures import PARAMS, Model, bias_dataset, frame, log_records

FITTED_WARNING = (
    "Warning: potential data leak. You are evaluating a fitted model. If you use the same dataset that you used "
    "to train the model and you pass on just the training/validation/test split without passing on which was "
    "your validation dataset when you fitted the model, some observations that were previously in train can "
    "now be in test - which can skew your results"
)
REMOVED_WARNING = (
    "Vorq removed the column encoding the protected attribute values from the dataset. The models are fitted "
    "and metrics are computed on a dataset without the protected attribute column. The protected attribute "
    "values can be found in the protected_train or protected_valid fields of each dataset"
)


def small_dataset(with_group_feature=False):
    rng = np.random.default_rng(1)
    n = 60
    x = rng.normal(size=n)
    columns = {"group_feature": np.arange(n) % 2} if with_group_feature else {}
    train = frame(x=x, y=(x > 0).astype(int), group=np.where(np.arange(n) % 2, "m", "f"), **columns)
    return bias_dataset(train, valid=train.iloc[:20], continuous=("x", *columns))


def test_construction_seeds_the_store_and_tags_the_pipeline(caplog):
    dataset = small_dataset()
    pipeline = DataPipeline(dataset=dataset, bias_params=PARAMS, metrics=[], record_to_db=False)
    store = pipeline.store
    assert isinstance(pipeline.model, DefaultRandomForestClassifier) and store.model is None
    assert pipeline.get_model_fit() is None and pipeline.metrics == [true_pos_rate]
    assert store.dataset is dataset and store.bias_params is PARAMS and store.encoder is None
    assert store.repaired_datasets == [] and store.kpis == {} and store.tags == ["data pipeline"]
    assert pipeline.get_dataset() is dataset and pipeline.get_debias_params_all() is PARAMS
    messages = [message for _, message in log_records(caplog)]
    assert FITTED_WARNING not in messages and REMOVED_WARNING in messages
    other = DataPipeline(dataset=dataset, bias_params=PARAMS, record_to_db=False)
    assert other.store.kpis is not store.kpis


def test_a_fitted_model_is_warned_about_and_kept_without_refit(caplog):
    model = Model(rule=lambda x: np.ones(len(x), dtype=int))
    pipeline = DataPipeline(dataset=small_dataset(), bias_params=PARAMS, model=model, record_to_db=False)
    assert (("WARNING", FITTED_WARNING)) in log_records(caplog)
    pipeline.run()
    assert model.fits == [] and pipeline.state == PipelineState.COMPLETE


@pytest.mark.parametrize("arguments, message", [
    ({}, "A DataPipeline object needs a Dataset object to read data from"),
    ({"dataset": "data"}, "A DataPipeline object needs bias parameters passed in the bias_params variable"),
])
def test_missing_dataset_or_bias_parameters(arguments, message):
    with pytest.raises(ValueError, match=message):
        DataPipeline(**arguments)


def test_a_run_fits_measures_records_kpis_and_bins():
    pipeline = DataPipeline(dataset=small_dataset(), bias_params=PARAMS, metrics=[accuracy, true_pos_rate],
                            record_to_db=False)
    pipeline.run()
    store = pipeline.store
    assert pipeline.get_model_fit() is not None
    assert [list(entry) for entry in store.computed_metrics[pipeline.name]] == [["accuracy"], ["true_pos_rate"]]
    assert store.kpis["nr_pipelines_run"] == 1 and "percentage_fn_privileged" in store.kpis
    assert store.baseline_kpis == store.kpis
    assert len(store.baseline_predictions) == 20
    assert set(store.feature_thresholds) == {"x"} and store.binned_dataset.number_of_training_samples == 60
    steps = pipeline.steps
    assert [type(step).__name__ for step in steps] == ["FitModelStep", "CalculateMetricsStep",
                                                       "DataPipelineKPIsStep", "BinningStep"]
    assert steps[0].refit is False
    pipeline.run()
    assert pipeline.steps is steps


def test_given_steps_and_store():
    store = Store()
    store.kpis = kpis = {"kept": 1}
    store.tags = ["earlier"]
    steps = [DataPipelineKPIsStep()]
    pipeline = DataPipeline(dataset=small_dataset(), bias_params=PARAMS, store=store, steps=steps, refit=True,
                            record_to_db=False)
    assert pipeline.store is store and store.kpis is kpis and store.tags == ["earlier", "data pipeline"]
    pipeline.run()
    assert pipeline.steps == steps and not any(isinstance(step, BinningStep) for step in pipeline.steps)


def test_a_protected_attribute_among_the_features_is_not_warned_about(caplog):
    params = PARAMS.__class__(protected="group_feature", privileged="m", unprivileged="f", positive_outcome_label=1,
                              negative_outcome_label=0)
    DataPipeline(dataset=small_dataset(with_group_feature=True), bias_params=params, record_to_db=False)
    assert REMOVED_WARNING not in [message for _, message in log_records(caplog)]


def scored(text_feature):
    """A bias dataset carrying the predictions "score", with a text feature "job" or without it."""
    rng = np.random.default_rng(2)
    n = 80
    table = pd.DataFrame({"x": rng.normal(size=n), "job": rng.choice(["chef", "pilot"], n),
                          "group": np.where(np.arange(n) % 2, "m", "f")})
    table["y"] = (table["x"] > 0).astype(int)
    table["score"] = (table["x"] > 0.2).astype(int)
    if not text_feature:
        table = table.drop(columns=["job"])
    return BiasDatasetBuilder.dataset(features=table, label="y", prediction="score", bias_params=PARAMS,
                                      cat_col=["job"] if text_feature else [])


SCORES_WARNING = ("The dataset carries the precomputed predictions 'score', which cannot be refitted per segment: "
                  "without a model the default random forest is fitted on the training part and measured in their "
                  "place. Give a vorq.Model to measure a model of your own.")


def test_the_default_forest_on_text_features_is_refused_before_any_step_runs():
    pipeline = DataPipeline(dataset=scored(text_feature=True), bias_params=PARAMS, record_to_db=False)
    with pytest.raises(ValueError, match="^Without a model the default random forest is fitted, since the precomputed "
                                         "predictions 'score' cannot be refitted per segment, and it takes numbers "
                                         "only: the feature 'job' holds text."):
        pipeline.run()
    assert pipeline.state == PipelineState.IDLE and not pipeline.model.isfitted
    # A model of the caller's, or steps of the caller's (which need not fit the model), are theirs to judge.
    model = Model(rule=lambda x: np.ones(len(x), dtype=int))
    with_model = DataPipeline(dataset=scored(text_feature=True), bias_params=PARAMS, model=model, record_to_db=False)
    with_model.run()
    assert with_model.state == PipelineState.COMPLETE
    own_steps = DataPipeline(dataset=scored(text_feature=True), bias_params=PARAMS, steps=[BinningStep()],
                             record_to_db=False)
    own_steps.run()
    assert own_steps.state == PipelineState.COMPLETE


@pytest.mark.parametrize("given_model, warned", [(False, 1), (True, 0)])
def test_scores_measured_on_the_default_forest_are_warned_about_once(caplog, given_model, warned):
    model = Model(rule=lambda x: np.ones(len(x), dtype=int)) if given_model else None
    pipeline = DataPipeline(dataset=scored(text_feature=False), bias_params=PARAMS, model=model, record_to_db=False)
    pipeline.run()
    DebiasPipeline(data_pipeline=pipeline, record_to_db=False)
    assert [message for _, message in log_records(caplog)].count(SCORES_WARNING) == warned
