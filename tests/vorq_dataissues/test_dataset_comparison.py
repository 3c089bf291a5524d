import numpy as np
import pytest

from vorq.vorq_dataissues import get_abstractdataset_issues

EVERY_DIFFERENCE = [
    ("Missing feature", None, "gone"),
    ("Unrecognized feature", None, "new"),
    ("Identical values", "id", ""),
    ("Missing Value", "colour", "green"),
    ("Unrecognized Value", "colour", "pink"),
    ("Min value below base", "size", 0),
    ("Max value above base", "size", 5),
    ("Unrecognized Value", "label", 2),
]


def test_every_difference_in_order(differing_datasets, records):
    base, comparison = differing_datasets
    assert get_abstractdataset_issues(base, comparison) == records(*EVERY_DIFFERENCE)


@pytest.mark.parametrize(
    "settings, dropped",
    [
        ({"search_for_missing_features": False}, {"Missing feature"}),
        ({"search_for_unknown_features": False}, {"Unrecognized feature"}),
        ({"identical_feature_filter": []}, {"Identical values"}),
        ({"identical_feature_filter": ["colour", "gone"]}, {"Identical values"}),
        ({"range_feature_filter": []}, {"Min value below base", "Max value above base"}),
        ({"range_feature_filter": ["size"]}, set()),
        ({"missing_category_feature_filter": ["label"]}, {"Missing Value"}),
        ({"unknown_category_feature_filter": ["label"]}, {("Unrecognized Value", "colour")}),
        ({"unknown_category_feature_filter": ["colour"]}, {("Unrecognized Value", "label")}),
        ({"unknown_category_feature_filter": ["nope"]}, {"Unrecognized Value"}),
    ],
)
def test_filters_and_switches(differing_datasets, records, settings, dropped):
    base, comparison = differing_datasets
    expected = [row for row in EVERY_DIFFERENCE if row[0] not in dropped and row[:2] not in dropped]
    assert get_abstractdataset_issues(base, comparison, **settings) == records(*expected)


def test_everything_switched_off_by_position(differing_datasets):
    base, comparison = differing_datasets
    assert get_abstractdataset_issues(base, comparison, False, False, [], [], [], []) == []


def test_same_datasets_give_one_identical_record_per_column_target_last(make_dataset, records):
    features = {"b": [1.0, 2.0], "a": ["x", "y"]}
    base = make_dataset(features, [0, 1], categorical=["a"], continuous=["b"])
    comparison = make_dataset(features, [0, 1], categorical=["a"], continuous=["b"])
    assert get_abstractdataset_issues(base, comparison) == records(
        ("Identical values", "b", ""), ("Identical values", "a", ""), ("Identical values", "target", "")
    )


def test_renamed_target_and_absent_columns(make_dataset, records):
    base = make_dataset({"z": [1], "c": [1], "b": [1], "a": ["p"]}, ["yes"], target_name="outcome", categorical=["a"])
    comparison = make_dataset({"a": ["q"]}, ["yes"], target_name="label", categorical=["a"])
    assert get_abstractdataset_issues(base, comparison, identical_feature_filter=[]) == records(
        ("Missing feature", None, "b"),
        ("Missing feature", None, "c"),
        ("Missing feature", None, "outcome"),
        ("Missing feature", None, "z"),
        ("Unrecognized feature", None, "label"),
        ("Missing Value", "a", "p"),
        ("Unrecognized Value", "a", "q"),
    )


def test_missing_before_unrecognized_values(make_dataset, records):
    base = make_dataset({"f": ["c", "a", "b"]}, [0, 0, 0], categorical=["f"])
    comparison = make_dataset({"f": ["d", "b", "d"]}, [0, 0, 0], categorical=["f"])
    issues = get_abstractdataset_issues(base, comparison, identical_feature_filter=[])
    assert issues == records(("Missing Value", "f", "a"), ("Missing Value", "f", "c"), ("Unrecognized Value", "f", "d"))


