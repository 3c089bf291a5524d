import re
import uuid

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.utils import Cache
from vorq._object_codes import holds_objects

FRAME = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})


@pytest.fixture
def build(dataset_class):
    def make(**kwargs):
        arguments = dict(x_train=FRAME, y_train=pd.Series([0, 1], name="target"), feature_names=["a", "b"],
                         categorical_features=["b"], continuous_features=["a"])
        arguments.update(kwargs)
        return dataset_class(**arguments)

    return make


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(feature_names=None), "No feature names specified."),
        (dict(categorical_features=["b", "z"]), 'Categorical feature "z" not present in features.'),
        (dict(continuous_features=["z"]), 'Continuous feature "z" not present in features.'),
        (dict(date_features=["z"]), 'Date feature "z" not present in features.'),
        (dict(id_features=["z"]), 'ID feature" z" not present in features.'),
        (dict(continuous_features=["a", "b"], id_features=["b"]), "Features ['b'] are  both categorical and continuous."),
        (dict(continuous_features=[]), "Category of features {'a'}  are not specified."),
        (dict(feature_names=["a", "b", "c"], continuous_features=["a", "c"]), "Expecting 2 feature names  but you provided 3."),
        (dict(x_valid=FRAME[["a"]]), "Expecting 2 features in validation data but you provided 1."),
        (dict(x_test=FRAME.assign(c=1)), "Expecting 2 features in test data but you provided 3."),
    ],
)
def test_construction_checks_and_their_messages(build, arguments, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        build(**arguments)


def test_roles_are_cleaned_and_ids_are_fresh(build):
    dataset = build(categorical_features=["b", "b", "a"], continuous_features=[], id_features=["a", "a"])
    assert dataset._categorical_features == ["b"] and dataset._id_features == ["a", "a"]
    assert dataset._id != build()._id
    assert str(uuid.UUID(dataset._id, version=4)) == dataset._id
    assert list(dataset._eval_cache) == list(DatasetSegment)
    assert all(isinstance(cache, Cache) and len(cache) == 0 and cache.maxlen == 32 for cache in dataset._eval_cache.values())
    assert (dataset._overall_checksum, dataset._checksum, dataset._history) == ("", {}, [])


def test_missing_parts_are_empty_with_the_types_of_the_given_part(build):
    dataset = build(x_train=FRAME.assign(a=[1.5, 2.5]), y_train=pd.Series([True, False], name="y"), target_name="y")
    for frame in (dataset._x_valid, dataset._x_test):
        assert list(frame.columns) == ["a", "b"] and len(frame) == 0
        assert frame.dtypes.iloc[0] == np.float64 and holds_objects(frame.dtypes.iloc[1])
    assert dataset._y_valid.dtype == bool and dataset._y_valid.name == "y"
    assert dataset._prediction_valid.dtype == bool
    # Stacking keeps the numeric and boolean columns as they are.
    assert dataset._all_features["a"].dtype == np.float64 and dataset._all_target.dtype == bool


def test_no_parts_at_all_give_an_empty_dataset_named_after_the_default_target(dataset_class):
    dataset = dataset_class(feature_names=["a"], continuous_features=["a"])
    assert dataset._target_name == "target" and dataset._y_train.name == "target"
    assert dataset._y_train.dtype == np.int64 and list(dataset._x_test.columns) == ["a"]
    assert dataset.number_of_samples == 0
    assert dataset_class(feature_names=[], target_name="")._target_name == ""


def test_parts_are_renumbered_and_stacked_in_order(dataset):
    assert list(dataset._x_train.index) == [0, 1, 2, 3] and list(dataset._x_valid.index) == [0, 1, 2]
    assert list(dataset._all_features.index) == list(range(9))
    assert dataset._all_features["cid"].tolist() == list(range(1, 10))
    assert list(dataset._all_data.columns)[-2:] == ["label", "score"]
    assert list(dataset._all_validation.columns)[-2:] == ["label", "score"]


def test_predictions_need_a_name_to_join_the_frames(build):
    with_name = build(prediction_name="p")
    assert list(with_name._all_data.columns) == ["a", "b", "target", "p"]
    assert with_name._all_data["p"].isna().all() and len(with_name._all_prediction) == 0
    without_name = build(prediction_train=pd.Series([1, 0], name="p"))
    assert list(without_name._all_data.columns) == ["a", "b", "target"]
    assert without_name._all_prediction.tolist() == [1, 0]
    assert build(prediction_name="").has_predictions


def test_a_short_target_leaves_missing_values_in_the_joined_frame(build):
    dataset = build(y_train=pd.Series([1], name="target"))
    assert dataset._all_training["target"].isna().tolist() == [False, True]


def test_the_callers_objects_are_left_alone(build):
    frame = FRAME.set_axis([7, 8])
    ids = ["a"]
    dataset = build(x_train=frame, categorical_features=["a", "b"], continuous_features=[], id_features=ids)
    dataset.categorical_features = ["a", "b"]
    assert list(frame.index) == [7, 8] and ids == ["a"]
