import time

import pandas as pd
import pytest

from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline
from vorq.pipeline_output import Issue, IssueAggregate, Segment, find_segment_parent
from vorq.store import Store


def issue(i=0):
    return Issue(name="issue", feature="f%d" % i, segment="all", threshold=(0.0, 1.0))


def segment(name, rule, tags=(), raw=None, parent=None):
    return Segment(
        name=name,
        business_rule=rule,
        mask=[True, False],
        tags=set(tags),
        raw_business_rule=rule if raw is None else raw,
        parent_segment_business_rule=parent,
    )


class CountingRule(str):
    """A rule text that counts how often it is compared for equality."""

    comparisons = 0

    def __eq__(self, other):
        CountingRule.comparisons += 1
        return str.__eq__(self, other)

    __hash__ = str.__hash__


@pytest.mark.parametrize("limit, stored", [(2, 2), (0, 0)])
def test_issue_cap(limit, stored):
    p = Pipeline(issue_storage_limit=limit)
    issues = [issue(i) for i in range(3)]
    for each in issues:
        assert p.add_issue(each) is None
    assert p.issues == issues[:stored]


def test_default_cap_drops_silently_while_aggregates_go_on_counting(findings_step):
    p = Pipeline(steps=[findings_step(DEFAULT_ISSUE_LIMIT + 5)])
    p.run()
    assert len(p.get_issues_output()) == DEFAULT_ISSUE_LIMIT
    assert p.get_issues_output()[-1].segment == "segment %d" % (DEFAULT_ISSUE_LIMIT - 1)
    [aggregate] = p.get_aggregate_issues()
    assert aggregate.issues_found == DEFAULT_ISSUE_LIMIT + 5
    assert len(p.get_segments()) == DEFAULT_ISSUE_LIMIT + 5


def test_other_lists_store_what_they_are_given():
    p = Pipeline()
    data_issue, aggregate = object(), IssueAggregate(name="issue")
    p.add_dataissue(data_issue)
    p.add_aggregate_issue(aggregate)
    p.add_aggregate_issue(aggregate)
    assert p.get_dataissues_output() == [data_issue]
    assert p.get_aggregate_issues() == [aggregate, aggregate]


def test_segment_with_a_stored_rule_merges_its_tags():
    p = Pipeline()
    a, b = segment("A", "`x` > 1", {"T1"}), segment("B", "`x` > 1", {"T2"})
    assert p.add_segment(a) == "A"
    assert p.add_segment(b) == "A"
    assert p.segments == [a] and a.tags == {"T1", "T2"} and b.tags == {"T2"}


@pytest.mark.parametrize(
    "first, second",
    [
        (("A", "`x` > 1"), ("B", "`X` > 1")),  # letter case differs
        (("A", "`x` > 1"), ("B", "`x`  > 1")),  # spacing differs
        (("A", "`x` > 1"), ("A", "`x` > 2")),  # one name, two rules
    ],
)
def test_different_rules_are_both_stored(first, second):
    p = Pipeline()
    names = [p.add_segment(segment(*first)), p.add_segment(segment(*second))]
    assert names == [first[0], second[0]] and len(p.segments) == 2


def test_index_follows_the_list_when_it_changes_under_it():
    p = Pipeline()
    p.add_segment(segment("A", "r1"))
    p.segments.append(segment("B", "r2"))  # appended past add_segment
    assert p.add_segment(segment("C", "r2")) == "B"
    del p.segments[0]
    assert p.add_segment(segment("D", "r1")) == "D"
    p.segments.clear()
    assert p.add_segment(segment("E", "r2")) == "E"


