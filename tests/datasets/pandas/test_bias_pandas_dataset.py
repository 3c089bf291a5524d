from unittest import mock

import numpy as np
import pandas as pd
import pytest

from vorq.dataprofile import FeatureType
from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.bias_dataset import BiasDataset
from vorq.datasets.pandas import BiasPandasDataset
from vorq.datasets.pandas.base_pandas_dataset import BasePandasDatasetMixin
from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasPredictionCache
from vorq.datasets.pandas._column_histogram import _column_histogram_reference

from helpers.dataset_parts import FEATURES, bias_from, part, simple_from, validation_predictions

NINE = ["x_train", "x_valid", "x_test", "y_train", "protected_train", "y_valid", "protected_valid", "y_test", "protected_test"]
COL = {"features_col": FEATURES, "cat_col": ["city"], "cont_col": ["age", "score"]}


# ---------------------------------------------------------------- construction


def test_col_is_required_before_anything_else():
    with mock.patch.object(BasePandasDatasetMixin, "__init__") as base_init:
        with pytest.raises(ValueError, match="^col must not be None$"):
            BiasPandasDataset()
        with pytest.raises(KeyError):
            BiasPandasDataset(col={"features_col": FEATURES, "cont_col": []})
    base_init.assert_not_called()


def test_defaults_without_protected_values(parts):
    dataset = BiasPandasDataset(x_train=parts["x_train"], y_train=parts["y_train"], col=COL, target_name="label")
    assert isinstance(dataset, BiasDataset)
    assert dataset.protected_name == "protected"
    for series in (dataset.protected_training, dataset.protected_validation, dataset.protected_testing):
        assert series.dtype == np.int64 and series.name == "protected" and len(series) == 0
    assert dataset._all_training["protected"].isna().all()
    assert list(dataset.checksum) == NINE
    assert [dataset.checksum[key] for key in ("protected_train", "protected_valid", "protected_test")] == ["0"] * 3


def test_protected_values_are_relabelled_and_paired_by_position(parts):
    dataset = bias_from(parts)
    assert dataset.protected_training.index.tolist() == [0, 1, 2, 3]
    assert dataset.protected_training.tolist() == [1, 0, 1, 0]
    assert parts["protected_train"].index.tolist() == [10, 11, 12, 13]
    assert dataset._all_validation["sex"].tolist() == [0, 1, 1]
    assert dataset.col is not None and dataset.distances_train is None


def test_empty_protected_name_is_kept(parts):
    assert bias_from(parts, protected_name="").protected_name == ""


def test_protected_name_of_a_feature_replaces_that_column_of_the_whole_part_frames(parts):
    dataset = bias_from(parts, protected_name="age")
    assert dataset._all_training["age"].tolist() == [1, 0, 1, 0]
    assert dataset.features_training["age"].tolist() == [25, 40, 31, 58]


@pytest.mark.parametrize("with_predictions", [False, True])
def test_checksum_keys_and_values(parts, with_predictions):
    from vorq.datasets.utils import _hash_pandas_df_reference

    dataset = bias_from(parts, with_predictions=with_predictions)
    keys = NINE + (["prediction_train", "prediction_valid", "prediction_test"] if with_predictions else [])
    assert list(dataset.checksum) == keys
    assert dataset.checksum["protected_valid"] == format(_hash_pandas_df_reference(dataset.protected_validation.to_frame()), "x")
    total = sum(int(value, 16) for value in dataset.checksum.values()) & ((1 << 128) - 1)
    assert dataset.overall_checksum == format(total, "x")


def test_algorithmic_dataset_hashes_nothing_and_still_records_its_lineage(parts):
    dataset = bias_from(parts, is_algorithmic=True, with_predictions=True)
    assert dataset.checksum == {"x_train": "0", "x_valid": "0", "x_test": "0"}
    assert dataset.overall_checksum == "0"
    assert dataset.history == [(dataset.id, "", dataset.checksum)]


def test_history_is_copied_and_extended(parts):
    earlier = [("id-0", "first", {"x_train": "1"})]
    dataset = bias_from(parts, history=earlier, name="second")
    assert dataset.get_dataset_history() == [earlier[0], (dataset.id, "second", dataset.checksum)]
    assert dataset.history[-1][2] is dataset.checksum
    assert len(earlier) == 1


def test_same_data_under_other_names_has_the_same_checksums(parts):
    first, second = bias_from(parts, name="a"), bias_from(parts, name="b")
    assert first.checksum == second.checksum and first.overall_checksum == second.overall_checksum
    assert first.id != second.id and first.history != second.history


# ---------------------------------------------------------------- protected attribute


def test_combined_protected_keeps_part_labels(bias):
    assert bias.protected.tolist() == [1, 0, 1, 0, 0, 1, 1, 1, 1]
    assert bias.protected.index.tolist() == [0, 1, 2, 3, 0, 1, 2, 0, 1]
    assert bias.protected.name == "sex"


