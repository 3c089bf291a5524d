import dataclasses
from collections import namedtuple

import numpy as np
import pytest

import vorq.vorq_dataissues as package
from vorq.vorq_dataissues import DataIssue, DataIssueBuilder


def test_package_public_face():
    assert package.__all__ == ["DataIssue", "DataIssueBuilder", "get_data_issues", "get_abstractdataset_issues"]
    assert package.__version__ == "0.0.1"


def test_record_fields_in_order_by_position_or_keyword():
    by_position = DataIssue("Missing Value", "colour", "red", "all")
    by_keyword = DataIssue(segment="all", value="red", feature="colour", name="Missing Value")
    assert by_position == by_keyword
    assert [field.name for field in dataclasses.fields(DataIssue)] == ["name", "feature", "value", "segment"]
    assert repr(by_position) == "DataIssue(name='Missing Value', feature='colour', value='red', segment='all')"
    with pytest.raises(TypeError):
        DataIssue("Missing Value", "colour", "red")


def test_equality_and_hashing_follow_all_four_fields():
    first = DataIssue("Identical values", "a", "", "all")
    second = DataIssue("Identical values", "a", "", "all")
    assert first == second and hash(first) == hash(second)
    assert len({first, second}) == 1
    assert first != DataIssue("Identical values", "a", "", "segment 1")
    lookalike = namedtuple("DataIssue", "name feature value segment")("Identical values", "a", "", "all")
    assert first != lookalike and first != ("Identical values", "a", "", "all")


def test_unhashable_value_makes_hashing_fail():
    with pytest.raises(TypeError):
        hash(DataIssue("Missing Value", "a", ["not", "hashable"], "all"))


def test_record_never_changes():
    issue = DataIssue("Missing feature", None, "a", "all")
    with pytest.raises(dataclasses.FrozenInstanceError):
        issue.name = "other"
    with pytest.raises(dataclasses.FrozenInstanceError):
        del issue.value
    assert issue.name == "Missing feature" and issue.value == "a"


def test_new_builder_builds_an_all_none_record():
    builder = DataIssueBuilder()
    assert (builder.issue_name, builder.feature_name, builder.segment, builder.value) == (None, None, None, None)
    assert builder.build() == DataIssue(None, None, None, None)


def test_builder_chains_and_maps_attributes_to_fields():
    builder = DataIssueBuilder()
    same = (
        builder.add_issue_name("Max value above base")
        .add_feature_name(issue_name="size")
        .add_value(5)
        .add_segment(asegment_name="all")
    )
    assert same is builder
    assert builder.feature_name == "size"
    assert builder.build() == DataIssue("Max value above base", "size", 5, "all")


def test_build_keeps_state_until_reset():
    builder = DataIssueBuilder().add_issue_name("Missing Value").add_feature_name("a").add_value("x").add_segment("all")
    first, second = builder.build(), builder.build()
    assert first == second and first is not second
    assert builder.reset() is builder
    assert builder.add_issue_name("Unrecognized Value").build() == DataIssue("Unrecognized Value", None, None, None)


def test_last_add_wins():
    builder = DataIssueBuilder().add_value("first").add_value("second")
    assert builder.build().value == "second"


@pytest.mark.parametrize("value", [np.int64(3), 2.5, "text", None, np.nan])
def test_values_are_kept_unconverted(value):
    issue = DataIssueBuilder().add_value(value).build()
    assert issue.value is value
