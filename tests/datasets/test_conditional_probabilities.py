from collections import Counter

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.utils import (
    _calculate_conditional_probs_reference,
    _calculate_conditionals_from_counter_reference,
    calculate_conditional_probs,
    calculate_conditionals_from_counter,
    get_counter_values,
)

NAN = np.nan


def both(base, comparison, number_of_bins=10):
    fast = calculate_conditional_probs(base, comparison, number_of_bins)
    slow = _calculate_conditional_probs_reference(base, comparison, number_of_bins)
    assert list(fast) == list(slow)
    for name in fast:
        for mine, theirs in zip(fast[name], slow[name]):
            assert mine.dtype == np.float64
            np.testing.assert_array_equal(mine, theirs)
    return fast


@pytest.fixture
def pair(make_dataset):
    def build(base_features, base_target, comparison_features, comparison_target, categorical=(), **kinds):
        base = make_dataset(pd.DataFrame(base_features), pd.Series(base_target, name="target"),
                            categorical_features=list(categorical), target_categorical=kinds.get("base", True))
        comparison = make_dataset(pd.DataFrame(comparison_features), pd.Series(comparison_target, name="target"),
                                  categorical_features=list(categorical), target_categorical=kinds.get("comparison", True))
        return base, comparison

    return build


def test_categorical_feature_shares_the_classes_of_both_datasets(pair):
    base, comparison = pair({"f": ["a", "a", "b", "b"]}, [1, 0, 1, 1], {"f": ["a", "c"]}, [0, 0], categorical=["f"])
    base_matrix, comparison_matrix = both(base, comparison)["f"]
    np.testing.assert_array_equal(base_matrix, [[0.5, 0.0, NAN], [0.5, 1.0, NAN]])
    np.testing.assert_array_equal(comparison_matrix, [[1.0, NAN, 1.0], [0.0, NAN, 0.0]])


def test_continuous_edges_come_from_both_datasets_together():
    values = list(range(1, 21))
    counter, classes = get_counter_values(values, values, is_categorical=False)
    assert classes == [b for b in range(1, 11) for _ in range(2)]
    assert counter == Counter({b: 2 for b in range(1, 11)})
    zeros = [0] * 8 + list(range(1, 13))
    counter, classes = get_counter_values(zeros, zeros, is_categorical=False)
    assert classes[:8] == [4] * 8 and min(counter) == 4
    counter, classes = get_counter_values([5, 5, 5], [5, 5, 5], is_categorical=False)
    assert counter == Counter({10: 3})
    counter, _ = get_counter_values(list(range(10)), list(range(10)), is_categorical=False, number_of_bins=5)
    assert sorted(counter) == [1, 2, 3, 4, 5]


def test_counters_are_completed_over_the_combined_classes():
    counter, classes = get_counter_values(["a", "a"], ["a", "a", "b"], is_categorical=True)
    assert counter == Counter({"a": 2, "b": 0}) and classes == ["a", "a"]
    # Bins that only the other dataset's values fall into are listed with 0 as well.
    counter, classes = get_counter_values([1.0, 2.0], [1.0, 2.0, 50.0, 60.0], is_categorical=False, number_of_bins=4)
    assert classes == [1, 2] and counter == Counter({1: 1, 2: 1, 3: 0, 4: 0})


def test_continuous_matrices_of_both_datasets_have_the_same_columns(pair):
    # Base values sit in the low bins, comparison values in the high ones.
    base, comparison = pair({"x": [1.0, 2.0, 3.0, 4.0]}, [0, 1, 0, 1], {"x": [10.0, 20.0, 30.0, 40.0]}, [1, 1, 0, 0])
    base_matrix, comparison_matrix = both(base, comparison, number_of_bins=4)["x"]
    assert base_matrix.shape == comparison_matrix.shape == (2, 4)
    assert np.isnan(base_matrix[:, 2:]).all() and np.isnan(comparison_matrix[:, :2]).all()


def test_missing_values_are_left_out(pair):
    base, comparison = pair({"f": ["a", None, "b", "a"], "x": [1.0, 2.0, NAN, 4.0]}, [1, 0, 1, 1],
                            {"f": ["a", "b"], "x": [3.0, 1.0]}, [0, 1], categorical=["f"])
    result = both(base, comparison)
    np.testing.assert_array_equal(result["f"][0], [[0.0, 0.0], [1.0, 1.0]])
    assert not np.isnan(result["x"][1]).all()


