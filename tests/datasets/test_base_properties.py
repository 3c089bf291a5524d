import re

import pandas as pd
import pytest

from vorq.datasets.backend import DataBackend
from vorq._object_codes import holds_objects


def test_sizes_and_identity(dataset):
    assert dataset.data_backend is DataBackend.PANDAS
    assert (dataset.number_of_training_samples, dataset.number_of_validation_samples,
            dataset.number_of_testing_samples, dataset.number_of_samples) == (4, 3, 2, 9)
    assert (dataset.number_of_features, dataset.number_of_id_features, dataset.number_of_date_features) == (7, 1, 1)
    assert dataset.name == "customers" and dataset.history == [] and dataset.get_dataset_history() == []
    assert dataset.get_dataset_checksum() is dataset.checksum
    with pytest.raises(AttributeError):
        dataset.number_of_samples = 3


def test_frames_by_role_and_part(dataset):
    proper = ["age", "income", "city", "brand", "home owner"]
    assert list(dataset.features.columns) == proper and len(dataset.features) == 9
    assert list(dataset.features_validation.columns) == proper and list(dataset.features_validation.index) == [0, 1, 2]
    assert list(dataset.id_features_testing.columns) == ["cid"] and list(dataset.date_features.columns) == ["signup"]
    assert dataset.all_features is dataset._all_features and list(dataset.all_features.columns)[-2:] == ["cid", "signup"]
    assert dataset.target.tolist() == [0, 1, 0, 1, 1, 0, 1, 0, 0] and dataset.target_testing.tolist() == [0, 0]
    assert dataset.prediction_validation.tolist() == [1, 0, 0]
    assert dataset.features is not dataset.features


def test_names_and_flags(dataset, make_dataset):
    assert dataset.all_feature_names == ("age", "income", "city", "brand", "home owner", "cid", "signup")
    assert dataset.feature_names == ("age", "income", "city", "brand", "home owner")
    assert (dataset.id_feature_names, dataset.date_feature_names) == (("cid",), ("signup",))
    assert dataset.get_restricted_features() == ("label",)
    assert dataset.has_predictions and dataset.prediction_name == "score"
    plain = make_dataset(pd.DataFrame({"a": [1]}), pd.Series([1], name="target"), target_categorical=False,
                         prediction_categorical=True)
    assert not plain.has_predictions and plain.prediction_name is None
    assert plain.prediction_categorical is False and plain.target_categorical is False
    assert plain.is_target_continuous() and not plain.is_target_categorical()
    assert plain.id_features.shape == (1, 0) and plain.id_feature_names == ()


def test_role_tests_never_fail(dataset):
    assert dataset.is_categorical_feature("city") and dataset.is_continuous_feature("age")
    assert dataset.is_id_feature("cid") and dataset.is_date_feature("signup")
    for test in (dataset.is_categorical_feature, dataset.is_continuous_feature, dataset.is_id_feature, dataset.is_date_feature):
        assert not test("label") and not test("nope") and not test(3)


def test_is_numerical_reads_every_column_of_the_data(dataset):
    assert dataset.is_numerical("age") and dataset.is_numerical("label") and dataset.is_numerical("home owner")
    assert not dataset.is_numerical("city")
    with pytest.raises(KeyError):
        dataset.is_numerical("nope")


def test_setting_categorical_features_rederives_continuous_ones(dataset):
    dataset.categorical_features = ["age", "label"]
    assert set(dataset.categorical_features) == {"age"}
    assert set(dataset.continuous_features) == {"income", "city", "brand", "home owner"}
    dataset.categorical_features = ["label"]
    assert dataset.categorical_features == () and set(dataset.continuous_features) == set(dataset.feature_names)
    dataset.continuous_features = ["income"]
    assert set(dataset.categorical_features) == {"age", "city", "brand", "home owner"}


def test_a_role_given_to_an_id_feature_ends_its_id_role(dataset):
    dataset.categorical_features = ["cid", "city"]
    assert not dataset.is_id_feature("cid") and dataset.is_categorical_feature("cid")
    assert "cid" in dataset.feature_names and dataset.number_of_id_features == 0
    assert dataset.id_feature_names == ("cid",) and list(dataset.id_features.columns) == ["cid"]
    assert "cid" not in dataset.continuous_features


def test_setters_refuse_unknown_names_and_change_nothing(dataset):
    before = (dataset.categorical_features, dataset.continuous_features, list(dataset._id_features))
    with pytest.raises(ValueError, match="^" + re.escape("Feature(s) {'nope'} not in dataset features.") + "$"):
        dataset.categorical_features = ["city", "nope"]
    with pytest.raises(TypeError):
        dataset.continuous_features = None
    assert (dataset.categorical_features, dataset.continuous_features, list(dataset._id_features)) == before


def test_to_dataframe_converts_types_into_a_new_frame(dataset):
    frame = dataset.to_dataframe()
    assert list(frame.columns)[-2:] == ["label", "score"] and len(frame) == 9
    assert str(frame["city"].dtype) == "string" and str(frame["age"].dtype) == "Int64"
    assert dataset.to_dataframe() is not frame and holds_objects(dataset._all_data["city"].dtype)
