import math
import warnings

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.backend import DataBackend

ALL, TRAINING, VALIDATION, TESTING = DatasetSegment


@pytest.fixture
def numbers(make_dataset):
    frame = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0, np.nan], "n": [3, 1, 3, 2, 5], "t": ["b", "a", "b", None, "a"]})
    return make_dataset(frame, pd.Series([1, 1, 1, 1, 1], name="target"), categorical_features=["t"])


def test_statistics_of_present_values(numbers):
    assert numbers.median("v") == 2.5 and numbers.mean("v") == 2.5
    assert numbers.quantiles("v", [0.25, 0.5]) == [1.75, 2.5]
    assert numbers.quantiles("v", [0.9, 0.1]) == pytest.approx([3.7, 1.3])
    assert numbers.feature_min("v") == 1.0 and numbers.feature_max("v") == 4.0
    smallest = numbers.feature_min("n")
    assert smallest == 1 and isinstance(smallest, np.integer)
    assert numbers.feature_max("t") == "b"
    assert isinstance(numbers.median("n"), float) and isinstance(numbers.quantiles("n", [0.5])[0], float)


def test_statistics_of_an_empty_selection_are_nan(numbers):
    mask = "`n` > 100"
    for value in (numbers.median("v", ALL, mask), numbers.mean("v", ALL, mask), numbers.feature_min("v", ALL, mask),
                  numbers.feature_max("v", ALL, mask), *numbers.quantiles("v", [0.1, 0.9], ALL, mask)):
        assert math.isnan(value)
    assert numbers.get_feature_categories("v", ALL, mask) == ()
    assert numbers.all_identical("v", ALL, mask) is False


def test_statistics_by_part_and_condition(dataset):
    assert dataset.median("age", TESTING) == 43.0
    assert dataset.mean("age", TRAINING, '`city` == "Paris"') == 41.5
    assert dataset.feature_max("income", VALIDATION, "`home owner` == False") == 44.0
    assert dataset.median("label", ALL, "`age` > 40") == 0.0 and dataset.mean("label", ALL, "`age` > 40") == 1 / 3
    with pytest.raises(ValueError, match="^Unknown feature score$"):
        dataset.mean("score")
    with pytest.raises(ValueError):
        dataset.median("city")


def test_combined_standard_deviation_pools_both_datasets(make_dataset):
    one = make_dataset(pd.DataFrame({"v": [1.0, 3.0]}))
    two = make_dataset(pd.DataFrame({"v": [5.0, np.nan, 7.0]}))
    assert one.feature_combined_std(two, "v") == pytest.approx(math.sqrt(5))
    assert make_dataset(pd.DataFrame({"v": [1.0]})).feature_combined_std(make_dataset(pd.DataFrame({"v": [3.0]})), "v") == 1.0

    class OtherBackend:
        data_backend = DataBackend.SPARK

        def get_segment_data(self, **kwargs):
            raise AssertionError("no data is read")

    with pytest.raises(ValueError, match="^Incompatible dataset backends$"):
        one.feature_combined_std(OtherBackend(), "v")
    with pytest.raises(ValueError, match="^Unknown feature v$"):
        one.feature_combined_std(make_dataset(pd.DataFrame({"w": [1.0]})), "v")


# Squares beyond the largest float, a sum beyond it, infinite values: the spread NumPy gives, without its warnings.
@pytest.mark.parametrize("mine, theirs, expected", [
    ([1.7e308, -1.7e308], [1.7e308], math.inf),
    ([1e308, 1e308], [1.7e308, np.nan], math.inf),
    ([1.0, math.inf], [2.0], math.nan),
])
def test_combined_standard_deviation_of_values_near_the_largest_float(make_dataset, mine, theirs, expected):
    one, two = make_dataset(pd.DataFrame({"v": mine})), make_dataset(pd.DataFrame({"v": theirs}))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        spread = one.feature_combined_std(two, "v")
    assert spread == expected or (math.isnan(spread) and math.isnan(expected))


def test_categories_and_identity(numbers, dataset):
    assert numbers.get_feature_categories("n") == (1, 2, 3, 5)
    assert numbers.get_feature_categories("n", ALL, "`n` != 2 and `n` != 5") == (1, 3)
    assert numbers.get_feature_categories("target") == (1,)
    assert numbers.get_feature_categories("nope") == ()
    with pytest.raises(ValueError, match="^Unknown feature nope$"):
        numbers.all_identical("nope")
    assert numbers.all_identical("target") and not numbers.all_identical("n")
    assert dataset.get_feature_categories("city", TESTING) == ("Paris", "Scandinavia")


def test_a_missing_value_is_one_category_listed_last(numbers, make_dataset):
    categories = numbers.get_feature_categories("v")
    assert categories[:4] == (1.0, 2.0, 3.0, 4.0) and math.isnan(categories[4]) and len(categories) == 5
    # The column's own missing value: None among objects, NaN in pandas 3's text type.
    assert numbers.get_feature_categories("t")[:2] == ("a", "b") and pd.isna(numbers.get_feature_categories("t")[2])
    missing = make_dataset(pd.DataFrame({"v": [np.nan, np.nan], "w": [7.0, np.nan]}))
    assert missing.all_identical("v") and not missing.all_identical("w")


def test_categories_of_values_that_cannot_be_ordered_fail(make_dataset):
    mixed = make_dataset(pd.DataFrame({"m": pd.Series(["a", 1], dtype=object)}), categorical_features=["m"])
    with pytest.raises(TypeError):
        mixed.get_feature_categories("m")
