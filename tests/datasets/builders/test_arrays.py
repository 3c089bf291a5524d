import numpy as np
import pandas as pd
import pytest

from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders.simple_dataset_builder import DatasetError

NAMES = ["a", "b", "sex", "y"]
BUILDERS = [SimpleDatasetBuilder, BiasDatasetBuilder]


def rows(n, seed=0):
    generator = np.random.default_rng(seed)
    return np.column_stack(
        [generator.normal(size=n), generator.normal(size=n), generator.integers(0, 2, n), generator.integers(0, 2, n)]
    )


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("names", [NAMES[:3], NAMES + ["extra"]])
def test_from_nparray_counts_the_columns(builder_class, names):
    with pytest.raises(
        DatasetError, match="^The number of feature names does not match the number of columns in the provided array.$"
    ):
        builder_class.from_nparray(rows(10), names)


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize(
    "widths, part", [((3, 4, 3), "training"), ((4, 3, 3), "validation"), ((4, 4, 5), "testing")]
)
def test_from_split_nparrays_reports_the_first_wrong_array(builder_class, widths, part):
    arrays = [rows(5)[:, :width] if width <= 4 else np.ones((5, width)) for width in widths]
    with pytest.raises(
        DatasetError, match=f"^The number of feature names does not match the number of columns in the {part} array.$"
    ):
        builder_class.from_split_nparrays(*arrays, NAMES)


def test_from_nparray_equals_from_dataframe_of_the_wrapped_frame():
    array = rows(50)
    from_array = SimpleDatasetBuilder.from_nparray(array, NAMES, target_feature="y", cat_features=["sex"])
    from_frame = SimpleDatasetBuilder.from_dataframe(pd.DataFrame(array, columns=NAMES), target_feature="y", cat_features=["sex"])
    assert from_array.splits == from_frame.splits == (0.6, 0.2, 0.2) and from_array.random_seed == 2
    pd.testing.assert_frame_equal(from_array.feature_data, from_frame.feature_data)
    assert from_array.categorical_features == from_frame.categorical_features
    assert from_array.build().overall_checksum == from_frame.build().overall_checksum


def test_from_nparray_positional_order_puts_the_target_third():
    builder = SimpleDatasetBuilder.from_nparray(rows(20), NAMES, "b", None, ["sex"])
    assert builder.target_name == "b"


def test_from_split_nparrays_keeps_the_parts():
    builder = SimpleDatasetBuilder.from_split_nparrays(rows(6), rows(2, 1), rows(3, 2), NAMES, cat_features=["sex"])
    dataset = builder.build()
    assert (dataset.number_of_training_samples, dataset.number_of_validation_samples, dataset.number_of_testing_samples) == (6, 2, 3)
    assert dataset.target_name == "y"


def test_array_sources_fail_on_arrays_without_columns():
    with pytest.raises(IndexError):
        SimpleDatasetBuilder.from_nparray(np.ones(3), NAMES)
    with pytest.raises(AttributeError):
        SimpleDatasetBuilder.from_split_nparrays(None, rows(2), rows(2), NAMES)


def test_bias_arrays_with_a_named_protected_column():
    builder = BiasDatasetBuilder.from_nparray(rows(30), NAMES, target_feature="y", cat_features=["sex"], protected_feature="sex")
    assert type(builder) is BiasDatasetBuilder and builder.protected_name == "sex"
    assert "sex" not in builder.feature_names
    kept = BiasDatasetBuilder.from_nparray(
        rows(30), NAMES, target_feature="y", cat_features=["sex"], protected_feature="sex", retain_protected_feature=True
    )
    assert "sex" in kept.feature_names
    split = BiasDatasetBuilder.from_split_nparrays(rows(6), rows(2, 1), rows(2, 2), NAMES, target_feature="y", protected_feature="sex")
    dataset = split.build()
    assert dataset.protected_name == "sex" and "sex" not in dataset.feature_names


def test_bias_split_arrays_invent_the_protected_column_with_seed_2():
    first = BiasDatasetBuilder.from_split_nparrays(rows(6), rows(2, 1), rows(2, 2), NAMES, target_feature="y", cat_features=["sex"])
    second = BiasDatasetBuilder.from_split_nparrays(rows(6), rows(2, 1), rows(2, 2), NAMES, target_feature="y", cat_features=["sex"])
    assert first.protected_name == second.protected_name
    assert first.protected_training_data.tolist() == second.protected_training_data.tolist()


def test_array_sources_act_for_the_subclass():
    class Custom(BiasDatasetBuilder):
        pass

    assert type(Custom.from_nparray(rows(20), NAMES, target_feature="y", cat_features=["sex"])) is Custom
    assert type(Custom.from_split_nparrays(rows(6), rows(2), rows(2), NAMES, cat_features=["sex"])) is Custom


def test_an_array_without_rows_passes_the_column_check():
    # The frame is handed on; the column-kind guess then cannot judge a target without rows.
    with pytest.raises(ValueError, match="^The data has no rows"):
        BiasDatasetBuilder.from_nparray(rows(0), NAMES, cat_features=[])
