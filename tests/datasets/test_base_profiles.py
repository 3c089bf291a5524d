import math

import numpy as np
import pandas as pd
import pytest

from vorq.dataprofile import DataProfile, FeatureType


@pytest.fixture
def column(make_dataset):
    def histogram(values, bins=15, **roles):
        return make_dataset(pd.DataFrame({"c": values}), **roles).histogram("c", bins)

    return histogram


def test_one_bin_per_whole_number_up_to_a_hundred_values(column):
    assert column([1, 2, 2]) == [["1", "2"], [1, 2]]
    assert column(list(range(10))) == [[str(v) for v in range(10)], [1] * 10]
    labels, counts = column(list(range(100)))
    assert len(labels) == 100 and labels[:3] == ["0", "1", "2"] and sum(counts) == 100
    labels, counts = column(list(range(101)))
    assert len(labels) == 15 and labels[0] == "-0.1" and sum(counts) == 101
    assert column([1, 2, 100]) == [["17", "50", "84"], [2, 0, 1]]
    assert column([1.0, 2.0, 2.0], bins=3) == [["1", "2"], [1, 2]]


def test_equal_width_bins_for_other_numbers(column):
    labels, counts = column(np.arange(0, 100.5, 0.5))
    assert labels[:2] == ["-0.1", "6.67"] and len(labels) == 15 and sum(counts) == 201
    labels, counts = column(np.random.default_rng(0).random(1000))
    assert len(labels) == 15 and sum(counts) == 1000
    assert len(column(np.random.default_rng(0).random(50), bins=4)[0]) == 4


def test_texts_are_counted_in_order_of_appearance(column):
    assert column(["b", "a", "b", None], categorical_features=["c"]) == [["b", "a"], [2, 1]]
    assert column(["b", "a"], bins=1, categorical_features=["c"]) == [["b", "a"], [1, 1]]


def test_missing_numbers_do_not_break_the_histogram(column):
    assert column([1.0, np.nan, 2.0, 2.0]) == [["1", "2"], [1, 2]]
    labels, counts = column([0.5, np.nan, 0.25, 0.75])
    assert sum(counts) == 3
    assert column([np.nan, np.nan]) == [[], []]


def test_histogram_of_target_prediction_and_unknown_names(dataset):
    assert dataset.histogram("label") == [["0", "1"], [5, 4]]
    assert dataset.histogram("score") == [["0", "1"], [4, 5]]
    with pytest.raises(ValueError, match="^No feature, protected feature, prediction or target nope in dataset.$"):
        dataset.histogram("nope")


def test_feature_profiles_by_kind(dataset):
    categorical = dataset.get_feature_profile("c", ["x", "y", "x", None, np.nan], FeatureType.Categorical)
    assert (categorical.distinct_values, categorical.missing_values) == (2, 2)
    assert categorical.missing_values_percentage == 2 / 9
    assert math.isnan(categorical.minimum) and math.isnan(categorical.maximum) and categorical.condition is None
    continuous = dataset.get_feature_profile("v", [3.5, np.nan, -1.0], FeatureType.Continuous, '"g" = 1')
    assert (continuous.minimum, continuous.maximum, continuous.distinct_values) == (-1.0, 3.5, 9)
    assert continuous.condition == '"g" = 1'
    dates = dataset.get_feature_profile("d", [pd.Timestamp("1970-01-01 00:00:01"), pd.NaT, pd.Timestamp("1970-01-02")], FeatureType.Date)
    assert (dates.minimum, dates.maximum, dates.distinct_values, dates.missing_values) == (10**9, 86400 * 10**9, 2, 1)
    ids = dataset.get_feature_profile("i", pd.Series([1, 1, 2]), FeatureType.ID)
    assert ids.distinct_values == 2
    with pytest.raises(TypeError):
        dataset.get_feature_profile("d", ["2020-01-01"], FeatureType.Date)


def test_data_profile_of_all_rows(dataset):
    profile = dataset.generate_data_profile()
    assert isinstance(profile, DataProfile) and profile.name == "customers" and profile.hash == ""
    kinds = {p.feature: p.type for p in profile.feature_profiles}
    assert [p.feature for p in profile.feature_profiles] == list(dataset._all_data.columns)
    assert kinds == {"age": FeatureType.Continuous, "income": FeatureType.Continuous, "city": FeatureType.Categorical,
                     "brand": FeatureType.Categorical, "home owner": FeatureType.Categorical, "cid": FeatureType.ID,
                     "signup": FeatureType.Date, "label": FeatureType.Categorical, "score": FeatureType.Categorical}
    assert all(p.condition is None for p in profile.feature_profiles)
    income = profile.feature_profiles[1]
    assert (income.minimum, income.maximum, income.missing_values) == (12.0, 80.25, 1)


def test_data_profile_grouped_by_a_column(dataset, make_dataset):
    profile = dataset.generate_data_profile(group_by="city")
    assert len(profile.feature_profiles) == 4 * 9
    assert [p.condition for p in profile.feature_profiles[::9]] == [
        '"city" = "Paris"', '"city" = "New York"', '"city" = "Oslo"', '"city" = "Scandinavia"']
    oslo_income = profile.feature_profiles[2 * 9 + 1]
    assert (oslo_income.minimum, oslo_income.maximum, oslo_income.distinct_values) == (12.0, 52.0, 9)
    by_age = dataset.generate_data_profile(group_by="cid").feature_profiles
    assert by_age[0].condition == '"cid" = 1'
    small = make_dataset(pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]}), pd.Series([0, 1], name="target"),
                         categorical_features=["b"], target_categorical=False, name=None)
    plain = small.generate_data_profile()
    assert plain.name == "" and len(plain.feature_profiles) == 3 and plain.feature_profiles[2].type == FeatureType.Continuous
    assert len(small.generate_data_profile("b").feature_profiles) == 6
    with pytest.raises(KeyError):
        small.generate_data_profile("nope")
