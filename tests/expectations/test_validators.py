import gc

import pandas as pd
import pytest

pytest.importorskip("great_expectations")

from vorq import expectations  # noqa: E402
from vorq.datasets.pandas import SimplePandasDataset  # noqa: E402


def ages(values):
    frame = pd.DataFrame({"age": values, "target": [0] * len(values)})
    return SimplePandasDataset(x_train=frame[["age"]], y_train=frame["target"], feature_names=["age"],
                               continuous_features=["age"], target_name="target")


def new_context():
    return expectations._in_memory_context()


def test_names_of_the_library_are_loaded_on_first_use():
    assert expectations.gx is not expectations.NO_GE_MODULE
    from great_expectations.validator.validator import Validator

    assert expectations.Validator is Validator
    with pytest.raises(AttributeError):
        expectations.not_a_name


def test_a_dataset_keeps_its_validator_while_it_is_held():
    dataset = ages([1.0, 2.0])
    validator = expectations.get_validator(dataset)
    assert validator.interactive_evaluation is False
    assert validator.expectation_suite_name == "vorq-expectations"
    other = new_context()
    assert expectations.get_validator(dataset, other) is validator
    assert expectations.get_context(dataset) is validator.data_context
    assert "VORQ Dataset" not in other.datasources
    first_context = validator.data_context
    del validator
    gc.collect()
    renewed = expectations.get_validator(dataset)
    assert renewed.data_context is not first_context


def test_only_data_frame_datasets_get_a_validator():
    with pytest.raises(TypeError, match="^We can only operate on VORQ Pandas datasets$"):
        expectations.get_validator(object())


def test_a_given_context_gets_the_datasource_asset_and_suite_once():
    dataset = ages([1.0, 2.0])
    context = new_context()
    validator = expectations.get_validator(dataset, context)
    assert validator.data_context is context
    datasource = context.datasources["VORQ Dataset"]
    assert set(datasource.get_asset_names()) == {"VORQ Dataset"}
    expectations._get_batch_request(dataset, context)
    assert list(context.datasources) == ["VORQ Dataset"] and len(datasource.assets) == 1
    assert len(context.list_expectation_suite_names()) == 1
