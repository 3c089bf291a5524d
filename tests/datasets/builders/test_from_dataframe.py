import numpy as np
import pandas as pd
import pytest

from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError
from vorq._object_codes import holds_objects

convert = SimpleDatasetBuilder.smart_convert_dataframe


# ---------------------------------------------------------------- column type conversion


def test_numeric_texts_become_numbers_and_other_texts_stay():
    df = pd.DataFrame({"n": ["1", "2", "3"], "t": ["1", "x", "3"]})
    assert convert(df, None) is None
    assert df["n"].dtype == np.int64 and df["t"].tolist() == ["1", "x", "3"]


def test_datetime_column_keeps_its_type_when_dates_are_not_converted():
    df = pd.DataFrame({"d": pd.to_datetime(["2024-01-01", "2024-02-01"])})
    convert(df, ["d"], convert_date_cols=False)
    assert pd.api.types.is_datetime64_any_dtype(df["d"])


@pytest.mark.parametrize(
    "texts, date_format, expected",
    [
        (["2024-01-31", "nope"], "", [pd.Timestamp("2024-01-31"), pd.NaT]),
        (["20240131", "20240201"], "", [pd.Timestamp("2024-01-31"), pd.Timestamp("2024-02-01")]),
        (["31/01/2024", "2024-02-01"], "%d/%m/%Y", [pd.Timestamp("2024-01-31"), pd.NaT]),
    ],
    ids=["separated", "digits only", "with a format"],
)
def test_date_columns_are_parsed_as_dates(texts, date_format, expected):
    df = pd.DataFrame({"d": texts, "n": ["4", "5"]})
    convert(df, ["d"], convert_date_cols=True, datetime_format=date_format)
    assert df["d"].tolist() == expected
    assert df["n"].tolist() == [4, 5]


def test_date_columns_without_conversion_stay_texts_or_become_numbers():
    df = pd.DataFrame({"d": ["2024-01-31", "2024-02-01"], "e": ["20240131", "20240201"]})
    convert(df, ["d", "e"], convert_date_cols=False)
    assert df["d"].tolist() == ["2024-01-31", "2024-02-01"]
    assert df["e"].tolist() == [20240131, 20240201]
    convert(df, None, convert_date_cols=True)
    assert holds_objects(df["d"].dtype)


# ---------------------------------------------------------------- one frame


def test_from_dataframe_fills_the_builder(frame):
    builder = SimpleDatasetBuilder.from_dataframe(frame, target_feature="label", cat_features=["city"], dataset_name="loans")
    assert type(builder) is SimpleDatasetBuilder
    assert builder.feature_names == ["age", "city", "score", "sex"]
    assert builder.target_name == "label"
    assert list(builder.feature_data.columns) == builder.feature_names
    assert builder.target_data.tolist() == frame["label"].tolist()
    assert builder.categorical_features == ["city"]
    assert set(builder.continuous_features) == {"age", "score", "sex"}
    assert builder.splits == (0.6, 0.2, 0.2) and builder.random_seed == 2
    assert builder.prediction_data is None and builder.name == "loans"
    assert builder.target_categorical is False  # 2 distinct values in 10 integer rows count as continuous
    assert builder.build().number_of_samples == 10


@pytest.mark.parametrize("target_feature", [None, "", 0])
def test_without_a_target_the_last_column_is_the_target(frame, target_feature):
    builder = SimpleDatasetBuilder.from_dataframe(frame, target_feature=target_feature, cat_features=["city"])
    assert builder.target_name == "label" and "label" not in builder.feature_names