def test_get_segment_data_of_the_protected_attribute(bias):
    assert bias.get_segment_data("sex").tolist() == bias.protected.tolist()
    all_rows = bias.get_segment_data(name="sex", dataset_segment=DatasetSegment.ALL, mask="`age` > 30")
    # Ages over 30: training rows 1, 2, 3, validation rows 0, 1, testing row 0.
    assert all_rows.tolist() == [0, 1, 0, 0, 1, 1]
    assert all_rows.index.tolist() == [1, 2, 3, 0, 1, 0]
    validation = bias.get_segment_data(name="sex", dataset_segment=DatasetSegment.VALIDATION, mask="`age` > 30")
    assert validation.tolist() == [0, 1]
    assert bias.get_segment_data(name="sex", dataset_segment=DatasetSegment.VALIDATION, mask="`age` > 30") is validation


def test_get_segment_data_of_other_columns_is_the_base_answer(bias):
    assert bias.get_segment_data(name="age", dataset_segment=DatasetSegment.TESTING).tolist() == [61, 22]
    assert bias.get_segment_data(name="label", mask="`age` > 50").tolist() == [1, 0]


def test_statistics_accept_the_protected_attribute(bias):
    assert bias.get_feature_categories("sex") == (0, 1)
    assert bias.get_feature_categories("sex", DatasetSegment.TESTING) == (1,)
    assert bias.all_identical("sex", DatasetSegment.TESTING) is True
    assert bias.all_identical("sex") is False
    with pytest.raises(ValueError, match="^Unknown feature nope$"):
        bias.all_identical("nope")


def test_protected_metric_calculation_params(bias):
    assert bias.get_protected_metric_calculation_params().tolist() == [0, 1, 1]
    selected = bias.get_protected_metric_calculation_params('`city` != "b"')
    assert selected.tolist() == [1, 1] and selected.index.tolist() == [0, 1]
    assert len(bias.get_protected_metric_calculation_params("`age` > 99")) == 0


def test_compare_feature_on_the_protected_attribute(parts, bias):
    assert bias.compare_feature(bias_from(parts), "sex") is True
    assert bias.compare_feature(simple_from(parts), "sex") is False
    changed = dict(parts)
    changed["protected_test"] = pd.Series([1, 0])
    assert bias.compare_feature(bias_from(changed), "sex") is False
    assert bias.compare_feature(simple_from(parts), "age") is True


# ---------------------------------------------------------------- filter and prediction cache


def test_filter_keeps_parts_outside_the_segment_whole(bias):
    result = bias.filter("`sex` == 1", DatasetSegment.TRAINING)
    assert isinstance(result, BiasPandasDataset)
    assert result.protected_training.tolist() == [1, 1]
    assert result.features_training["age"].tolist() == [25, 31]
    assert result.number_of_validation_samples == 3 and result.number_of_testing_samples == 2
    assert result.protected_validation.tolist() == bias.protected_validation.tolist()


def test_filter_all_carries_roles_lineage_and_zero_checksums(bias):
    result = bias.filter("`sex` == 1")
    assert result.number_of_samples == 6
    assert result.protected_name == "sex" and result.col == COL and result.col is not bias.col
    assert result.name == "None|`sex` == 1"
    assert result.history[:-1] == bias.history and result.history[-1][0] == result.id
    assert result.overall_checksum == "0"


def test_bias_cache_predictions_defaults_to_every_row(bias):
    frame = validation_predictions(bias, with_protected=True)
    bias.cache_predictions(frame, "model")
    cache = bias.get_predictions_cache()
    assert isinstance(cache, BiasPandasPredictionCache)
    assert cache.get_protected().tolist() == [0, 1, 1]
    bias.cache_predictions(frame, "model", "`sex` == 1")
    assert bias.get_predictions_cache() is cache
    assert cache.get_data()["age"].tolist() == [47, 29]


def test_bias_cache_predictions_rejects_an_unknown_operator(bias):
    with pytest.raises(ValueError):
        bias.cache_predictions(validation_predictions(bias, with_protected=True), "model", "`age` =< 3")
    assert bias.get_predictions_cache() is None


# ---------------------------------------------------------------- export and profile


def test_to_dataframe_appends_the_protected_column(bias):
    frame = bias.to_dataframe()
    assert list(frame.columns) == FEATURES + ["label", "sex"]
    assert frame["sex"].tolist() == bias.protected.tolist()
    pd.testing.assert_frame_equal(frame, bias.to_dataframe())
    assert "sex" not in bias._all_data.columns


