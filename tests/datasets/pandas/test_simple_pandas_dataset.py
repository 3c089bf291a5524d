import numpy as np
import pandas as pd
import pytest

from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.pandas import SimplePandasDataset
from vorq.datasets.pandas.base_pandas_dataset import checksum_text
from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasPredictionCache
from vorq.datasets.simple_dataset import SimpleDataset
from vorq.datasets.utils import _hash_pandas_df_reference

from helpers.dataset_parts import ROLES, part, simple_from, validation_predictions

SIX = ["x_train", "x_valid", "x_test", "y_train", "y_valid", "y_test"]
NINE = SIX + ["prediction_train", "prediction_valid", "prediction_test"]


def test_package_exports_both_datasets():
    import vorq.datasets.pandas as package
    from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasDataset

    assert package.__all__ == ["SimplePandasDataset", "BiasPandasDataset"]
    assert package.BiasPandasDataset is BiasPandasDataset


def test_is_a_simple_dataset_with_an_empty_cache(simple):
    assert isinstance(simple, SimpleDataset)
    assert simple.get_predictions_cache() is None


@pytest.mark.parametrize(
    "extra, keys",
    [({"with_predictions": False}, SIX), ({}, NINE)],
    ids=["without predictions", "with predictions"],
)
def test_checksum_entries_are_the_reference_row_sums(parts, extra, keys):
    dataset = simple_from(parts, **extra)
    assert list(dataset.checksum) == keys
    expected = {}
    for key in keys:
        stored = getattr(dataset, "_" + key)
        frame = stored.to_frame() if isinstance(stored, pd.Series) else stored
        expected[key] = format(_hash_pandas_df_reference(frame), "x")
    assert dataset.checksum == expected
    total = sum(int(text, 16) for text in expected.values()) & ((1 << 128) - 1)
    assert dataset.overall_checksum == format(total, "x")
    assert dataset.get_dataset_checksum() is dataset.checksum


def test_prediction_name_without_prediction_data_gives_zero_entries(parts):
    kwargs = {k: v for k, v in parts.items() if k.startswith(("x_", "y_"))}
    dataset = SimplePandasDataset(**kwargs, **ROLES, target_name="label", prediction_name="pred")
    assert list(dataset.checksum) == NINE
    assert [dataset.checksum[key] for key in NINE[6:]] == ["0", "0", "0"]


def test_only_training_data_gives_zero_for_the_other_parts(parts):
    dataset = SimplePandasDataset(x_train=parts["x_train"], y_train=parts["y_train"], **ROLES, target_name="label")
    assert [dataset.checksum[key] for key in ("x_valid", "x_test", "y_valid", "y_test")] == ["0"] * 4


def test_algorithmic_dataset_keeps_every_entry_at_zero(parts):
    dataset = simple_from(parts, is_algorithmic=True)
    assert dataset.checksum == {key: "0" for key in NINE}
    assert dataset.overall_checksum == "0"


def test_checksums_depend_on_values_not_on_row_order_names_or_parts(parts):
    base = simple_from(parts, with_predictions=False, name="first")
    shuffled = dict(parts)
    shuffled["x_train"] = parts["x_train"].iloc[::-1]
    shuffled["y_train"] = parts["y_train"].iloc[::-1]
    reordered = simple_from(shuffled, with_predictions=False, name="second")
    assert reordered.checksum == base.checksum and reordered.overall_checksum == base.overall_checksum
    assert reordered.id != base.id

    moved = dict(parts)  # the last training row moves to the validation part
    moved["x_train"], moved["y_train"] = parts["x_train"].iloc[:3], parts["y_train"].iloc[:3]
    moved["x_valid"] = pd.concat([parts["x_valid"], parts["x_train"].iloc[3:]])
    moved["y_valid"] = pd.concat([parts["y_valid"], parts["y_train"].iloc[3:]])
    other = simple_from(moved, with_predictions=False)
    assert other.checksum["x_train"] != base.checksum["x_train"]
    assert other.overall_checksum == base.overall_checksum


@pytest.mark.parametrize("value, text", [(0, "0"), (15, "f"), (16**31 - 1, "f" * 31), ((1 << 128) - 1, "f" * 32)])
def test_checksum_text_is_plain_lowercase_hexadecimal(value, text):
    assert checksum_text(value) == text