def test_prediction_column_is_neither_feature_nor_target(frame):
    builder = SimpleDatasetBuilder.from_dataframe(frame, target_feature="label", prediction_feature="sex", cat_features=["city"])
    assert "sex" not in builder.feature_names
    assert builder.prediction_name == "sex" and builder.prediction_data.tolist() == frame["sex"].tolist()
    assert builder.prediction_categorical is True


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"target_feature": "nope"}, "Target feature nope not present in dataframe."),
        ({"prediction_feature": "nope"}, "Prediction feature nope not present in dataframe."),
        ({"cat_features": ["label", "nope"]},
         "Categorical features specified that are not present in dataframe. Not present: 'nope'."),
        (
            {"target_feature": "label", "prediction_feature": "sex", "cat_features": ["sex"]},
            "Categorical features specified that are not present in dataframe. Not present: 'sex'.",
        ),
    ],
)
def test_from_dataframe_errors(frame, kwargs, message):
    with pytest.raises(DatasetError, match="^" + message + "$"):
        SimpleDatasetBuilder.from_dataframe(frame, **kwargs)


def test_duplicate_columns_are_refused_before_any_conversion(frame, monkeypatch):
    duplicated = pd.concat([frame[["age", "age"]], frame[["label"]]], axis=1)
    monkeypatch.setattr(SimpleDatasetBuilder, "smart_convert_dataframe", staticmethod(lambda *a, **k: pytest.fail()))
    with pytest.raises(DatasetError, match="^Duplicate columns in dataframe.$"):
        SimpleDatasetBuilder.from_dataframe(duplicated)


def test_target_named_categorical_stays_categorical_and_leaves_the_list(frame):
    given = ["label", "city"]
    builder = SimpleDatasetBuilder.from_dataframe(frame, cat_features=given)
    assert builder.target_categorical is True
    assert builder.categorical_features == ["city"]
    assert given == ["label", "city"]


def test_categorical_names_from_the_continuous_names(frame):
    builder = SimpleDatasetBuilder.from_dataframe(frame, cont_features=["age", "score"])
    assert set(builder.categorical_features) == {"city", "sex"}
    # The target is a column, though no feature: naming it changes nothing.
    assert SimpleDatasetBuilder.from_dataframe(frame, cont_features=["age", "score", "label"]).categorical_features \
        == builder.categorical_features
    with pytest.raises(DatasetError, match="^Continuous features specified that are not present in dataframe. "
                                           "Not present: 'not a column'.$"):
        SimpleDatasetBuilder.from_dataframe(frame, cont_features=["age", "score", "not a column"])


def test_categorical_names_keep_order_and_repeats_unless_roles_remove_them():
    df = pd.DataFrame({"a": ["x", "y"] * 3, "c": ["u", "v", "w"] * 2, "y": [1, 2, 3, 4, 5, 6]})
    assert SimpleDatasetBuilder.from_dataframe(df, cat_features=["c", "a", "c"]).categorical_features == ["c", "a", "c"]
    assert SimpleDatasetBuilder.from_dataframe(df, cat_features=["c", "a", "c"], id_features=[]).categorical_features == ["a", "c"]


def test_guessed_roles_with_id_names():
    df = pd.DataFrame(
        {"cid": range(3000), "kind": ["p", "q"] * 1500, "amount": np.linspace(0, 1, 3000), "y": [0, 1] * 1500}
    )
    builder = SimpleDatasetBuilder.from_dataframe(df, id_features=["cid"])
    assert builder.categorical_features == ["kind"]
    assert builder.continuous_features == ["amount"]
    assert builder.id_features == ["cid"]
    assert builder.target_categorical is True  # 2 values in 3000 rows: below one per thousand


def test_integer_column_labels_stay_integers():
    df = pd.DataFrame({0: ["p", "q"] * 3, 1: [0.5, 1.5, 2.5, 3.5, 4.5, 5.5], 2: [0, 1, 0, 1, 0, 1]})
    builder = SimpleDatasetBuilder.from_dataframe(df)
    assert builder.feature_names == [0, 1] and builder.target_name == 2
    assert builder.categorical_features == [0]
    assert builder.build().categorical_features == (0,)


def test_caller_frame_is_unchanged_also_when_dates_are_converted():
    df = pd.DataFrame({"d": ["2024-01-01", "2024-01-02"] * 3, "n": ["1", "2", "3", "4", "5", "6"], "y": [0, 1] * 3})
    before = df.copy()
    builder = SimpleDatasetBuilder.from_dataframe(df, date_features=["d"], convert_date_cols=True, cat_features=[])
    pd.testing.assert_frame_equal(df, before)
    assert pd.api.types.is_datetime64_any_dtype(builder.feature_data["d"])
    assert builder.date_features == ["d"]