def test_to_dataframe_replaces_a_column_of_the_protected_name(parts):
    frame = bias_from(parts, protected_name="city").to_dataframe()
    assert list(frame.columns) == FEATURES + ["label"]
    assert frame["city"].tolist()[:4] == [1, 0, 1, 0]


@pytest.mark.parametrize("protected_name", ["sex", "city"])
def test_histograms_read_the_table_that_to_dataframe_gives(parts, protected_name):
    bias = bias_from(parts, protected_name=protected_name)
    frame = bias.to_dataframe()
    for name in frame.columns:
        assert bias.histogram(name) == _column_histogram_reference(frame[name])


def test_data_profile_adds_one_categorical_protected_profile(bias):
    profile = bias.generate_data_profile()
    protected = [p for p in profile.feature_profiles if p.feature == "sex"]
    assert len(profile.feature_profiles) == len(FEATURES) + 2
    assert len(protected) == 1 and protected[0].type == FeatureType.Categorical and protected[0].condition is None
    assert protected[0].distinct_values == 2

    grouped = bias.generate_data_profile(group_by="city")
    assert [p.condition for p in grouped.feature_profiles if p.feature == "sex"] == [None]


def test_data_profile_of_a_protected_attribute_kept_among_the_features(parts):
    profile = bias_from(parts, protected_name="city").generate_data_profile()
    assert [p.feature for p in profile.feature_profiles].count("city") == 1


# ---------------------------------------------------------------- ordering checks


def test_ordering_violations_accept_target_and_protected(bias):
    rows = list(bias.check_column_ordering_violations(gt_feature="sex", lt_feature="label"))
    # label 1 with sex 0: training row 1 and 3 (labels 1, 3), validation row 0 (label 4).
    assert [label for label, _ in rows] == [1, 3, 4]
    assert list(rows[0][1].index) == ["label", "sex", "order_violation_id"]
    assert [row["order_violation_id"] for _, row in rows] == [1, 3, 4]


def test_ordering_violation_ids_join_the_id_values(parts):
    with_ids = dict(parts)
    for key, ids in (("x_train", [7, 8, 9, 10]), ("x_valid", [11, 12, 13]), ("x_test", [14, 15])):
        frame = parts[key].copy()
        frame["k1"] = ids
        frame["k2"] = "x"
        with_ids[key] = frame
    col = {"features_col": FEATURES + ["k1", "k2"], "cat_col": ["city"], "cont_col": ["age", "score"]}
    dataset = BiasPandasDataset(
        **{k: v for k, v in with_ids.items() if not k.startswith("prediction")},
        col=col, id_features=["k1", "k2"], protected_name="sex", target_name="label",
    )
    rows = list(dataset.check_column_ordering_violations(gt_feature="score", lt_feature="sex"))
    # sex 1 above score 0.5 only in the first training row.
    assert [(label, row["order_violation_id"]) for label, row in rows] == [(0, "7-x")]
    rows = list(dataset.check_column_ordering_violations(gt_feature="score", lt_feature="sex", ids=()))
    assert rows[0][1]["order_violation_id"] == 0
    with pytest.raises(ValueError, match="^age is not a valid id feature.$"):
        dataset.check_column_ordering_violations(gt_feature="score", lt_feature="sex", ids=("age",))


@pytest.mark.parametrize("gt, lt, rejected", [("pred", "age", "pred"), ("age", "nope", "nope")])
def test_ordering_check_rejects_other_names_at_the_call(parts, gt, lt, rejected):
    dataset = bias_from(parts, with_predictions=True)
    with pytest.raises(ValueError, match=f"^Feature or target {rejected} does not exist.$"):
        dataset.check_column_ordering_violations(gt_feature=gt, lt_feature=lt)


def test_comparing_a_column_with_itself_yields_nothing(bias):
    assert list(bias.check_column_ordering_violations(gt_feature="age", lt_feature="age")) == []


def test_missing_values_never_violate(parts):
    with_nan = dict(parts)
    with_nan["x_test"] = part([61, 22], ["a", "b"], [np.nan, 8.5])
    dataset = bias_from(with_nan)
    rows = list(dataset.check_column_ordering_violations(gt_feature="score", lt_feature="age"))
    assert [label for label, _ in rows] == [0, 1, 2, 3, 4, 5, 6, 8]


@pytest.mark.parametrize("protected_name", ["sex", "city"])
def test_text_codes_of_the_checksums_serve_the_first_histogram_only(parts, protected_name):
    bias = bias_from(parts, protected_name=protected_name)
    city = FEATURES.index("city")
    assert list(bias._feature_text_codes) == [city]
    frame = bias.to_dataframe()
    first = bias.histogram("city")
    # The protected values stand in the table's column of their name, whatever codes the feature left.
    assert first == _column_histogram_reference(frame["city"])
    assert bias._feature_text_codes == {}
    assert bias.histogram("city") == first
