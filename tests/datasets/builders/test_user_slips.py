"""What users' tables hold and what users mistype reaches a clear refusal or a sound dataset at the
build, never a failure inside a scan: text beside numbers in one column, missing values of every kind
in a column of objects, misspelt role names, and splits too small to measure."""
import warnings

import numpy as np
import pandas as pd
import pytest

from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError

PARAMS = BiasParams(protected="group", privileged=["p"], unprivileged=["u"],
                    positive_outcome_label=1, negative_outcome_label=0)


def build(builder, frame, **options):
    """A dataset through the builder's one-call entry point, the bias one with a protected column."""
    if builder is BiasDatasetBuilder:
        options.setdefault("bias_params", PARAMS)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return builder.dataset(frame, label="label", register_creation=False, **options)


def table(column, rows=200):
    """A small table whose column "t" repeats the given values, beside a number, a group and a label."""
    values = pd.Series((list(column) * rows)[:rows], dtype=object)
    return pd.DataFrame({"t": values, "x": np.arange(rows, dtype=float), "group": ["p", "u"] * (rows // 2),
                         "label": [0, 1] * (rows // 2)})


BUILDERS = pytest.mark.parametrize("builder", [SimpleDatasetBuilder, BiasDatasetBuilder])


@BUILDERS
@pytest.mark.parametrize("values", [
    ["a", 1.5, "b", np.nan],
    ["a", True, "b"],
    ["a", 2.5],
    ["a", pd.Timestamp("2024-01-01")],
], ids=["float and nan", "truth value", "float", "time"])
def test_text_beside_another_kind_is_refused_at_the_build_naming_the_column(builder, values):
    with pytest.raises(DatasetError, match=r"^Columns \['t'\] of the dataframe hold text beside numbers"):
        build(builder, table(values))


@BUILDERS
@pytest.mark.parametrize("missing", [np.nan, None, pd.NA, pd.NaT], ids=["nan", "None", "NA", "NaT"])
def test_text_with_a_missing_value_of_any_kind_stays_text(builder, missing):
    dataset = build(builder, table(["a", missing, "b"]), cat_col=["t"])
    column = pd.concat([dataset.features_training["t"], dataset.features_validation["t"]])
    assert column.dtype == object and set(column.dropna()) == {"a", "b"}
    assert int(column.isna().sum()) == 200 // 3 + (1 if 200 % 3 > 1 else 0)


def test_text_split_over_parts_with_numbers_in_another_part_is_refused():
    training, validation = table(["a", "b"]), table([1.5, 2.5])
    with pytest.raises(DatasetError, match=r"^Columns \['t'\] of the training, validation and testing dataframes"):
        SimpleDatasetBuilder.datasets(training_features=training, validation_features=validation, label="label",
                                      register_creation=False)


@BUILDERS
@pytest.mark.parametrize("values, expected", [
    ([1.0, 2.0, pd.NaT], [1.0, 2.0, np.nan]),
    ([pd.NA, pd.NaT, 1.0], [np.nan, np.nan, 1.0]),
    ([1, pd.NaT, 3], [1.0, np.nan, 3.0]),
    ([pd.NaT, pd.NaT, pd.NaT], [np.nan, np.nan, np.nan]),
], ids=["floats", "NA and NaT", "integers", "all missing"])
def test_numbers_beside_the_missing_time_convert_as_numbers_with_nan(builder, values, expected):
    frame = table(values, rows=30)
    dataset = build(builder, frame, cont_col=["t", "x"])
    column = pd.concat([dataset.features_training["t"], dataset.features_validation["t"]])
    assert column.dtype == np.float64
    # The split shuffles the rows: the values are compared in order of size, the missing ones last.
    np.testing.assert_array_equal(np.sort(column.to_numpy()), np.sort(np.array((expected * 30)[:30], dtype=float)))


def test_a_protected_column_of_numbers_beside_the_missing_time_splits_as_numbers():
    frame = table(["a", "b"], rows=20)
    frame["group"] = pd.Series([1.0, pd.NaT] * 10, dtype=object)
    parts = {name: part for name, part in zip(("training_features", "validation_features"), (frame, frame))}
    params = BiasParams(protected="group", privileged=[1.0], unprivileged=[0.0], positive_outcome_label=1,
                        negative_outcome_label=0)
    dataset = BiasDatasetBuilder.datasets(**parts, label="label", bias_params=params, register_creation=False)
    assert dataset.protected_training.dtype == np.float64 and int(dataset.protected_training.isna().sum()) == 10


@BUILDERS
@pytest.mark.parametrize("options, message", [
    ({"cat_col": ["gendr"]}, "Categorical features specified that are not present in dataframe. "
                             "Not present: 'gendr' (did you mean 'gender'?)."),
    ({"cat_col": ["gendr", "nowhere"]}, "Categorical features specified that are not present in dataframe. "
                                        "Not present: 'gendr' (did you mean 'gender'?), 'nowhere'."),
    ({"id_col": ["gendr"]}, "The features {'gendr'} are not in the set. Did you mean 'gender' for 'gendr'?"),
    ({"date_col": ["gendr"]}, "The features {'gendr'} are not in the set. Did you mean 'gender' for 'gendr'?"),
    ({"id_col": ["nowhere"]}, "The features {'nowhere'} are not in the set"),
], ids=["categorical", "categorical, one without a near name", "id", "date", "id without a near name"])
def test_a_misspelt_role_name_is_named_with_the_nearest_column(builder, options, message):
    frame = table(["a", "b"], rows=20).assign(gender=["f", "m"] * 10)
    with pytest.raises(DatasetError) as refused:
        build(builder, frame, **options)
    assert str(refused.value) == message


def test_a_misspelt_categorical_name_of_split_frames_is_named_with_the_nearest_column():
    frame = table(["a", "b"], rows=20).assign(gender=["f", "m"] * 10)
    with pytest.raises(DatasetError, match=r"Not present: 'gendr' \(did you mean 'gender'\?\)\.$"):
        SimpleDatasetBuilder.datasets(training_features=frame, validation_features=frame, label="label",
                                      cat_col=["gendr"], register_creation=False)


@BUILDERS
@pytest.mark.parametrize("rows, splits, empty", [
    (1, (0.8, 0.2, 0.0), "training part"),
    (1, (0.0, 0.5, 0.5), "validation part"),
    (1, (0.5, 0.0, 0.5), "training part"),
    (1, (0.6, 0.2, 0.2), "training part"),
    (2, (0.4, 0.3, 0.3), "training part"),
])
def test_a_split_that_leaves_a_part_with_a_share_without_a_row_is_refused(builder, rows, splits, empty):
    frame = table(["a", "b"], rows=4).iloc[:rows]
    with pytest.raises(DatasetError) as refused:
        build(builder, frame, train_valid_test_splits=splits)
    text = str(refused.value)
    assert text.startswith("The split of the " + str(rows) + (" row" if rows == 1 else " rows") + " of the dataframe"
                           " by the shares " + str(splits))
    assert "leaves the " + empty in text and "test_size" not in text


@BUILDERS
def test_a_validation_part_of_a_handful_of_rows_is_warned_about_once(builder):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        dataset = builder.dataset(table(["a", "b"], rows=4), label="label", register_creation=False,
                                  **({"bias_params": PARAMS} if builder is BiasDatasetBuilder else {}))
    small = [str(warning.message) for warning in caught if "validation part" in str(warning.message)]
    assert dataset.number_of_validation_samples == 1
    assert small == ["The validation part of the split of the 4 rows of the dataframe by the shares (0.8, 0.2, 0.0)"
                     " holds 1 row: the metrics the scans measure on it rest on too few rows to mean much. Give the"
                     " dataframe more rows, or the validation part a larger share (train_valid_test_splits)."]


def test_a_split_without_a_training_share_leaves_training_empty_without_a_refusal():
    # 1 - 0.7 is a little more than 0.3: the rounding must not ask for a training part.
    dataset = build(SimpleDatasetBuilder, table(["a", "b"], rows=100), train_valid_test_splits=(0.0, 0.7, 0.3))
    assert (dataset.number_of_training_samples, dataset.number_of_validation_samples) == (0, 70)


def test_a_validation_part_of_thirty_rows_is_not_warned_about():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        SimpleDatasetBuilder.dataset(table(["a", "b"], rows=150), label="label", register_creation=False)
    assert [warning for warning in caught if "validation part" in str(warning.message)] == []


@pytest.mark.parametrize("missing", [pd.NaT, pd.NA, "csv"], ids=["NaT", "NA", "nan as read from CSV"])
def test_a_drift_scan_measures_a_text_column_with_missing_values(snapshot_of, tmp_path, missing, no_configuration):
    def frame(seed):
        rng = np.random.default_rng(seed)
        from_csv = isinstance(missing, str)
        gap = np.nan if from_csv else missing
        values = pd.Series([gap if row % 7 == 0 else text for row, text in enumerate(rng.choice(["a", "b", "c"], 200))],
                           dtype=object)
        data = pd.DataFrame({"t": values, "x": rng.normal(seed, 1.0, 200), "label": rng.integers(0, 2, 200)})
        if from_csv:
            data.to_csv(tmp_path / "table.csv", index=False)
            data = pd.read_csv(tmp_path / "table.csv")
        return SimpleDatasetBuilder.dataset(data, label="label", register_creation=False)

    snapshot = snapshot_of(dataset=frame(0), comparison_dataset=frame(1), model=None)
    _, issues, aggregates = snapshot.scan_drift_metrics()
    assert set(issues["feature"]) >= {"x"}
    assert int(aggregates["total_issues_tested"].sum()) == 6


# ---------------------------------------------------------------- role lists, frames and shares of the wrong kind


def split_build(builder, frame, **options):
    """A dataset through the builder's split entry point, training and validation both the frame."""
    if builder is BiasDatasetBuilder:
        options.setdefault("bias_params", PARAMS)
    return builder.datasets(training_features=frame, validation_features=frame, label="label",
                            register_creation=False, **options)


ENTRIES = pytest.mark.parametrize("entry", [build, split_build], ids=["dataset", "datasets"])


def gendered(rows=20):
    return table(["a", "b"], rows=rows).assign(gender=["f", "m"] * (rows // 2))


@BUILDERS
@ENTRIES
@pytest.mark.parametrize("options, message", [
    ({"cont_col": ["gendr"]}, "Continuous features specified that are not present in dataframe. "
                              "Not present: 'gendr' (did you mean 'gender'?)."),
    ({"cont_col": ["x", "nowhere"], "cat_col": ["t"]}, "Continuous features specified that are not present in "
                                                       "dataframe. Not present: 'nowhere'."),
    ({"id_col": ["gendr"]}, "The features {'gendr'} are not in the set. Did you mean 'gender' for 'gendr'?"),
    ({"date_col": ["nowhere"]}, "The features {'nowhere'} are not in the set"),
    ({"id_col": ["label"]}, "The label 'label' is named among the id columns: the label cannot be an id. Take it out "
                            "of the id columns (id_col), or name another column as the label."),
    ({"date_col": ["t", "label"]}, "The label 'label' is named among the date columns: the label cannot be a date. "
                                   "Take it out of the date columns (date_col), or name another column as the label."),
], ids=["continuous", "continuous beside categorical", "id", "date", "label as id", "label as date"])
def test_every_role_list_refuses_a_name_it_cannot_take(builder, entry, options, message):
    with pytest.raises(DatasetError) as refused:
        entry(builder, gendered(), **options)
    assert str(refused.value) == message


@BUILDERS
def test_a_label_given_apart_is_refused_as_an_id_too(builder):
    frame = gendered()
    options = {"bias_params": PARAMS} if builder is BiasDatasetBuilder else {}
    with pytest.raises(DatasetError, match="^The label 'label' is named among the id columns"):
        builder.dataset(frame.drop(columns=["label"]), target=frame["label"], id_col=["label"],
                        register_creation=False, **options)


@BUILDERS
@ENTRIES
def test_continuous_names_that_are_columns_but_no_features_still_build_as_before(builder, entry):
    # The label and, taken out of the features, the protected column are columns of the frame given.
    named = entry(builder, gendered(), cont_col=["x", "label"] + (["group"] if builder is BiasDatasetBuilder else []))
    plain = entry(builder, gendered(), cont_col=["x"])
    assert named.continuous_features == plain.continuous_features == ("x",)
    assert set(named.categorical_features) == set(plain.categorical_features)


@BUILDERS
@ENTRIES
@pytest.mark.parametrize("argument", ["cat_col", "cont_col", "id_col", "date_col"])
def test_a_text_in_place_of_a_list_of_names_is_refused(builder, entry, argument):
    with pytest.raises(TypeError) as refused:
        entry(builder, gendered(), **{argument: "gender"})
    assert str(refused.value) == argument + " is a list of column names, as in " + argument + "=['gender'], not the " \
                                            "text 'gender'."


@BUILDERS
@pytest.mark.parametrize("call, argument", [
    (lambda builder, frame: builder.from_dataframe(frame, cat_features="gender"), "cat_features"),
    (lambda builder, frame: builder.from_split_dataframes(frame, frame, cont_features="gender"), "cont_features"),
    (lambda builder, frame: builder().add_feature_names(["gender"]).add_id_features("gender"), "id_features"),
    (lambda builder, frame: builder().add_feature_names(["gender"]).add_categorical_features("gender"),
     "categorical_features"),
], ids=["from_dataframe", "from_split_dataframes", "id setter", "categorical setter"])
def test_the_sources_and_setters_refuse_a_text_for_a_list_too(builder, call, argument):
    with pytest.raises(TypeError, match="^" + argument + r" is a list of column names, as in " + argument + r"=\['gender'\]"):
        call(builder, gendered())


@BUILDERS
@pytest.mark.parametrize("features, kind, remedy", [
    (gendered()["x"], "pandas Series", "pass features=series.to_frame(), or the frame the series was taken from."),
    (gendered().to_numpy(), "numpy ndarray", "pass features=pandas.DataFrame(array, columns=[...]), a name for each "
                                             "column."),
    ([[1, 2]], "list", "pass a DataFrame of the rows, one column per feature."),
    (None, "NoneType", "pass a DataFrame of the rows, one column per feature."),
], ids=["series", "array", "list", "None"])
def test_features_that_are_no_data_frame_are_refused_naming_the_remedy(builder, features, kind, remedy):
    with pytest.raises(TypeError) as refused:
        build(builder, features)
    assert str(refused.value) == "features is a pandas DataFrame, one column per feature, not a " + kind + ": " + remedy


@BUILDERS
@pytest.mark.parametrize("call, argument", [
    (lambda builder, frame: builder.datasets(training_features=frame, validation_features=frame["x"]),
     "validation_features"),
    (lambda builder, frame: builder.from_dataframe(frame["x"]), "x"),
    (lambda builder, frame: builder.from_split_dataframes(frame, testing=frame["x"]), "testing"),
], ids=["datasets", "from_dataframe", "from_split_dataframes"])
def test_the_other_entry_points_refuse_a_series_for_a_frame(builder, call, argument):
    with pytest.raises(TypeError, match="^" + argument + " is a pandas DataFrame, one column per feature, not a pandas "
                                                         "Series: pass " + argument + "=series.to_frame()"):
        call(builder, gendered())


@ENTRIES
@pytest.mark.parametrize("bias_params, kind", [
    ({"protected": "group"}, "dict"),
    (("group", ["p"], ["u"], 1, 0), "tuple"),
])
def test_bias_parameters_that_are_no_record_are_refused_at_the_build(entry, bias_params, kind):
    with pytest.raises(TypeError) as refused:
        entry(BiasDatasetBuilder, gendered(), bias_params=bias_params)
    assert str(refused.value).startswith(
        "bias_params is a BiasParams, as vorq.BiasDatasetBuilder.bias_params(protected=..., privileged=..., "
        "unprivileged=..., positive_outcome_label=..., negative_outcome_label=...) makes it, not a " + kind + ".")
    assert str(refused.value).endswith(".bias_params(**bias_params)." if kind == "dict" else kind + ".")


@BUILDERS
@pytest.mark.parametrize("splits", [(0.8, 0.2), (0.6, 0.2, 0.1, 0.1)])
def test_shares_other_than_three_are_refused_at_the_build(builder, splits):
    with pytest.raises(DatasetError, match=r"^train_valid_test_splits is three shares, .* not the \d values"):
        build(builder, gendered(), train_valid_test_splits=splits)


@BUILDERS
def test_shares_that_do_not_sum_to_one_are_rescaled_as_before(builder):
    scaled, plain = (build(builder, gendered(100), train_valid_test_splits=splits) for splits in [(80, 20, 0),
                                                                                                  (0.8, 0.2, 0.0)])
    pd.testing.assert_frame_equal(scaled.features_training, plain.features_training)
    pd.testing.assert_frame_equal(scaled.features_validation, plain.features_validation)


@ENTRIES
@pytest.mark.parametrize("names", [("t", "group"), np.array(["t", "group"])], ids=["tuple", "array"])
def test_the_bias_builder_takes_categorical_names_in_a_tuple_or_an_array_as_in_a_list(entry, names):
    given = entry(BiasDatasetBuilder, gendered(), cat_col=names)
    listed = entry(BiasDatasetBuilder, gendered(), cat_col=list(names))
    assert given.categorical_features == listed.categorical_features == ("t",)