def test_many_segments_register_in_linear_time():
    # A walk of the stored segments per registration would compare rules n * n / 2 times.
    count = 50_000
    CountingRule.comparisons = 0
    p = Pipeline()
    started = time.perf_counter()
    for i in range(count):
        p.add_segment(segment("s%d" % i, CountingRule("`x` == %d" % i), parent=CountingRule("`x` == %d" % (i // 2))))
    for i in range(0, count, 10):  # a tenth come back with their rule already stored
        assert p.add_segment(segment("again%d" % i, CountingRule("`x` == %d" % i))) == "s%d" % i
    parents = [find_segment_parent(s, p.get_segments()) for s in p.get_segments()]
    elapsed = time.perf_counter() - started
    assert len(p.segments) == count
    assert [s.name for s in parents[:4]] == ["s0", "s0", "s1", "s1"]
    assert CountingRule.comparisons < 3 * count
    assert elapsed < 10


def test_add_tag_appends_to_the_shared_list():
    p = Pipeline()
    p.add_tag("scan")
    p.add_tag("scan")
    assert p.store.tags == ["scan", "scan"]

    parent = Store()
    parent.tags = ["inherited"]
    Pipeline(inherit_store=parent).add_tag("child")
    assert parent.tags == ["inherited", "child"]


@pytest.mark.parametrize(
    "accessor, key",
    [
        ("get_metrics_for_pipeline", "computed_metrics"),
        ("get_diff_metrics", "diff_metrics"),
        ("get_protected_metrics", "protected_metrics"),
    ],
)
def test_metric_accessors(accessor, key):
    p = Pipeline()
    first, second = getattr(p, accessor)(), getattr(p, accessor)()
    assert first == {} and second == {} and first is not second
    first["changed"] = 1
    assert p.store.get(key, None) is None

    parent = Store()
    setattr(parent, key, {"accuracy": 0.9})
    child = Pipeline(inherit_store=parent)
    assert getattr(child, accessor)() is getattr(parent, key)


class Model:
    NAME = "RandomForest"


class ParentModelOnly(Pipeline):
    """Names its parent's model, never its own."""

    def get_algorithm_class_name(self):
        return self._parent_algorithm_class_name()


def run_as_child(child, parent):
    parent.steps = [child]
    parent.run()


def test_algorithm_class_name(record_step):
    with_model = Pipeline()
    with_model.model = Model()
    assert with_model.get_algorithm_class_name() == "RandomForest"
    nameless = Pipeline()
    nameless.model = object()
    assert nameless.get_algorithm_class_name() == "Unknown"
    assert Pipeline().get_algorithm_class_name() is None

    child = Pipeline(steps=[record_step("c")])
    run_as_child(child, with_model)
    assert child.get_algorithm_class_name() == "RandomForest"


@pytest.mark.parametrize("kind", [Pipeline, ParentModelOnly])
def test_algorithm_class_name_walk_ends_on_a_cycle(kind, record_step):
    a = kind(steps=[record_step("a")])
    b = kind(steps=[record_step("b")], parent_pipeline=a)
    run_as_child(a, b)  # now a's parent is b and b's parent is a
    assert a.parent is b and b.parent is a
    assert a.get_algorithm_class_name() is None and b.get_algorithm_class_name() is None
    b.model = Model()
    assert a.get_algorithm_class_name() == ("RandomForest" if kind is Pipeline else None)


def test_get_issues_of_the_base_is_empty():
    p = Pipeline()
    p.add_issue(issue())
    frame = p.get_issues()
    assert isinstance(frame, pd.DataFrame) and frame.shape == (0, 0)


def test_results_as_data_frames(findings_step):
    p = Pipeline(steps=[findings_step(3)])
    p.run()
    segments = pd.DataFrame(p.get_segments())
    issues = pd.DataFrame(p.get_issues_output())
    aggregates = pd.DataFrame(p.get_aggregate_issues())
    assert list(segments.columns) == [
        "name", "business_rule", "mask", "tags", "is_global", "number_of_samples",
        "total_number_of_samples", "raw_business_rule", "parent_segment_business_rule",
    ]
    assert list(issues.columns) == [
        "name", "feature", "segment", "measure", "measure_value", "metric", "metric_value",
        "threshold", "value", "record",
    ]
    assert list(aggregates.columns) == [
        "name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found", "threshold",
    ]
    assert list(segments["name"]) == ["segment 0", "segment 1", "segment 2"]
    assert segments["mask"][0] == [True, False] and segments["tags"][0] == {"scan"}
    assert list(issues["segment"]) == list(segments["name"]) and issues["threshold"][0] == (0.0, 0.5)
    assert aggregates.loc[0, ["total_issues_tested", "issues_found"]].tolist() == [4, 3]
    assert aggregates["segments"][0] == {"segment 0", "segment 1", "segment 2"}
    assert pd.DataFrame(Pipeline().get_segments()).shape == (0, 0)