def test_infinite_values_of_a_binned_column_are_left_out_as_missing_ones(pair):
    def matrices(base_x, comparison_x):
        base, comparison = pair({"x": base_x}, [0, 1, 0, 1], {"x": comparison_x}, [1, 0])
        return both(base, comparison, number_of_bins=2)["x"]

    infinite = matrices([1.0, np.inf, 3.0, -np.inf], [2.0, np.inf])
    missing = matrices([1.0, NAN, 3.0, NAN], [2.0, NAN])
    for with_infinite, with_missing in zip(infinite, missing):
        np.testing.assert_array_equal(with_infinite, with_missing)
    # A category is any value, infinity included.
    base, comparison = pair({"c": [1.0, np.inf]}, [0, 1], {"c": [np.inf]}, [1], categorical=["c"])
    assert both(base, comparison)["c"][0].shape == (2, 2)


def test_each_dataset_decides_its_target_kind_and_the_base_decides_feature_kinds(pair):
    base, comparison = pair({"f": [1, 2, 3, 4]}, [0, 1, 0, 1], {"f": [5, 6, 7, 8]}, [0.5, 1.5, 2.5, 3.5],
                            categorical=["f"], comparison=False)
    comparison.categorical_features = []
    base_matrix, comparison_matrix = both(base, comparison, number_of_bins=2)["f"]
    # Base rows: the target values of both datasets; comparison rows: its two target bins.
    assert base_matrix.shape == (6, 8) and comparison_matrix.shape == (2, 8)
    assert np.isnan(comparison_matrix[:, :4]).all() and not np.isnan(comparison_matrix[:, 4:]).any()


def test_a_single_row_class_gives_a_one_and_zeros(pair):
    base, comparison = pair({"f": ["a", "b", "b"]}, [2, 0, 1], {"f": ["b"]}, [0], categorical=["f"])
    np.testing.assert_array_equal(both(base, comparison)["f"][0][:, 0], [0.0, 0.0, 1.0])


def test_a_feature_the_comparison_lacks_is_an_unknown_feature(pair):
    base, _ = pair({"f": [1]}, [0], {"g": [1]}, [0])
    _, comparison = pair({"f": [1]}, [0], {"g": [1]}, [0])
    with pytest.raises(ValueError, match="^Unknown feature f$"):
        calculate_conditional_probs(base, comparison)


def test_kernel_and_reference_agree_bit_for_bit_on_random_data(pair):
    rng = np.random.default_rng(11)
    for trial in range(20):
        sizes = rng.integers(1, 300, 2)
        frames = []
        for size in sizes:
            frames.append(({
                "cat": rng.choice(["a", "b", "c", "d"], size).astype(object),
                "code": rng.integers(0, 5, size),
                "x": np.where(rng.random(size) < 0.1, NAN, rng.normal(0, 1, size).round(rng.integers(0, 3))),
                "ties": rng.integers(0, 3, size).astype(float),
            }, rng.integers(0, 3, size)))
        base, comparison = pair(frames[0][0], frames[0][1], frames[1][0], frames[1][1], categorical=["cat", "code"])
        both(base, comparison, number_of_bins=int(rng.integers(1, 12)))


def test_matrix_from_counters_matches_the_reference():
    rng = np.random.default_rng(5)
    for _ in range(30):
        n = int(rng.integers(0, 200))
        target = rng.integers(0, 4, n).tolist()
        feature = rng.choice(["x", "y", "z"], n).tolist()
        target_counter = Counter(target) + Counter({9: 0}) if n else Counter({0: 0})
        feature_counter = Counter(feature)
        feature_counter.setdefault("w", 0)
        target_counter.setdefault(0, 0)
        fast = calculate_conditionals_from_counter(target_counter, feature_counter, target, feature)
        slow = _calculate_conditionals_from_counter_reference(target_counter, feature_counter, target, feature)
        np.testing.assert_array_equal(fast, slow)
        assert fast.shape == (len(target_counter), len(feature_counter))
