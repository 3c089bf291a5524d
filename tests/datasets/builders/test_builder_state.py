import numpy as np
import pandas as pd
import pytest

from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError

SETTERS = [
    ("add_name", "name"),
    ("add_target_name", "target_name"),
    ("add_prediction_name", "prediction_name"),
    ("add_feature_names", "feature_names"),
    ("add_feature_training_data", "training_data"),
    ("add_target_training_data", "training_target"),
    ("add_prediction_training_data", "training_prediction"),
    ("add_feature_validation_data", "validation_data"),
    ("add_target_validation_data", "validation_target"),
    ("add_prediction_validation_data", "validation_prediction"),
    ("add_feature_test_data", "test_data"),
    ("add_target_test_data", "test_target"),
    ("add_prediction_test_data", "test_prediction"),
    ("add_feature_data", "feature_data"),
    ("add_target_data", "target_data"),
    ("add_prediction_data", "prediction_data"),
]


def assert_reset_state(builder):
    for field in ("feature_data", "training_data", "validation_data", "test_data"):
        assert isinstance(getattr(builder, field), pd.DataFrame) and getattr(builder, field).empty
    for field in ("target_data", "training_target", "validation_target", "test_target"):
        assert getattr(builder, field).dtype == np.int64 and len(getattr(builder, field)) == 0
    for field in ("prediction_data", "training_prediction", "validation_prediction", "test_prediction", "prediction_name"):
        assert getattr(builder, field) is None
    for field in ("feature_names", "categorical_features", "continuous_features", "date_features", "id_features"):
        assert getattr(builder, field) == []
    assert builder.name == "" and builder.target_name == "" and builder.splits == ()
    assert builder.target_categorical is True and builder.prediction_categorical is True


def test_new_builder_state():
    builder = SimpleDatasetBuilder()
    assert_reset_state(builder)
    assert not hasattr(builder, "random_seed")
    other = SimpleDatasetBuilder()
    builder.feature_names.append("a")
    assert other.feature_names == [] and other.feature_data is not builder.feature_data


def test_setters_store_the_object_itself_and_chain():
    builder = SimpleDatasetBuilder()
    values = {field: object() for _, field in SETTERS}
    chained = builder
    for setter, field in SETTERS:
        chained = getattr(chained, setter)(values[field])
    assert chained is builder
    for _, field in SETTERS:
        assert getattr(builder, field) is values[field]
    for kind in ("set_categorical_target", "set_continuous_target", "set_categorical_prediction", "set_continuous_prediction"):
        assert getattr(builder, kind)() is builder
    assert builder.target_categorical is False and builder.prediction_categorical is False


def test_prediction_part_setters_take_the_feature_keyword():
    builder = SimpleDatasetBuilder()
    series = pd.Series([1])
    builder.add_prediction_training_data(training_data=series)
    builder.add_prediction_validation_data(validation_data=series)
    builder.add_prediction_test_data(test_data=series)
    assert builder.training_prediction is series and builder.training_data.empty


def test_reset_keeps_the_seed_and_empties_the_rest():
    builder = SimpleDatasetBuilder().add_feature_names(["a"]).add_train_test_valid_splits((6, 2, 2), random_seed=9)
    builder.add_categorical_features(["a"]).set_continuous_target()
    old_names = builder.feature_names
    assert builder.reset() is builder
    assert_reset_state(builder)
    assert builder.random_seed == 9 and old_names == ["a"]


def test_dataset_error_is_a_plain_exception():
    assert issubclass(DatasetError, Exception) and DatasetError.__doc__ == "Base class for dataset errors"
    with pytest.raises(Exception, match="^boom$"):
        raise DatasetError("boom")


# ---------------------------------------------------------------- split fractions


@pytest.mark.parametrize(
    "given, stored",
    [
        ((0.6, 0.2, 0.2), (0.6, 0.2, 0.2)),
        ((0.8, 0.2, 0.0), (0.8, 0.2, 0.0)),
        ((6, 2, 2), (0.6, 0.2, 0.2)),
        ((1, 0, 0), (1, 0, 0)),
        ((80, 20, 0), (0.8, 0.2, 0.0)),
        ((0.8, 0.3, 0.0), (0.8 / 1.1, 0.3 / 1.1, 0.0)),
        ((0.7, 0.2, 0.1), (0.7 / 0.9999999999999999, 0.2 / 0.9999999999999999, 0.1 / 0.9999999999999999)),
    ],
)
def test_split_fractions(given, stored):
    builder = SimpleDatasetBuilder().add_train_test_valid_splits(given)
    assert builder.splits == stored and builder.random_seed == 2
    assert [type(value) for value in builder.splits] == [type(value) for value in stored]


