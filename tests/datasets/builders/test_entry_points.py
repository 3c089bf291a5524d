import warnings

import numpy as np
import pandas as pd
import pytest

from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError
from vorq.datasets.pandas import BiasPandasDataset, SimplePandasDataset

TAIL = " contain mixed types.Please fix this before creating a pandas dataset."
BUILDERS = [SimpleDatasetBuilder, BiasDatasetBuilder]


def test_builders_package_exports_both_builders():
    import vorq.datasets.builders as package

    assert package.__all__ == ["SimpleDatasetBuilder", "BiasDatasetBuilder"]
    assert issubclass(package.BiasDatasetBuilder, package.SimpleDatasetBuilder)


@pytest.mark.parametrize("builder_class, kind", [(SimpleDatasetBuilder, SimplePandasDataset), (BiasDatasetBuilder, BiasPandasDataset)])
def test_dataset_with_defaults_splits_and_announces(builder_class, kind, frame, created):
    dataset = builder_class.dataset(frame, label="label", cat_col=["city"])
    assert type(dataset) is kind
    assert (dataset.number_of_training_samples, dataset.number_of_validation_samples, dataset.number_of_testing_samples) == (8, 2, 0)
    assert len(created) == 1 and created[0][0] is dataset
    record = created[0][1]["dataset"]
    assert record["label"] == "label" and record["cat_col"] == ["city"]
    assert tuple(record["train_valid_test_splits"]) == (0.8, 0.2, 0.0)
    assert "features" not in record and record["random_seed"] == 2


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_dataset_joins_a_separate_target(builder_class, frame, created):
    features, target = frame.drop(columns=["label"]), frame[["label"]]
    dataset = builder_class.dataset(features, target, cat_col=["city"], name="joined", register_creation=False)
    assert dataset.target_name == "label" and dataset.name == "joined"
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_dataset_refuses_mixed_types(builder_class, frame, created):
    mixed = frame.astype({"age": object})
    mixed.iloc[0, 0] = "young"
    with pytest.raises(ValueError, match=r"^Columns \['age'\] of your dataframe" + TAIL.replace(".", r"\.") + "$"):
        builder_class.dataset(mixed, label="label")
    target = frame[["label"]].astype(object)
    target.iloc[0, 0] = "yes"
    with pytest.raises(ValueError, match=r"^Columns \['label'\]" + TAIL.replace(".", r"\.") + "$"):
        builder_class.dataset(frame.drop(columns=["label"]), target)
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_builder_errors_reach_the_caller_without_an_event(builder_class, frame, created):
    with pytest.raises(DatasetError, match="^Target feature nope not present in dataframe.$"):
        builder_class.dataset(frame, label="nope")
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_configuration_fills_missing_arguments(builder_class, frame, created, load_section):
    load_section({"label": "age", "cat_col": ["city"], "train_valid_test_splits": [0.6, 0.2, 0.2], "name": "from config"})
    dataset = builder_class.dataset(frame)
    assert dataset.target_name == "age" and dataset.name == "from config"
    assert dataset.number_of_testing_samples == 2
    explicit = builder_class.dataset(frame, label=None)
    assert explicit.target_name == "label"
    split = builder_class.datasets(frame.iloc[:6], validation_features=frame.iloc[6:])
    assert split.target_name == "age" and split.number_of_validation_samples == 4
    assert created[-1][1]["dataset"]["label"] == "age"


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_extras_reach_dataset_only(builder_class, frame, load_section):
    load_section({"label": "label", "cat_col": ["city"], "extras": {"random_seed": 5}})
    with_extras = builder_class.dataset(frame)
    seeded = builder_class.dataset(frame, random_seed=5)
    assert with_extras.features_training["age"].tolist() == seeded.features_training["age"].tolist()
    assert builder_class.datasets(frame).number_of_samples == 10


