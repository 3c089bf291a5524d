import numpy as np
import pandas as pd
import pytest

from vorq.datasets.bias_dataset import BiasDataset
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError
from vorq.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from vorq.utils import split_dataset

BUILDERS = [SimpleDatasetBuilder, BiasDatasetBuilder]


def whole_data_builder(builder_class, frame, splits=(0.6, 0.2, 0.2), predictions=True):
    builder = (
        builder_class()
        .add_feature_names(["age", "city", "score"])
        .add_target_name("label")
        .add_feature_data(frame[["age", "city", "score"]])
        .add_target_data(frame["label"])
        .add_train_test_valid_splits(splits, random_seed=2)
        .add_categorical_features(["city"])
    )
    if predictions:
        builder.add_prediction_name("pred").add_prediction_data(frame["label"].rename("pred"))
    if builder_class is BiasDatasetBuilder:
        builder.add_protected_data(frame["sex"]).add_protected_name("sex")
    return builder


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_nothing_to_build_from(builder_class, frame):
    for builder in (
        builder_class(),
        builder_class().add_feature_data(frame),  # whole data without fractions
        builder_class().add_train_test_valid_splits(),  # fractions without data
    ):
        with pytest.raises(DatasetError, match="^No training, test or validation data provided.$"):
            builder.build()


@pytest.mark.parametrize("builder_class, kind", [(SimpleDatasetBuilder, SimplePandasDataset), (BiasDatasetBuilder, BiasPandasDataset)])
def test_random_split_cuts_every_piece_at_the_same_positions(builder_class, kind, frame):
    builder = whole_data_builder(builder_class, frame)
    dataset = builder.build()
    assert type(dataset) is kind
    training, validation, testing = split_dataset(frame, (0.6, 0.2, 0.2), 2)
    assert (dataset.number_of_training_samples, dataset.number_of_validation_samples, dataset.number_of_testing_samples) == (6, 2, 2)
    for positions, features, target, predictions in (
        (training, dataset.features_training, dataset.target_training, dataset.prediction_training),
        (validation, dataset.features_validation, dataset.target_validation, dataset.prediction_validation),
        (testing, dataset.features_testing, dataset.target_testing, dataset.prediction_testing),
    ):
        assert features["age"].tolist() == frame["age"].iloc[list(positions)].tolist()
        assert target.tolist() == frame["label"].iloc[list(positions)].tolist()
        assert predictions.tolist() == target.tolist()
    if builder_class is BiasDatasetBuilder:
        assert dataset.protected_training.tolist() == frame["sex"].iloc[list(training)].tolist()
    again = builder.build()
    assert again is not dataset and again.overall_checksum == dataset.overall_checksum
    assert builder.splits == (0.6, 0.2, 0.2)


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_random_split_without_testing_or_predictions(builder_class, frame):
    dataset = whole_data_builder(builder_class, frame, splits=(0.8, 0.2, 0.0), predictions=False).build()
    assert dataset.number_of_testing_samples == 0
    assert list(dataset.features_testing.columns) == ["age", "city", "score"]
    assert not dataset.has_predictions


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_everything_to_validation(builder_class, frame):
    dataset = whole_data_builder(builder_class, frame, splits=(0, 1, 0)).build()
    assert dataset.features_validation["age"].tolist() == frame["age"].tolist()
    assert dataset.number_of_training_samples == 0 and dataset.number_of_testing_samples == 0


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_given_parts_are_ignored_once_a_split_is_made(builder_class, frame):
    builder = whole_data_builder(builder_class, frame).add_feature_training_data(frame.iloc[:1])
    assert builder.build().number_of_samples == 10


def test_only_a_validation_part_is_left_to_the_constructor(frame):
    builder = SimpleDatasetBuilder().add_feature_names(["age"]).add_feature_validation_data(frame[["age"]])
    builder.add_continuous_features(["age"])
    with pytest.raises(ValueError, match="^Expecting 0 feature names  but you provided 1.$"):
        builder.build()


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_given_parts_are_used_without_whole_data(builder_class, frame):
    features = frame[["age", "city", "score"]]
    builder = (
        builder_class()
        .add_train_test_valid_splits()
        .add_feature_names(["age", "city", "score"])
        .add_target_name("label")
        .add_feature_training_data(features.iloc[:6])
        .add_target_training_data(frame["label"].iloc[:6])
        .add_feature_validation_data(features.iloc[6:])
        .add_target_validation_data(frame["label"].iloc[6:])
        .add_feature_test_data(features.iloc[:0])
        .add_categorical_features(["city"])
    )
    dataset = builder.build()
    assert dataset.number_of_training_samples == 6 and dataset.number_of_validation_samples == 4
    if builder_class is BiasDatasetBuilder:
        assert isinstance(dataset, BiasDataset) and dataset.protected_name == "protected"
        assert len(dataset.protected_training) == 0


def test_bias_build_passes_roles_and_keeps_predictions_categorical(frame):
    builder = whole_data_builder(BiasDatasetBuilder, frame).set_continuous_prediction().set_retain_protected_feature(True)
    dataset = builder.build()
    assert dataset.col["features_col"] is builder.feature_names
    assert dataset.col["cat_col"] is builder.categorical_features
    assert dataset.prediction_categorical is True
    assert dataset.feature_names == ("age", "city", "score")


def test_bias_split_without_protected_values_fails_on_selection(frame):
    builder = whole_data_builder(BiasDatasetBuilder, frame)
    builder.protected_data = pd.Series(dtype=np.int64)
    with pytest.raises(IndexError):
        builder.build()


def test_bias_split_protected_training_values_are_read_at_build(frame):
    features = frame[["age", "city", "score"]]
    protected = frame["sex"].iloc[:6].copy()
    builder = (
        BiasDatasetBuilder()
        .add_feature_names(["age", "city", "score"])
        .add_feature_training_data(features.iloc[:6])
        .add_target_training_data(frame["label"].iloc[:6])
        .add_feature_validation_data(features.iloc[:0])
        .add_feature_test_data(features.iloc[:0])
        .add_categorical_features(["city"])
        .add_protected_training_data(protected)
    )
    protected.iloc[0] = 7
    assert builder.build().protected_training.iloc[0] == 7