@pytest.mark.parametrize("given, error", [
    ((0.5, 0.2), DatasetError),
    ((0.5, 0.5), DatasetError),
    ((0.5, 0.5, 0.5, 0.5), DatasetError),
    ((1.0,), DatasetError),
    (0.8, DatasetError),
    ((0, 0, 0), ZeroDivisionError),
])
def test_split_fractions_that_cannot_be_stored_change_nothing(given, error):
    builder = SimpleDatasetBuilder()
    with pytest.raises(error):
        builder.add_train_test_valid_splits(given, random_seed=5)
    assert builder.splits == () and not hasattr(builder, "random_seed")


@pytest.mark.parametrize("given, wording", [
    ((0.8, 0.2), "the 2 values (0.8, 0.2)"),
    ((1.0,), "the 1 value (1.0,)"),
    ([0.4, 0.2, 0.2, 0.2], "the 4 values [0.4, 0.2, 0.2, 0.2]"),
    (0.8, "float 0.8"),
])
def test_split_fractions_other_than_three_are_refused_naming_what_was_given(given, wording):
    with pytest.raises(DatasetError) as refused:
        SimpleDatasetBuilder().add_train_test_valid_splits(given)
    assert str(refused.value) == (
        "train_valid_test_splits is three shares, of the training, validation and testing parts, as in (0.8, 0.2, 0.0),"
        " not " + wording + ". Give each part its share, 0 for a part left empty.")


# ---------------------------------------------------------------- column roles


def test_roles_take_names_from_each_other():
    builder = SimpleDatasetBuilder().add_feature_names(["a", "b", "c", "d"])
    lists = (builder.categorical_features, builder.continuous_features, builder.id_features, builder.date_features)
    builder.add_date_features(["d"])
    assert builder.date_features == ["d"]
    builder.add_categorical_features(["a"])
    assert builder.categorical_features == ["a"] and set(builder.continuous_features) == {"b", "c"}
    builder.add_continuous_features(["a"])
    assert builder.continuous_features == ["a"] and set(builder.categorical_features) == {"b", "c"}
    builder.add_id_features(["b"])
    assert builder.id_features == ["b"] and builder.categorical_features == ["c"]
    assert builder.continuous_features == ["a"] and builder.date_features == ["d"]
    assert all(new is old for new, old in zip(
        (builder.categorical_features, builder.continuous_features, builder.id_features, builder.date_features), lists
    ))


def test_repeated_names():
    builder = SimpleDatasetBuilder().add_feature_names(["a", "b"])
    assert builder.add_categorical_features(["a", "a"]).categorical_features == ["a", "a"]
    assert builder.add_continuous_features(["a", "a"]).continuous_features == ["a"]


def test_role_lists_are_the_builders_own():
    builder = SimpleDatasetBuilder().add_feature_names(["a", "b"])
    given = ["a"]
    builder.add_id_features(given)
    given.append("b")
    assert builder.id_features == ["a"]


@pytest.mark.parametrize(
    "operation", ["add_categorical_features", "add_continuous_features", "add_id_features", "add_date_features"]
)
def test_unknown_role_names_are_refused_and_change_nothing(operation):
    builder = SimpleDatasetBuilder().add_feature_names(["a"])
    builder.add_categorical_features(["a"])
    with pytest.raises(DatasetError, match=r"^The features \{'x'\} are not in the set$"):
        getattr(builder, operation)(["x"])
    assert builder.categorical_features == ["a"] and builder.continuous_features == []
    assert getattr(SimpleDatasetBuilder(), operation)([]) is not None


# ---------------------------------------------------------------- the bias builder's own state


def test_bias_builder_protected_fields():
    builder = BiasDatasetBuilder()
    assert_reset_state(builder)
    assert builder.protected_name is None and builder.retain_protected_feature is False
    for field in ("protected_data", "protected_training_data", "protected_validation_data", "protected_testing_data"):
        assert getattr(builder, field).dtype == np.int64 and len(getattr(builder, field)) == 0

    whole, training, validation, testing = (pd.Series([1, 0]) for _ in range(4))
    chained = (
        builder.add_protected_data(whole)
        .add_protected_training_data(training)
        .add_protected_validation_data(validation)
        .add_protected_testing_data(testing)
        .add_protected_name("sex")
        .set_retain_protected_feature(True)
    )
    assert chained is builder
    assert builder.protected_data is whole and builder.protected_training_data is training
    # The validation and testing values are kept as they were when added.
    validation[0] = 9
    assert builder.protected_validation_data.tolist() == [1, 0]
    assert builder.protected_testing_data is not testing
    builder.reset()
    assert builder.protected_name is None and builder.retain_protected_feature is False
    assert len(builder.protected_training_data) == 0
