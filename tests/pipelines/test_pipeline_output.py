import copy
import dataclasses
import math
import pickle
import random

import numpy as np
import pytest

from vorq.pipeline_output import (
    Issue,
    IssueAggregate,
    IssueBuilder,
    Segment,
    SegmentBuilder,
    SegmentList,
    find_segment_parent,
)

EMPTY_NAME = "The issue must have an non-empty name."
NO_THRESHOLD = "The issue must have a threshold."
REVERSED = "The lower threshold cannot be greater than the upper threshold."
NAN = float("nan")


def measure(a, b):
    return 0.0


# Issues and their checks


@pytest.mark.parametrize(
    "name, threshold, message",
    [
        (None, (0.0, 1.0), EMPTY_NAME),
        ("", None, EMPTY_NAME),  # the name is checked before the threshold
        ("issue", None, NO_THRESHOLD),
        ("issue", (), NO_THRESHOLD),
        ("issue", (0.9, 0.1), REVERSED),
        ("issue", (0.0, 0.0), None),
        ("issue", (0.5, 0.5), None),
        ("issue", (NAN, 0.2), None),
    ],
)
def test_issue_checks(name, threshold, message):
    make = lambda: Issue(name=name, feature="f", segment="all", threshold=threshold)  # noqa: E731
    if message is None:
        assert make().threshold is threshold
    else:
        with pytest.raises(ValueError) as info:
            make()
        assert str(info.value) == message


def test_issue_defaults_and_immutability():
    issue = Issue(name="issue", feature=None, segment=None, threshold=(0.0, 1.0))
    assert math.isnan(issue.measure_value) and math.isnan(issue.metric_value)
    assert (issue.measure, issue.metric, issue.value, issue.record) == (None, None, None, None)
    with pytest.raises(dataclasses.FrozenInstanceError):
        issue.name = "other"
    with pytest.raises(TypeError):
        hash(Issue(name="issue", feature="f", segment="all", threshold=(0.0, 1.0), value=[1]))


# Issue builder


@pytest.mark.parametrize(
    "chain, message",
    [
        (lambda b: b, EMPTY_NAME),
        (lambda b: b.add_issue_name(""), EMPTY_NAME),
        (lambda b: b.add_issue_name("i").add_threshold(None), NO_THRESHOLD),
        (lambda b: b.add_issue_name("i").add_threshold(()), NO_THRESHOLD),
        (lambda b: b.add_issue_name("i").add_threshold((0.8, 0.2)), REVERSED),
        (lambda b: b.add_issue_name("i").add_lower_threshold(2.0), REVERSED),
        (lambda b: b.add_issue_name("i").add_upper_threshold(0.5).add_lower_threshold(0.7), REVERSED),
    ],
)
def test_builder_refusals_keep_the_builder(chain, message):
    builder = chain(IssueBuilder())
    before = dict(vars(builder))
    with pytest.raises(ValueError) as info:
        builder.build()
    assert str(info.value) == message
    assert repr(vars(builder)) == repr(before)


def test_builder_with_only_a_name():
    issue = IssueBuilder().add_issue_name("issue").build()
    assert issue.threshold == (0.0, 1.0)
    assert (issue.feature, issue.segment, issue.measure, issue.metric, issue.value, issue.record) == (None,) * 6
    assert math.isnan(issue.measure_value) and math.isnan(issue.metric_value)


def test_builder_setters_chain_and_thresholds_replace_one_bound():
    builder = IssueBuilder()
    assert all(
        setter() is builder
        for setter in (
            lambda: builder.add_value(None),
            lambda: builder.add_record(object()),
            lambda: builder.add_feature_name("f"),
            lambda: builder.add_segment("s"),
        )
    )
    assert builder.reset().add_upper_threshold(0.3).threshold == (0.0, 0.3)
    assert builder.reset().add_lower_threshold(2.0).threshold == (2.0, 1.0)
    builder.add_threshold(None)
    with pytest.raises(TypeError):
        builder.add_upper_threshold(0.3)
    assert builder.threshold is None


def test_builds_without_reset_share_values():
    builder = IssueBuilder().add_issue_name("i").add_feature_name("age").add_metric("accuracy", 0.5)
    first = builder.build()
    second = builder.add_segment("s1").build()
    assert second.feature == "age" and second.metric == "accuracy" and first.segment is None
    builder.add_segment(None)
    # Field by field as a tuple, whose comparison takes a NaN measure value as equal to itself (a data
    # class compares its fields with == alone from Python 3.13).
    assert dataclasses.astuple(builder.build()) == dataclasses.astuple(builder.build())
    assert builder.build() is not builder.build()


def test_from_issue_copies_all_but_value_and_record():
    original = Issue(
        name="drift", feature="age", segment="s", measure=measure, measure_value=0.3,
        metric="psi", metric_value=0.2, threshold=(0.1, 0.4), value=[1], record="row 9",
    )
    builder = IssueBuilder.from_issue(original)
    assert isinstance(builder, IssueBuilder)
    assert builder.build() == dataclasses.replace(original, value=None, record=None)
    with pytest.raises(AttributeError):
        IssueBuilder.from_issue(object())


