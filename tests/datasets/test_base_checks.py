import numpy as np
import pandas as pd
import pytest


@pytest.fixture
def rows(make_dataset):
    def build(frame, target=None, **roles):
        target = pd.Series(range(len(frame)), name="target") if target is None else target
        return make_dataset(frame, target, **roles)

    return build


def test_ordering_violations_carry_the_id_text(rows):
    frame = pd.DataFrame({"a": [1, 1, 2], "b": [2, 7, 3], "lo": [5, 1, 9], "hi": [4, 2, 9]})
    dataset = rows(frame, id_features=["a", "b"])
    found = list(dataset.check_column_ordering_violations("hi", "lo"))
    assert [label for label, _ in found] == [0]
    label, row = found[0]
    assert list(row.index) == ["order_violation_id", "lo", "hi"]
    assert row["order_violation_id"] == "a=1|b=2" and row["lo"] == 5
    assert list(dataset.check_column_ordering_violations("lo", "lo")) == []


def test_ordering_without_ids_numbers_rows_by_label_and_skips_missing_values(rows, dataset):
    frame = pd.DataFrame({"lo": [5.0, np.nan, 3.0, 1.0], "hi": [4.0, 1.0, np.nan, 0.0]})
    found = list(rows(frame).check_column_ordering_violations("hi", "lo"))
    assert [(label, row["order_violation_id"]) for label, row in found] == [(0, 0), (3, 3)]
    found = list(dataset.check_column_ordering_violations("age", "label", ids=()))
    assert found == []
    found = list(dataset.check_column_ordering_violations("label", "age"))
    assert [row["order_violation_id"] for _, row in found] == [f"cid={i}" for i in range(1, 10)]


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(gt_feature="nope", lt_feature="also"), "Feature or target nope does not exist."),
        (dict(gt_feature="age", lt_feature="also"), "Feature or target also does not exist."),
        (dict(gt_feature="age", lt_feature="income", ids=("cid", "city")), "city is not a valid id feature."),
    ],
)
def test_ordering_check_refuses_unknown_columns(dataset, arguments, message):
    with pytest.raises(ValueError, match="^" + message + "$"):
        dataset.check_column_ordering_violations(**arguments)


def test_duplicates_report_every_member_of_a_group(rows):
    frame = pd.DataFrame({"k": [1, 1, 2, 1, 3, 2, 3, 3, 1], "v": ["x", "x", "y", "z", "w", "q", "w", "w", "x"]})
    found = list(rows(frame).check_duplicate_row_violations(("v", "k", "v")))
    assert [(label, row["duplicate_record_id"]) for label, row in found] == [
        (0, 0), (1, 1), (4, 2), (6, 3), (7, 4), (8, 5)]
    assert list(found[0][1].index) == ["k", "v", "target", "duplicate_record_id"]


def test_duplicates_compare_all_features_by_default_and_name_rows_by_id(dataset, rows):
    assert list(dataset.check_duplicate_row_violations()) == []
    found = list(dataset.check_duplicate_row_violations(("city", "brand")))
    assert [(label, row["duplicate_record_id"]) for label, row in found] == [(0, "cid=1"), (3, "cid=4"), (5, "cid=6"), (8, "cid=9")]
    # A training row equal to a testing row is reported with it; missing values belong to no group.
    frame = pd.DataFrame({"a": [1.0, np.nan, np.nan, 2.0], "b": ["u", "v", "v", "w"]})
    spread = rows(frame.iloc[:2], x_test=frame.iloc[2:], categorical_features=["b"], continuous_features=["a"])
    assert list(spread.check_duplicate_row_violations()) == []
    spread = rows(frame.iloc[:2], x_test=frame.iloc[2:].fillna(1.0), categorical_features=["b"], continuous_features=["a"])
    assert [label for label, _ in spread.check_duplicate_row_violations(("a",))] == [0, 2]


def test_duplicate_check_refuses_non_id_names_and_empty_subsets(dataset):
    with pytest.raises(ValueError, match="^age is not a valid id feature.$"):
        dataset.check_duplicate_row_violations(ids=("age",))
    with pytest.raises(ValueError):
        dataset.check_duplicate_row_violations(())


def test_missing_ids(rows, dataset):
    frame = pd.DataFrame({"id": [1.0, np.nan, 3.0, np.nan], "branch": ["n", "s", None, "e"], "x": [1, 2, 3, 4]})
    only = rows(frame, id_features=["id"])
    found = list(only.check_missing_ids("id"))
    assert [(label, row["missing_record_id"]) for label, row in found] == [(1, 1), (3, 3)]
    assert "target" not in found[0][1].index
    both = rows(frame, id_features=["id", "branch"])
    found = list(both.check_missing_ids("id"))
    assert [row["missing_record_id"] for _, row in found] == ["branch=s", "branch=e"]
    assert [row["missing_record_id"] for _, row in both.check_missing_ids("branch", ["x"])] == ["x=3"]
    assert list(dataset.check_missing_ids("signup"))[0][1]["missing_record_id"] == "cid=3"
    with pytest.raises(KeyError):
        list(dataset.check_missing_ids("nope"))


def test_identifiers_show_values_as_whole_rows_hold_them(rows):
    frame = pd.DataFrame({"id": [7, 7], "f": [1.5, 1.5]})
    found = list(rows(frame, id_features=["id"], target=pd.Series([0.5, 0.5], name="target")).check_duplicate_row_violations(("f",)))
    assert [row["duplicate_record_id"] for _, row in found] == ["id=7.0", "id=7.0"]