def test_extras_naming_no_argument_fail(frame, load_section):
    load_section({"extras": {"nope": 1}})
    with pytest.raises(TypeError):
        SimpleDatasetBuilder.dataset(frame)


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_datasets_joins_each_part(builder_class, frame, created):
    features, target = frame.drop(columns=["label"]), frame[["label"]]
    dataset = builder_class.datasets(
        features.iloc[:6], target.iloc[:6], features.iloc[6:8], target.iloc[6:8], features.iloc[8:], target.iloc[8:],
        label="label", cat_col=["city"],
    )
    assert dataset.target_testing.tolist() == frame["label"].iloc[8:].tolist()
    assert created[0][0] is dataset and created[0][1]["dataset"]["label"] == "label"


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("part", ["training", "validation", "testing"])
def test_datasets_target_without_features(builder_class, frame, part):
    with pytest.raises(ValueError, match=f"^No {part} features provided for {part} target.$"):
        arguments = {"training_features": frame, part + "_features": None, part + "_target": frame[["label"]]}
        builder_class.datasets(**arguments)


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_datasets_checks_every_feature_frame_before_any_target(builder_class, frame):
    mixed_features = frame.astype({"city": object})
    mixed_features.iloc[0, 1] = 3
    mixed_target = frame[["label"]].astype(object)
    mixed_target.iloc[0, 0] = "x"
    with pytest.raises(ValueError, match=r"^Columns \['city'\] of your testing dataframe contain"):
        builder_class.datasets(frame, mixed_target, testing_features=mixed_features)
    with pytest.raises(ValueError, match=r"^Columns \['label'\] of your training target dataframe contain"):
        builder_class.datasets(frame.drop(columns=["label"]), mixed_target)


# ---------------------------------------------------------------- bias entry points


def test_bias_dataset_takes_the_protected_column_from_the_bias_parameters(frame):
    params = BiasParams(protected="sex", privileged=1, unprivileged=0, positive_outcome_label=1, negative_outcome_label=0)
    dataset = BiasDatasetBuilder.dataset(frame, label="label", cat_col=["city"], bias_params=params)
    assert dataset.protected_name == "sex" and "sex" not in dataset.feature_names
    kept = BiasDatasetBuilder.dataset(frame, label="label", cat_col=["city"], bias_params=params, remove_protected_from_features=0)
    assert "sex" in kept.feature_names


def test_bias_dataset_without_parameters_invents_the_protected_column(frame):
    dataset = BiasDatasetBuilder.dataset(frame, label="label", cat_col=["city"])
    assert dataset.protected_name.startswith("protected_feature")
    assert dataset.protected_name not in dataset.feature_names
    assert "protected_feature" not in "".join(map(str, frame.columns))


def test_bias_parameters_from_the_configuration_section(frame, load_section, created):
    load_section(
        {
            "label": "label",
            "cat_col": ["city"],
            "register_creation": False,
            "bias_params": {"protected": "sex", "privileged": 1, "unprivileged": 0,
                            "positive_outcome_label": 1, "negative_outcome_label": 0},
        }
    )
    assert BiasDatasetBuilder.dataset(frame).protected_name == "sex"
    assert BiasDatasetBuilder.datasets(frame.iloc[:6], validation_features=frame.iloc[6:]).protected_name == "sex"
    assert created == []


def test_bias_parameters_of_another_kind_are_refused(frame):
    with pytest.raises(TypeError, match="^bias_params is a BiasParams, .* not a str.$"):
        BiasDatasetBuilder.dataset(frame, bias_params="sex")


def test_bias_datasets_leaves_the_callers_feature_frames_alone(frame):
    training, validation = frame.iloc[:6], frame.iloc[6:]
    dataset = BiasDatasetBuilder.datasets(training, validation_features=validation, label="label", cat_col=["city"])
    assert list(training.columns) == list(frame.columns)
    assert list(validation.columns) == list(frame.columns)
    assert dataset.number_of_samples == 10


def test_dataset_on_a_subclass_uses_the_bias_builder_operations(frame):
    class Custom(BiasDatasetBuilder):
        @classmethod
        def from_dataframe(cls, *args, **kwargs):
            raise AssertionError("the subclass's source is not used")

    assert isinstance(Custom.dataset(frame, label="label", cat_col=["city"]), BiasPandasDataset)