# Aggregates


def test_aggregate_counts_found_and_tested():
    aggregate = IssueAggregate(name="proxy_issue", metric="old", measure=measure)
    found = Issue(name="proxy_issue", feature=None, segment="s1", metric="accuracy", threshold=(0.0, 1.0))
    aggregate.add_issue_found(found)
    assert (aggregate.total_issues_tested, aggregate.issues_found) == (1, 1)
    assert aggregate.features == set() and aggregate.segments == {"s1"}
    assert aggregate.metric == "accuracy" and aggregate.measure is None

    aggregate.add_issue_found(found)
    aggregate.add_issue_found(dataclasses.replace(found, feature="age"))
    aggregate.add_issue_tested()
    assert (aggregate.total_issues_tested, aggregate.issues_found) == (4, 3)
    assert aggregate.features == {"age"} and aggregate.segments == {"s1"}

    before = copy.deepcopy(aggregate)
    aggregate.add_issue_found(dataclasses.replace(found, name="other", metric="x"))
    assert aggregate == before
    assert aggregate.threshold == (0.0, 1.0)


def test_aggregates_hash_by_name_and_own_their_sets():
    a, b = IssueAggregate(name="n"), IssueAggregate(name="n", issues_found=2)
    assert hash(a) == hash(b) and a != b
    a.features.add("f")
    assert b.features == set()
    assert len({a, b}) == 2 and {a: 1}[a] == 1


# Segments


@pytest.mark.parametrize(
    "kwargs, volume, share",
    [
        (dict(mask=[True, False, True]), 2, 2 / 3),
        (dict(mask=np.array([True, False, True, True])), 3, 0.75),
        # An integer mask counts by its sum, a boolean one by its true entries.
        (dict(mask=np.array([0, 2, 1, 0])), 3, 0.75),
        (dict(mask=np.array([[True, False], [True, True]])), 3, 1.5),
        (dict(mask=[]), 0, 0.0),
        (dict(mask=[True, False], is_global=True, number_of_samples=7), 7, 1.0),
        (dict(mask="`x` > 1", number_of_samples=5, total_number_of_samples=20), 5, 0.25),
        (dict(mask="`x` > 1", is_global=True, number_of_samples=5, total_number_of_samples=20), 5, 0.25),
        # Without a total the share is undefined: NaN, not a division error.
        (dict(mask=None, number_of_samples=3), 3, NAN),
        (dict(mask="all", number_of_samples=0), 0, NAN),
    ],
)
def test_segment_volume(kwargs, volume, share):
    s = Segment(name="s", business_rule="r", tags=set(), **kwargs)
    assert s.volume == volume and type(s.volume) is int
    assert (math.isnan(s.volume_percent_total) and math.isnan(share)) or s.volume_percent_total == pytest.approx(share)


def test_segment_mask_of_another_kind_raises_type_error():
    s = Segment(name="s", business_rule="r", mask=5, tags=set())
    with pytest.raises(TypeError):
        s.volume
    with pytest.raises(TypeError):
        s.volume_percent_total


def test_segment_is_frozen_but_its_tags_are_not():
    s = Segment(name="s", business_rule="r", mask=[True], tags={"a"})
    assert s.raw_business_rule == "" and s.parent_segment_business_rule is None
    with pytest.raises(dataclasses.FrozenInstanceError):
        s.name = "t"
    s.tags.add("b")
    assert s.tags == {"a", "b"}
    with pytest.raises(TypeError):
        {s: 1}


# Segment builder


def test_fresh_segment_builder_builds():
    s = SegmentBuilder().build()
    assert (s.name, s.business_rule, s.raw_business_rule, s.parent_segment_business_rule) == (None,) * 4
    assert s.mask == [] and s.tags == set() and not s.is_global
    assert (s.number_of_samples, s.total_number_of_samples, s.volume, s.volume_percent_total) == (0, 0, 0, 0.0)


def test_segment_builder_counts_and_masks():
    builder = SegmentBuilder()
    assert builder.add_mask([True, False, True]).number_of_samples == 2
    assert isinstance(builder.number_of_samples, np.integer)
    assert builder.add_number_of_samples(10).number_of_samples == 10
    assert builder.add_mask([True, False, True]).number_of_samples == 2
    builder.add_number_of_samples(4).add_mask(None)
    assert builder.number_of_samples == 4 and builder.mask is None
    with pytest.raises(TypeError):
        builder.add_mask(["a", object()])
    assert builder.mask is None and builder.number_of_samples == 4
    # The whole-data segment carries an empty mask: still an integer count.
    assert isinstance(builder.add_mask([]).number_of_samples, np.integer) and builder.number_of_samples == 0


@pytest.mark.parametrize("mask", [
    np.array([True, False, True, True]),
    np.array([[True, False], [True, True]]),
    np.array([True, False, True])[::2],  # a view over every other row
    np.zeros(0, dtype=bool),
    np.array([1, 0, 2]),  # not a boolean mask: its values are added up
    [True, False, True],
])
def test_segment_builder_counts_a_mask_as_adding_it_up_does(mask):
    count = SegmentBuilder().add_mask(mask).number_of_samples
    expected = np.sum(mask) if len(mask) else np.int64(0)
    assert count == expected and type(count) is type(expected)