def test_category_values_keep_their_type(make_dataset):
    base = make_dataset({"f": [1, 2]}, [0, 0], categorical=["f"])
    comparison = make_dataset({"f": [1.0, 2.0, 3.5]}, [0, 0, 0], categorical=["f"])
    (issue,) = get_abstractdataset_issues(base, comparison)
    assert issue.name == "Unrecognized Value" and issue.value == 3.5
    both_ways = make_dataset({"f": [1.0, 2.0]}, [0, 0], categorical=["f"])
    assert get_abstractdataset_issues(base, both_ways, identical_feature_filter=[]) == []


@pytest.mark.parametrize(
    "base_kinds, comparison_kinds",
    [
        ({"categorical": ["f"]}, {"continuous": ["f"]}),
        ({"continuous": ["f"]}, {"categorical": ["f"]}),
        ({"categorical": ["f"]}, {}),
    ],
)
def test_kind_that_differs_between_datasets_gets_only_the_identity_check(make_dataset, records, base_kinds, comparison_kinds):
    base = make_dataset({"f": [1, 2]}, [0, 0], **base_kinds)
    comparison = make_dataset({"f": [0, 9]}, [0, 0], **comparison_kinds)
    assert get_abstractdataset_issues(base, comparison) == records(("Identical values", "target", ""))


@pytest.mark.parametrize(
    "base_continuous, comparison_continuous, expected",
    [
        (["target"], ["target"], [("Min value below base", "target", -1.0), ("Max value above base", "target", 4.0)]),
        (["target"], [], []),
        ([], [], []),
    ],
)
def test_continuous_target_takes_part_in_the_range_check_when_both_list_it(
    make_dataset, records, base_continuous, comparison_continuous, expected
):
    base = make_dataset({"f": [1]}, [0.0, 1.0], continuous=base_continuous, target_categorical=False)
    comparison = make_dataset({"f": [1]}, [-1.0, 4.0], continuous=comparison_continuous, target_categorical=False)
    issues = get_abstractdataset_issues(base, comparison, identical_feature_filter=[])
    assert issues == records(*expected)


@pytest.mark.parametrize(
    "comparison_values, expected",
    [
        ([0.0, 10.0], []),
        ([-2.0, 10.0], [("Min value below base", "x", -2.0)]),
        ([-2.0, 11.0], [("Min value below base", "x", -2.0), ("Max value above base", "x", 11.0)]),
        ([np.nan, 11.0], []),
    ],
)
def test_range_against_the_base_extremes(make_dataset, records, comparison_values, expected):
    base = make_dataset({"x": [0.0, 10.0]}, [0, 0], continuous=["x"])
    comparison = make_dataset({"x": comparison_values}, [0, 0], continuous=["x"])
    assert get_abstractdataset_issues(base, comparison, identical_feature_filter=[]) == records(*expected)


def test_datasets_are_asked_over_all_rows_with_the_name_alone(differing_datasets):
    base, comparison = differing_datasets
    get_abstractdataset_issues(base, comparison)
    for dataset in (base, comparison):
        statistics = [call for call in dataset.calls if call[0] != "compare_feature"]
        assert statistics and all(args == () and kwargs == {} for _, _, args, kwargs in statistics)
    compared = [call for call in base.calls if call[0] == "compare_feature"]
    assert [name for _, _, name in compared] == ["id", "colour", "size", "kind_changes", "label"]
    assert all(other is comparison for _, other, _ in compared)
    assert not [call for call in comparison.calls if call[0] == "compare_feature"]


def test_errors_of_a_dataset_reach_the_caller(differing_datasets):
    base, comparison = differing_datasets

    def broken(name, *args, **kwargs):
        raise RuntimeError("cannot read " + name)

    comparison.feature_max = broken
    with pytest.raises(RuntimeError, match="cannot read size"):
        get_abstractdataset_issues(base, comparison)