# ---------------------------------------------------------------- bias parameters


def test_bias_params_without_configuration():
    assert BiasDatasetBuilder.bias_params() == BiasParams(None, None, None, None, None)


def test_bias_params_from_single_keys_and_the_callers_values(load_section):
    load_section({"protected": "sex", "privileged": 1, "unprivileged": 0, "positive_outcome_label": "yes",
                  "negative_outcome_label": "no", "label": "ignored"})
    assert BiasDatasetBuilder.bias_params() == BiasParams("sex", 1, 0, "yes", "no")
    assert BiasDatasetBuilder.bias_params(protected="race") == BiasParams("race", 1, 0, "yes", "no")


def test_bias_params_mapping_wins_over_single_keys_unless_passed_as_none(load_section):
    load_section({"protected": "sex", "privileged": 1, "bias_params": {
        "protected": "race", "privileged": "a", "unprivileged": "b",
        "positive_outcome_label": 1, "negative_outcome_label": 0}})
    assert BiasDatasetBuilder.bias_params() == BiasParams("race", "a", "b", 1, 0)
    assert BiasDatasetBuilder.bias_params(None) == BiasParams("sex", 1, None, None, None)


def test_given_bias_params_come_back_unchanged(load_section):
    load_section({"protected": "sex"})
    params = BiasParams("x", 1, 0, 1, 0)
    assert BiasDatasetBuilder.bias_params(params, protected="y") is params
    assert BiasDatasetBuilder().bias_params("anything") == "anything"


def test_bias_params_mapping_that_does_not_fit_fails(load_section):
    load_section({"bias_params": {"protected": "sex"}})
    with pytest.raises(TypeError):
        BiasDatasetBuilder.bias_params()


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("part", ["training", "validation", "testing"])
@pytest.mark.parametrize("which, wording", [("features", "dataframe"), ("target", "target dataframe")])
def test_datasets_mixed_type_messages_name_the_frame(builder_class, frame, part, which, wording):
    features, target = frame.drop(columns=["label"]), frame[["label"]]
    mixed = (features if which == "features" else target).astype(object)
    mixed.iloc[0, 0] = "text"
    arguments = {part + "_features": features, part + "_target": target, part + "_" + which: mixed}
    column = mixed.columns[0]
    message = rf"^Columns \['{column}'\] of your {part} {wording}" + TAIL.replace(".", r"\.") + "$"
    with pytest.raises(ValueError, match=message):
        builder_class.datasets(**arguments)


CONTAINERS = {"list": [1, 2], "dict": {"a": 1}, "tuple": (1, 2), "set": {1}}


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("kind", sorted(CONTAINERS))
@pytest.mark.parametrize("column", ["city", "label"])
def test_dataset_names_a_column_of_containers(builder_class, frame, created, kind, column):
    held = frame.astype({column: object})
    held[column] = [CONTAINERS[kind]] * len(held.index)
    message = rf"^Columns \['{column}'\] of the dataframe hold values that are not scalars"
    with pytest.raises(DatasetError, match=message):
        builder_class.dataset(held, label="label")
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("part", ["training", "validation", "testing"])
def test_datasets_names_the_frame_holding_containers(builder_class, frame, part):
    held = frame.astype({"city": object})
    held["city"] = [("a", 1)] * len(held.index)
    arguments = {name + "_features": frame for name in ("training", "validation", "testing")}
    arguments[part + "_features"] = held
    with pytest.raises(DatasetError, match=rf"^Columns \['city'\] of the {part} dataframe hold values that are not scalars"):
        builder_class.datasets(**arguments, label="label")


def _objects(values):
    return np.array(list(values), dtype=object)


