import warnings

import numpy as np
import pandas as pd
import pytest

from tests.helpers.reference_build import stacked_rows
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError


@pytest.fixture
def split(frame):
    return frame.iloc[:6], frame.iloc[6:8], frame.iloc[8:]


def test_parts_are_the_given_frames(frame, split):
    training, validation, testing = split
    builder = SimpleDatasetBuilder.from_split_dataframes(
        training, validation, testing, target_feature="label", prediction_feature="sex", cat_features=["city"]
    )
    assert builder.splits == ()
    assert builder.feature_names == ["age", "city", "score"]
    assert builder.training_data.index.tolist() == training.index.tolist()
    assert builder.validation_target.tolist() == validation["label"].tolist()
    assert builder.test_prediction.tolist() == testing["sex"].tolist()
    assert builder.test_data.index.tolist() == testing.index.tolist()
    assert builder.prediction_name == "sex"
    dataset = builder.build()
    assert (dataset.number_of_training_samples, dataset.number_of_validation_samples, dataset.number_of_testing_samples) == (6, 2, 2)


def test_only_a_training_frame(frame):
    builder = SimpleDatasetBuilder.from_split_dataframes(training=frame, cat_features=["city"])
    assert builder.target_name == "label"
    assert len(builder.training_data) == 10 and len(builder.validation_data) == 0
    assert list(builder.test_data.columns) == ["age", "city", "score", "sex"]
    # Absent parts do not turn the numeric columns of the stack into objects.
    assert builder.training_data["age"].dtype == np.int64
    assert builder.build().number_of_samples == 10


@pytest.mark.parametrize(
    "frames, message",
    [
        ({}, "No feature data provided."),
        ({"training": "empty", "validation": "empty"}, "No feature data provided."),
        ({"training": "all", "target_feature": "nope"}, "Target feature nope not present in dataframes."),
        ({"training": "all", "target_feature": ""}, "Target feature  not present in dataframes."),
        ({"training": "all", "prediction_feature": "nope"}, "Prediction feature nope not present in dataframe."),
        ({"training": "all", "cat_features": ["nope"]},
         "Categorical features specified that are not present in dataframe. Not present: 'nope'."),
        ({"training": "all", "prediction_feature": "sex", "cat_features": ["sex"]}, r"The features \{'sex'\} are not in the set"),
    ],
)
def test_from_split_dataframes_errors(frame, frames, message):
    chosen = {"empty": frame.iloc[:0], "all": frame}
    kwargs = {key: chosen.get(value, value) if isinstance(value, str) else value for key, value in frames.items()}
    with pytest.raises(DatasetError, match="^" + message + "$"):
        SimpleDatasetBuilder.from_split_dataframes(**kwargs)


@pytest.mark.parametrize("part", ["training", "validation", "testing"])
def test_duplicate_columns_name_their_frame(frame, part):
    frames = {"training": frame, "validation": frame, "testing": frame}
    frames[part] = pd.concat([frame, frame[["age"]]], axis=1)
    with pytest.raises(DatasetError, match=f"^Duplicate columns in {part} dataframe.$"):
        SimpleDatasetBuilder.from_split_dataframes(**frames)


@pytest.mark.parametrize(
    "part, frames, message",
    [
        ("validation", ("all", "less", None), "Validation dataframe contains columns not in training dataframe"),
        ("validation", ("all", "more", None), "Validation dataframe contains columns not in training dataframe"),
        ("testing", ("all", "all", "more"), "Testing dataframe contains columns not in training dataframe"),
    ],
)
def test_frames_must_agree_on_their_columns(frame, part, frames, message):
    chosen = {"all": frame, "less": frame.drop(columns=["score"]), "more": frame.assign(extra=1), None: None}
    training, validation, testing = (chosen[key] for key in frames)
    with pytest.raises(DatasetError, match="^" + message + "$"):
        SimpleDatasetBuilder.from_split_dataframes(training, validation, testing)


def test_frames_may_order_their_columns_differently(frame, split):
    training, validation, testing = split
    builder = SimpleDatasetBuilder.from_split_dataframes(
        training, validation[list(reversed(validation.columns))], testing, target_feature="label", cat_features=["city"]
    )
    assert builder.validation_data["age"].tolist() == validation["age"].tolist()


@pytest.mark.parametrize("validation_city", [[None, None], [np.nan, np.nan], "empty"])
def test_a_frame_without_values_in_a_column_is_stacked_as_today_without_warning(frame, validation_city):
    typed = frame.astype({"city": "category"})
    training, validation, testing = typed.iloc[:6], typed.iloc[6:8], typed.iloc[8:]
    if validation_city == "empty":
        validation = pd.DataFrame(columns=validation.columns)
    else:
        validation = validation.assign(city=pd.Series(validation_city, index=validation.index, dtype=object))
    dataset_parts = (training, validation.assign(city=pd.to_numeric(validation["city"])), testing)
    today = stacked_rows([part for part in dataset_parts if len(part.index)])
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        dataset = SimpleDatasetBuilder.from_split_dataframes(
            training, validation, testing, target_feature="label", cat_features=["city"]
        ).build()
    assert isinstance(today["city"].dtype, pd.CategoricalDtype)
    pd.testing.assert_series_equal(dataset.all_features["city"], today["city"], check_exact=True)