def test_segment_builder_fields_and_shared_objects():
    first_tags, second_tags = {"a"}, {"b"}
    builder = (
        SegmentBuilder()
        .add_name("n")
        .add_business_rule("`x` > 1")
        .add_raw_business_rule("`x` > 1.0")
        .add_parent_business_rule("all")
        .add_global_tag(True)
        .add_total_number_of_samples(9)
        .add_tag(first_tags)
        .add_tag(second_tags)
    )
    one, two = builder.build(), builder.build()
    assert one == Segment(
        name="n", business_rule="`x` > 1", mask=[], tags={"b"}, is_global=True, number_of_samples=0,
        total_number_of_samples=9, raw_business_rule="`x` > 1.0", parent_segment_business_rule="all",
    )
    assert one.tags is second_tags and one.mask is two.mask
    one.tags.add("c")
    assert two.tags == {"b", "c"}
    assert builder.reset().build().tags is not second_tags


# Parent look-up


def candidates(raws):
    return [Segment(name="c%d" % i, business_rule="b%d" % i, mask=[], tags=set(), raw_business_rule=raw)
            for i, raw in enumerate(raws)]


@pytest.mark.parametrize("as_index", [False, True], ids=["list", "SegmentList"])
@pytest.mark.parametrize(
    "parent_rule, raws, expected",
    [
        (None, ["a"], None),
        ("a", [], None),
        ("a", ["b", "c"], None),
        ("a", ["b", "a", "a"], "c1"),
        ("", ["x", "", ""], "c1"),
        ("b1", ["b1"], "c0"),  # matched against raw rules, never business rules
        ("b0", ["a"], None),
    ],
)
def test_find_segment_parent(as_index, parent_rule, raws, expected):
    found = candidates(raws)
    segment_list = SegmentList(found) if as_index else found
    child = Segment(name="x", business_rule="y", mask=[], tags=set(), parent_segment_business_rule=parent_rule)
    result = find_segment_parent(child, segment_list)
    assert (result.name if result else None) == expected


def test_find_segment_parent_errors():
    child = Segment(name="x", business_rule="y", mask=[], tags=set(), parent_segment_business_rule="a")
    for segment_list in ([object()], SegmentList([object()])):
        with pytest.raises(AttributeError):
            find_segment_parent(child, segment_list)
    with pytest.raises(TypeError):
        find_segment_parent(child, 5)
    with pytest.raises(AttributeError):
        find_segment_parent(object(), [])
    # The segment itself is a candidate.
    me = Segment(name="me", business_rule="y", mask=[], tags=set(), raw_business_rule="a",
                 parent_segment_business_rule="a")
    assert find_segment_parent(me, SegmentList([me])) is me


def test_segment_list_matches_a_linear_walk_under_changes():
    rng = random.Random(5)
    pool = candidates([rng.choice("abcdef") for _ in range(40)])
    segments, mirror = SegmentList(), []

    def both(method, *args, **kwargs):
        getattr(segments, method)(*args, **kwargs)
        getattr(mirror, method)(*args, **kwargs)

    operations = [
        lambda: both("append", rng.choice(pool)),
        lambda: both("extend", [rng.choice(pool), rng.choice(pool)]),
        lambda: both("__iadd__", [rng.choice(pool)]),
        lambda: both("insert", rng.randrange(len(mirror) + 1), rng.choice(pool)),
        lambda: mirror and both("pop", rng.randrange(len(mirror))),
        lambda: mirror and both("remove", rng.choice(mirror)),
        lambda: mirror and both("__delitem__", slice(0, rng.randrange(len(mirror) + 1))),
        lambda: mirror and both("__setitem__", rng.randrange(len(mirror)), rng.choice(pool)),
        lambda: both("reverse"),
        lambda: both("sort", key=lambda s: s.raw_business_rule),
        lambda: rng.random() < 0.05 and both("clear"),
    ]

    for _ in range(600):
        rng.choice(operations)()
        raw = rng.choice("abcdefg")
        expected = next((s for s in mirror if s.raw_business_rule == raw), None)
        assert segments.first_by("raw_business_rule", raw) is expected
        assert segments == mirror


def test_segment_list_unhashable_values_and_copies():
    tagged = Segment(name="t", business_rule=["not", "text"], mask=[], tags=set())
    plain = Segment(name="p", business_rule="r", mask=[], tags=set())
    segments = SegmentList([tagged, plain])
    assert segments.first_by("business_rule", "r") is plain
    assert segments.first_by("business_rule", ["not", "text"]) is tagged

    for clone in (copy.copy(segments), copy.deepcopy(segments), pickle.loads(pickle.dumps(segments))):
        assert type(clone) is SegmentList and len(clone) == 2
        assert clone.first_by("name", "p").business_rule == "r"