def test_overall_checksum_wraps_modulo_2_128(monkeypatch, parts):
    from vorq.datasets.pandas import base_pandas_dataset

    monkeypatch.setattr(base_pandas_dataset, "hash_pandas_df", lambda frame: (1 << 128) - 1 if len(frame) else 0)
    # Parts stacked in one frame are hashed in one pass.
    monkeypatch.setattr(
        base_pandas_dataset, "hash_pandas_df_parts", lambda frame, rows, text_codes=None: [(1 << 128) - 1 if n else 0 for n in rows]
    )
    dataset = simple_from(parts, with_predictions=False)
    # Six non-empty parts of 2^128 - 1 each: 6 * (2^128 - 1) mod 2^128 = 2^128 - 6.
    assert dataset.overall_checksum == format((1 << 128) - 6, "x")


def test_constructor_errors_of_the_base_propagate():
    with pytest.raises(ValueError, match="^No feature names specified.$"):
        SimplePandasDataset()


# ---------------------------------------------------------------- filter


def test_filter_training_restricts_that_part_and_keeps_the_others_whole(simple):
    result = simple.filter('`city` == "a"', DatasetSegment.TRAINING)
    assert isinstance(result, SimplePandasDataset)
    assert result.features_training["age"].tolist() == [25, 31]
    assert result.target_training.tolist() == [0, 0]
    pd.testing.assert_frame_equal(result.features_validation, simple.features_validation)
    pd.testing.assert_frame_equal(result.features_testing, simple.features_testing)


def test_filter_all_restricts_every_part_and_can_empty_one(simple):
    result = simple.filter("`age` > 30 and `age` < 50")
    assert result.features_training["age"].tolist() == [40, 31]
    assert result.features_validation["age"].tolist() == [33, 47]
    assert result.number_of_testing_samples == 0


def test_filter_condition_may_name_target_and_predictions(simple):
    result = simple.filter("`label` == 1 and `pred` == 1")
    assert result.number_of_samples == 3


def test_filtered_dataset_is_derived_named_and_without_predictions(simple):
    once = simple.filter("`age` > 30")
    twice = once.filter('not `city` == "b"')
    assert once.name == "None|`age` > 30"
    assert twice.name == 'None|`age` > 30|not `city` == "b"'
    assert not once.has_predictions
    assert set(once.checksum.values()) == {"0"} and once.overall_checksum == "0"
    assert once.history is simple.history
    assert once.categorical_features == simple.categorical_features
    assert simple.number_of_samples == 9


def test_filter_with_a_value_that_is_no_segment_restricts_nothing(simple):
    result = simple.filter("`age` > 30", "no segment")
    assert result.number_of_samples == simple.number_of_samples


# ---------------------------------------------------------------- compare_feature


def test_compare_feature(parts, simple):
    assert simple.compare_feature(simple_from(parts), "age") is True
    assert simple.compare_feature(simple_from(parts), "label") is True
    changed = dict(parts)
    changed["y_test"] = pd.Series([0, 1], name="label")
    assert simple.compare_feature(simple_from(changed), "label") is False


def test_compare_feature_of_different_sizes_reads_no_column(parts, simple):
    smaller = simple_from({**parts, "x_test": None, "y_test": None, "prediction_test": None})
    assert simple.compare_feature(smaller, "no such column") is False


def test_compare_feature_treats_nan_as_unequal(parts):
    with_nan = dict(parts)
    with_nan["x_test"] = part([61, 22], ["a", "b"], [np.nan, 8.5])
    assert simple_from(with_nan).compare_feature(simple_from(with_nan), "score") is False


def test_compare_feature_of_an_unknown_column_raises(parts, simple):
    with pytest.raises(ValueError, match="^Unknown feature nope$"):
        simple.compare_feature(simple_from(parts), "nope")


# ---------------------------------------------------------------- prediction cache


def test_cache_predictions_requires_a_condition(simple):
    with pytest.raises(TypeError):
        simple.cache_predictions(validation_predictions(simple), "model")


def test_cache_predictions_creates_once_and_refreshes_in_place(simple):
    simple.cache_predictions(validation_predictions(simple), "model", "")
    cache = simple.get_predictions_cache()
    assert isinstance(cache, SimplePandasPredictionCache)
    assert cache._eval_cache is simple._eval_cache[DatasetSegment.VALIDATION]
    second = validation_predictions(simple).rename(columns={"model": "model2"})
    simple.cache_predictions(second, "model2", "")
    assert simple.get_predictions_cache() is cache
    assert cache.get_predicted().name == "model2"


def test_cache_predictions_with_a_condition_keeps_the_matching_rows(simple):
    simple.cache_predictions(validation_predictions(simple), "model", "`age` > 30")
    assert simple.get_predictions_cache().get_data()["age"].tolist() == [33, 47]