def test_integer_labels_stay_integers_for_a_derived_target():
    df = pd.DataFrame({0: [1.5, 2.5, 3.5, 4.5], 1: [5.5, 6.5, 7.5, 8.5], 2: [9.5, 1.5, 2.5, 3.5], 3: [0, 1, 0, 1]})
    builder = SimpleDatasetBuilder.from_split_dataframes(df.iloc[:2], df.iloc[2:], cont_features=[0, 1, 2])
    assert builder.target_name == 3 and builder.feature_names == [0, 1, 2]
    assert builder.build().target_training.tolist() == [0, 1]


def test_caller_frames_are_unchanged(split):
    before = [part.copy() for part in split]
    SimpleDatasetBuilder.from_split_dataframes(*split, cat_features=["city"], date_features=[])
    for part, copy in zip(split, before):
        pd.testing.assert_frame_equal(part, copy)


# ---------------------------------------------------------------- bias builder


def test_bias_split_with_a_named_protected_column(split):
    training, validation, testing = split
    given = ["city", "sex"]
    builder = BiasDatasetBuilder.from_split_dataframes(
        training, validation, testing, target_feature="label", cat_features=given, protected_feature="sex"
    )
    assert type(builder) is BiasDatasetBuilder
    assert "sex" not in builder.feature_names and builder.categorical_features == ["city"]
    assert builder.protected_training_data.tolist() == training["sex"].tolist()
    assert builder.protected_testing_data.tolist() == testing["sex"].tolist()
    assert builder.protected_name == "sex" and len(builder.protected_data) == 0
    assert given == ["city", "sex"] and "sex" in training.columns
    dataset = builder.build()
    assert dataset.protected_validation.tolist() == validation["sex"].tolist()


@pytest.mark.parametrize("part", ["training", "validation", "testing"])
def test_bias_split_protected_column_missing_from_a_frame(split, part):
    frames = dict(zip(("training", "validation", "testing"), split))
    frames[part] = frames[part].drop(columns=["sex"])
    with pytest.raises(DatasetError, match=f"^Protected feature sex not present in {part} dataframe.$"):
        BiasDatasetBuilder.from_split_dataframes(**frames, protected_feature="sex")


def test_bias_split_invented_column_is_drawn_in_part_order_on_copies(split):
    training, validation, _ = split
    before = [training.copy(), validation.copy()]
    builder = BiasDatasetBuilder.from_split_dataframes(training, validation, target_feature="label", cat_features=["city"])
    generator = np.random.RandomState(2)
    name = "protected_feature" + format(int(generator.randint(1, 1000)), "04")
    assert builder.protected_name == name
    assert builder.protected_training_data.tolist() == generator.choice([0, 1], size=6).tolist()
    assert builder.protected_validation_data.tolist() == generator.choice([0, 1], size=2).tolist()
    assert builder.protected_testing_data.dtype == np.int64 and len(builder.protected_testing_data) == 0
    assert name not in builder.feature_names
    pd.testing.assert_frame_equal(training, before[0])
    pd.testing.assert_frame_equal(validation, before[1])

    only_validation = BiasDatasetBuilder.from_split_dataframes(validation=validation, target_feature="label", cat_features=["city"])
    generator = np.random.RandomState(2)
    generator.randint(1, 1000)
    assert only_validation.protected_validation_data.tolist() == generator.choice([0, 1], size=2).tolist()


def test_bias_split_retained_invented_column_never_becomes_the_target(split):
    builder = BiasDatasetBuilder.from_split_dataframes(*split, cat_features=["city"], retain_protected_feature="yes")
    assert builder.target_name == "label"
    assert builder.protected_name in builder.feature_names


def test_bias_split_protected_values_become_numeric_when_they_can(split):
    texts = [part.assign(group=part["sex"].astype(str)) for part in split]
    labels = [part.assign(group=part["city"]) for part in split]
    numeric = BiasDatasetBuilder.from_split_dataframes(*texts, target_feature="label", cat_features=["city"], protected_feature="group")
    textual = BiasDatasetBuilder.from_split_dataframes(*labels, target_feature="label", cat_features=["city"], protected_feature="group")
    assert numeric.protected_training_data.dtype == np.int64
    assert textual.protected_training_data.tolist() == split[0]["city"].tolist()


def test_bias_split_target_named_like_the_protected_column(split):
    with pytest.raises(DatasetError, match="^Target feature sex not present in dataframes.$"):
        BiasDatasetBuilder.from_split_dataframes(*split, target_feature="sex", protected_feature="sex")


def test_bias_split_without_frames_still_fails_in_the_simple_builder():
    with pytest.raises(DatasetError, match="^No feature data provided.$"):
        BiasDatasetBuilder.from_split_dataframes()
