"""ProtectedInferenceStep and InferProtectedDataPipeline: the protected class inferred by Bayes' rule from
a linked feature, rows of one key deciding together."""
import logging
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import LabelEncoder

from vorq.biasparams import BiasParams
from vorq.metrics import true_pos_rate
from vorq.pipelines import InferProtectedDataPipeline
from vorq.pipelines.infer_protected_pipeline import ProtectedInferenceStep

from pipelines.bias_fixtures import PARAMS, Model, StepPipeline, bias_dataset, log_records

TABLE = {"A": (0.2, 0.6), "B": (0.9, 0.05), "C": (0.5, 0.5)}


def dataset_of(linked, key=None, parts=(None, None, None), y=None, group_dtype=None):
    """Rows split into training, validation and testing by `parts` (counts; all training by default)."""
    rows = len(linked)
    columns = {"linked": linked, "key": key if key is not None else list(range(rows)),
               "y": y if y is not None else [0, 1] * (rows // 2) + [0] * (rows % 2),
               "group": pd.Series(["m"] * rows, dtype=group_dtype)}
    table = pd.DataFrame(columns)
    train, valid, test = parts if parts[0] is not None else (rows, 0, 0)
    pieces = [table.iloc[:train], table.iloc[train:train + valid], table.iloc[train + valid:]]
    return bias_dataset(pieces[0].reset_index(drop=True), valid=pieces[1].reset_index(drop=True),
                        test=pieces[2].reset_index(drop=True), continuous=("key",), categorical=("linked",))


def infer(dataset, step, encoder=None, params=PARAMS):
    pipeline = StepPipeline(dataset=dataset, params=params, encoder=encoder)
    pipeline.execute(step)
    return pipeline


def inferred(dataset):
    return [dataset.protected_training.tolist(), dataset.protected_validation.tolist(),
            dataset.protected_testing.tolist()]


@pytest.mark.parametrize("privileged, unprivileged", [(0, 1), (1, 0), (2, 0)])
def test_settings(privileged, unprivileged):
    step = ProtectedInferenceStep("sex", "linked", TABLE, privileged_class=privileged)
    assert (step.class0_prior, step.class1_prior, step.unprivileged_class) == (0.5, 0.5, unprivileged)
    assert step.key_feature is None


def test_every_row_alone_and_the_new_bias_parameters(caplog):
    dataset = dataset_of(["A", "B", "A", "C"], parts=(2, 1, 1))
    previous = BiasParams(protected="group", privileged="m", unprivileged="f", positive_outcome_label="yes",
                          negative_outcome_label="no")
    with caplog.at_level(logging.INFO):
        pipeline = infer(dataset, ProtectedInferenceStep("sex", "linked", TABLE), params=previous)
    # A: ln .2 < ln .6, class 1; B: class 0; C: a tie, class 0.
    assert inferred(dataset) == [[1, 0], [1], [0]]
    assert pipeline.store.bias_params == BiasParams(protected="sex", privileged=0, unprivileged=1,
                                                    positive_outcome_label="yes", negative_outcome_label="no")
    assert previous.protected == "group"
    messages = [message for _, message in log_records(caplog, logging.INFO)]
    assert messages == ['Infering protected feature "sex" using feature "linked"', "Inferring with 1 testing keys"]
    assert not dataset.protected_training.values.flags.writeable


def test_rows_of_one_key_decide_together_across_parts():
    # Key 7 holds A, A and B (the worked example): ln .5 + 2 ln .2 + ln .9 is above ln .5 + 2 ln .6 + ln .05,
    # while A alone (key 8) is class 1.
    linked, keys = ["A", "A", "A", "C", "B"], [7, 8, 7, 9, 7]
    dataset = dataset_of(linked, key=keys, parts=(2, 1, 2))
    infer(dataset, ProtectedInferenceStep("sex", "linked", TABLE, feature_key="key"))
    assert inferred(dataset) == [[0, 1], [0], [0, 0]]
    priors = dataset_of(linked, key=keys, parts=(2, 1, 2))
    infer(priors, ProtectedInferenceStep("sex", "linked", TABLE, feature_key="key", class0_prior=0.01))
    assert inferred(priors) == [[1, 1], [1], [1, 1]]


def test_a_missing_key_is_decided_by_nothing_and_keeps_its_rows():
    dataset = dataset_of(["A", "A", "B"], key=[1.0, np.nan, 2.0])
    infer(dataset, ProtectedInferenceStep("sex", "linked", TABLE, feature_key="key"))
    assert inferred(dataset)[0] == [1, "m", 0]


def test_encoded_values_are_looked_up_decoded():
    encoder = LabelEncoder().fit(["A", "B"])
    dataset = dataset_of([0.0, 1.0, 0.0])
    infer(dataset, ProtectedInferenceStep("sex", "linked", TABLE), encoder={"linked": encoder})
    assert inferred(dataset)[0] == [1, 0, 1]


@pytest.mark.parametrize("table, classes", [
    ({"A": (0.0, 0.5)}, [1]),
    ({"A": (0.0, 0.0)}, [0]),  # minus infinity on both sides: a tie
    ({"A": (-0.1, 0.5)}, [1]),  # not a number loses
])
def test_zero_and_negative_likelihoods(table, classes):
    dataset = dataset_of(["A"])
    infer(dataset, ProtectedInferenceStep("sex", "linked", table))
    assert inferred(dataset)[0] == classes


def test_a_value_missing_from_the_table_fails():
    with pytest.raises(KeyError):
        infer(dataset_of(["D"]), ProtectedInferenceStep("sex", "linked", TABLE))


@pytest.mark.parametrize("arguments, message", [
    ({}, "infer_feature must be specified."),
    (dict(infer_feature="sex"), "linked_feature must be specified."),
    (dict(infer_feature="sex", linked_feature="linked"), "feature_prob_lookup (linked likelihoods) must be specified."),
    (dict(infer_feature="sex", linked_feature="linked", feature_prob_lookup=TABLE),
     "A DataPipeline object needs a Dataset object to read data from"),
])
def test_pipeline_arguments_are_checked_in_order(arguments, message):
    with pytest.raises(ValueError) as error:
        InferProtectedDataPipeline(**arguments)
    assert str(error.value) == message


# The caller's protected column held as objects or in pandas' text type, which cannot take the classes in
# place: the metrics must see the inferred classes either way.
@pytest.mark.parametrize("group_dtype", [object, "string"])
def test_the_pipeline_infers_first_and_measures_the_inferred_classes(group_dtype):
    dataset = dataset_of(["A", "A", "B", "B"] * 10, parts=(20, 20, 0), y=[0, 1] * 20, group_dtype=group_dtype)
    model = Model(rule=lambda x: (np.asarray(x)[:, 0] == "A").astype(int) if np.asarray(x).dtype == object
                  else np.zeros(len(x), dtype=int))
    pipeline = InferProtectedDataPipeline(dataset=dataset, bias_params=PARAMS, model=model, metrics=[true_pos_rate],
                                          infer_feature="sex", linked_feature="linked", feature_prob_lookup=TABLE,
                                          record_to_db=False)
    assert pipeline.store.data_key_column is None and pipeline.store.feature_lookup_probs is TABLE
    pipeline.run()
    assert [type(step).__name__ for step in pipeline.steps] == [
        "ProtectedInferenceStep", "FitModelStep", "CalculateMetricsStep", "DataPipelineKPIsStep", "BinningStep"]
    assert pipeline.get_debias_params_all().protected == "sex" and PARAMS.protected == "group"
    # The metrics see the inferred classes (B privileged 0, A unprivileged 1), not the caller's "m" and "f".
    [per_group] = pipeline.store.protected_metrics[pipeline.name]
    assert per_group["true_pos_rate"] == ("privileged", 0.0, "unprivileged", 1.0)
    pipeline.run()
    assert len(pipeline.steps) == 5


def test_given_steps_are_kept():
    dataset = dataset_of(["A", "B"])
    pipeline = InferProtectedDataPipeline(dataset=dataset, bias_params=PARAMS, steps=[], infer_feature="sex",
                                          linked_feature="linked", feature_prob_lookup=TABLE, privileged_class=1,
                                          record_to_db=False)
    pipeline.init_steps()
    assert pipeline.steps[0].privileged_class == 1 and pipeline.steps[0].unprivileged_class == 0
    assert pipeline.TYPE == "infer-protected"