# Column values by kind, one per row of the frame (set by position: none of them carries an index).
UNCOMPARABLE = {
    "period dtype": lambda n: pd.period_range("2020-01", periods=n, freq="M"),
    "interval dtype": lambda n: pd.interval_range(0, n),
    "complex128": lambda n: np.arange(n) + 1j,
    "complex64": lambda n: (np.arange(n) + 1j).astype(np.complex64),
    "bins of pd.cut": lambda n: pd.cut(np.arange(n), 3),
    "category of periods": lambda n: pd.Categorical(pd.period_range("2020-01", periods=n, freq="M")),
    "periods as objects": lambda n: _objects(pd.period_range("2020-01", periods=n, freq="D")),
    "intervals as objects": lambda n: _objects(pd.interval_range(0, n)),
    "complex as objects": lambda n: _objects(complex(i, 1) for i in range(n)),
    "a period among missing values": lambda n: _objects([pd.Period("2020-01", "M")] + [None] * (n - 1)),
    "an interval among text": lambda n: _objects([pd.Interval(0, 1)] + ["a"] * (n - 1)),
    "a complex number among floats": lambda n: _objects([1j] + [0.5] * (n - 1)),
}
UNCOMPARABLE_MESSAGE = r" hold periods, intervals or complex numbers, which a dataset cannot compare with a range\."


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("kind", sorted(UNCOMPARABLE))
def test_dataset_names_a_column_of_periods_intervals_or_complex_numbers(builder_class, frame, created, kind):
    held = frame.copy()
    held["city"] = UNCOMPARABLE[kind](len(held.index))
    with pytest.raises(DatasetError, match=r"^Columns \['city'\] of the dataframe" + UNCOMPARABLE_MESSAGE):
        builder_class.dataset(held, label="label")
    with pytest.raises(DatasetError, match=r"^Columns \['city'\] of the validation dataframe" + UNCOMPARABLE_MESSAGE):
        builder_class.datasets(training_features=frame, validation_features=held, label="label")
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_a_periods_target_is_named_too_and_categories_of_text_still_build(builder_class, frame):
    held = frame.assign(label=pd.period_range("2020-01", periods=len(frame.index), freq="M"))
    with pytest.raises(DatasetError, match=r"^Columns \['label'\] of the dataframe" + UNCOMPARABLE_MESSAGE):
        builder_class.dataset(held, label="label")
    categories = frame.astype({"city": "category"})
    assert builder_class.dataset(categories, label="label", register_creation=False).target_name == "label"


def test_bias_dataset_names_a_protected_column_of_periods(frame):
    held = frame.assign(sex=pd.period_range("2020-01", periods=len(frame.index), freq="M"))
    bias = BiasParams(protected="sex", privileged="m", unprivileged="f", positive_outcome_label=1, negative_outcome_label=0)
    with pytest.raises(DatasetError, match=r"^Columns \['sex'\] of the dataframe" + UNCOMPARABLE_MESSAGE):
        BiasDatasetBuilder.dataset(held, label="label", bias_params=bias)


def test_bias_dataset_names_a_protected_column_of_containers(frame):
    held = frame.astype({"sex": object})
    held["sex"] = [["m"]] * len(held.index)
    bias = BiasParams(protected="sex", privileged="m", unprivileged="f", positive_outcome_label=1, negative_outcome_label=0)
    with pytest.raises(DatasetError, match=r"^Columns \['sex'\] of the dataframe hold values that are not scalars"):
        BiasDatasetBuilder.dataset(held, label="label", bias_params=bias)


def test_a_wide_frame_of_interleaved_types_builds_without_a_fragmentation_warning():
    # Taking the label out of a frame whose types alternate leaves its features in a block per
    # run of one type: more than a hundred here, where pandas warns of every column set beside them.
    columns = {"c%03d" % i: np.arange(6.0) + i if i % 2 else np.arange(6) % 3 for i in range(240)}
    frame = pd.DataFrame(columns).assign(label=[0, 1, 0, 1, 0, 1])
    with warnings.catch_warnings():
        warnings.simplefilter("error", pd.errors.PerformanceWarning)
        dataset = BiasDatasetBuilder.dataset(frame, label="label", register_creation=False)
    assert dataset.protected_name in dataset._all_training.columns