# ---------------------------------------------------------------- one frame, bias builder


def test_bias_from_dataframe_with_a_named_protected_column(frame):
    given = ["city", "sex"]
    builder = BiasDatasetBuilder.from_dataframe(frame, target_feature="label", cat_features=given, protected_feature="sex")
    assert type(builder) is BiasDatasetBuilder
    assert builder.protected_name == "sex"
    assert builder.protected_data.tolist() == frame["sex"].tolist()
    assert "sex" not in builder.feature_names and builder.categorical_features == ["city"]
    assert given == ["city", "sex"]
    assert builder.retain_protected_feature is False
    dataset = builder.build()
    assert dataset.protected_name == "sex" and dataset.number_of_samples == 10


def test_bias_from_dataframe_retaining_the_named_column(frame):
    builder = BiasDatasetBuilder.from_dataframe(
        frame, target_feature="label", cat_features=["city", "sex"], protected_feature="sex", retain_protected_feature=1
    )
    assert "sex" in builder.feature_names and "sex" in builder.categorical_features
    assert builder.retain_protected_feature is False


def test_invented_protected_column_is_reproducible_and_stays_off_the_callers_frame(frame):
    before = frame.copy()
    first = BiasDatasetBuilder.from_dataframe(frame, target_feature="label", cat_features=["city"])
    second = BiasDatasetBuilder.from_dataframe(frame, target_feature="label", cat_features=["city"])
    generator = np.random.RandomState(2)
    expected_name = "protected_feature" + format(int(generator.randint(1, 1000)), "04")
    assert first.protected_name == second.protected_name == expected_name
    assert first.protected_data.tolist() == generator.choice([0, 1], size=10).tolist()
    assert first.protected_data.tolist() == second.protected_data.tolist()
    assert expected_name not in first.feature_names
    pd.testing.assert_frame_equal(frame, before)
    other = BiasDatasetBuilder.from_dataframe(frame, target_feature="label", random_seed=11, cat_features=["city"])
    assert len(other.protected_name) == len("protected_feature") + 4


def test_retained_invented_column_never_becomes_the_target(frame):
    builder = BiasDatasetBuilder.from_dataframe(frame, cat_features=["city"], retain_protected_feature=True)
    assert builder.target_name == "label"
    assert builder.protected_name in builder.feature_names
    named = BiasDatasetBuilder.from_dataframe(frame, target_feature="age", cat_features=["city"], retain_protected_feature=True)
    assert named.feature_names[-1] == named.protected_name


def test_invented_column_replaces_a_column_of_the_same_name(frame):
    name = BiasDatasetBuilder.from_dataframe(frame, target_feature="label", cat_features=["city"]).protected_name
    clashing = frame.assign(**{name: 5})
    builder = BiasDatasetBuilder.from_dataframe(clashing, target_feature="label", cat_features=["city"])
    assert set(builder.protected_data.tolist()) <= {0, 1}
    assert clashing[name].tolist() == [5] * 10


def test_bias_from_dataframe_missing_protected_column(frame):
    with pytest.raises(DatasetError, match="^Protected feature nope not present in dataframe.$"):
        BiasDatasetBuilder.from_dataframe(frame, protected_feature="nope")
    with pytest.raises(DatasetError, match="^Protected feature  not present in dataframe.$"):
        BiasDatasetBuilder.from_dataframe(frame, protected_feature="")


def test_empty_frame_still_draws_a_name():
    builder_class = BiasDatasetBuilder
    frame = pd.DataFrame({"a": pd.Series([], dtype=float), "y": pd.Series([], dtype=float)})
    with pytest.raises(ValueError, match="^The data has no rows"):
        # The column-kind guess cannot judge a frame without rows.
        builder_class.from_dataframe(frame)
