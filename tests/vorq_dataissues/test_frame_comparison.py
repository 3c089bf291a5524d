import numpy as np
import pandas as pd
import pytest

from vorq.vorq_dataissues import get_data_issues

EVERY_DIFFERENCE = [
    ("Missing feature", None, "gone"),
    ("Unrecognized feature", None, "Extra"),
    ("Unrecognized feature", None, "new"),
    ("Identical values", "id", ""),
    ("Missing Value", "colour", "green"),
    ("Unrecognized Value", "colour", "pink"),
    ("Min value below base", "size", 0),
    ("Max value above base", "size", 5),
    ("Identical values", "code", ""),
]


@pytest.mark.parametrize("guessed", [False, True], ids=["given kinds", "guessed kinds"])
def test_every_difference_in_order(differing_frames, frame_kinds, records, guessed):
    base, comparison = differing_frames
    issues = get_data_issues(base, comparison, **({} if guessed else frame_kinds))
    assert issues == records(*EVERY_DIFFERENCE)
    extremes = [issue.value for issue in issues if issue.feature == "size"]
    assert all(isinstance(value, np.integer) for value in extremes)


@pytest.mark.parametrize(
    "settings, dropped",
    [
        ({"search_for_missing_features": False}, {"Missing feature"}),
        ({"search_for_unknown_features": False}, {"Unrecognized feature"}),
        ({"identical_feature_filter": []}, {"Identical values"}),
        ({"identical_feature_filter": ["code", "nope"]}, {("Identical values", "id")}),
        ({"range_feature_filter": ["weight"]}, {"Min value below base", "Max value above base"}),
        ({"range_feature_filter": ["size", "colour"]}, set()),
        ({"missing_category_feature_filter": []}, {"Missing Value"}),
        ({"missing_category_feature_filter": ["size", "gone"]}, {"Missing Value"}),
        ({"unknown_category_feature_filter": []}, {"Unrecognized Value"}),
        ({"unknown_category_feature_filter": ["colour"]}, set()),
        ({"identical_feature_filter": ["absent"], "range_feature_filter": ["absent"]}, {
            "Identical values", "Min value below base", "Max value above base"
        }),
    ],
)
def test_filters_and_switches(differing_frames, frame_kinds, records, settings, dropped):
    base, comparison = differing_frames
    expected = [row for row in EVERY_DIFFERENCE if row[0] not in dropped and row[:2] not in dropped]
    assert get_data_issues(base, comparison, **frame_kinds, **settings) == records(*expected)


def test_everything_switched_off(differing_frames):
    base, comparison = differing_frames
    off = dict.fromkeys(
        [
            "identical_feature_filter",
            "range_feature_filter",
            "missing_category_feature_filter",
            "unknown_category_feature_filter",
        ],
        [],
    )
    assert get_data_issues(base, comparison, search_for_missing_features=False, search_for_unknown_features=False, **off) == []


def test_parameters_in_positional_order(differing_frames, records):
    base, comparison = differing_frames
    issues = get_data_issues(base, comparison, ["colour"], ["size"], False, False, [], [], [], ["colour"])
    assert issues == records(("Unrecognized Value", "colour", "pink"))


def test_equal_frames_give_one_identical_record_per_column(records):
    frame = pd.DataFrame({"b": [1.5, 2.5], "a": ["x", "y"], "c": [3, 4]})
    assert get_data_issues(frame, frame.copy()) == records(*[("Identical values", label, "") for label in "bac"])


def test_frames_without_shared_column(records):
    base, comparison = pd.DataFrame({"b": [1], "a": [2]}), pd.DataFrame({"d": [1], "c": [2]})
    assert get_data_issues(base, comparison) == records(
        ("Missing feature", None, "a"),
        ("Missing feature", None, "b"),
        ("Unrecognized feature", None, "c"),
        ("Unrecognized feature", None, "d"),
    )


def test_guessed_kinds_come_from_the_base_frame_alone(records):
    # Three values in 3003 rows: categorical in the base; the comparison's floats are compared as categories.
    base = pd.DataFrame({"g": np.tile([2, 0, 1], 1001)})
    comparison = pd.DataFrame({"g": np.linspace(-0.5, 1.5, 5)})
    assert get_data_issues(base, comparison) == records(
        ("Missing Value", "g", 2),
        ("Unrecognized Value", "g", -0.5),
        ("Unrecognized Value", "g", 0.5),
        ("Unrecognized Value", "g", 1.5),
    )


def test_guessed_kinds_never_name_a_label_that_is_no_text(records):
    base = pd.DataFrame({7: [1.0, 2.0], "x": ["a", "b"], 8: [0, 0]})
    comparison = pd.DataFrame({7: [1.0, 2.0], "x": ["a", "c"]})
    assert get_data_issues(base, comparison, search_for_unknown_features=False) == records(
        ("Missing feature", None, 8),
        ("Identical values", 7, ""),
        ("Missing Value", "x", "b"),
        ("Unrecognized Value", "x", "c"),
    )
    wider = comparison.assign(**{"x": ["a", "b"]})
    wider[7] = [-5.0, 9.0]
    assert get_data_issues(base.drop(columns=[8]), wider) == records(("Identical values", "x", ""))


def test_column_named_in_neither_kind_list_gets_only_the_identity_check(records):
    base = pd.DataFrame({"a": [1, 2], "b": [0, 1]})
    comparison = pd.DataFrame({"a": [1, 2], "b": [5, 9]})
    assert get_data_issues(base, comparison, ["zzz"], ["a"]) == records(("Identical values", "a", ""))


@pytest.mark.parametrize(
    "kinds, expected",
    [
        ({"categorical_features": ["c"]}, [("Unrecognized Value", "c", "z")]),
        ({"continuous_features": ["n"]}, [("Max value above base", "n", 3)]),
    ],
)
def test_one_kind_list_given_leaves_the_other_kind_empty(records, kinds, expected):
    base = pd.DataFrame({"c": ["x", "y"], "n": [1, 2]})
    comparison = pd.DataFrame({"c": ["x", "z", "y"], "n": [1, 2, 3]})
    assert get_data_issues(base, comparison, **kinds) == records(*expected)


def test_rows_are_paired_by_position_across_row_labels(records):
    base = pd.DataFrame({"a": [1, 2, 3]}, index=[0, 1, 2])
    comparison = pd.DataFrame({"a": [1, 2, 3]}, index=["x", "y", "z"])
    assert get_data_issues(base, comparison, [], ["a"]) == records(("Identical values", "a", ""))


def test_errors_of_a_check_reach_the_caller():
    base = pd.DataFrame({"m": pd.Series(["a", 1], dtype=object)})
    with pytest.raises(TypeError):
        get_data_issues(base, pd.DataFrame({"m": ["b"]}), ["m"], [])


def test_frames_are_left_unchanged(differing_frames):
    base, comparison = differing_frames
    before = base.copy(), comparison.copy()
    get_data_issues(base, comparison)
    pd.testing.assert_frame_equal(base, before[0])
    pd.testing.assert_frame_equal(comparison, before[1])
