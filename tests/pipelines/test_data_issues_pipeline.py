import math

import numpy as np
import pandas as pd
import pytest

from vorq.datasets.pandas import SimplePandasDataset
from vorq.pipeline import Pipeline, PipelineState
from vorq.pipelines.data_issues_pipeline import (
    IdentifyDataIssuesPipeline,
    IdentifySoloDatasetIssuesPipeline,
    TestDataDuplicationIssues,
    TestDataIssuesStep,
    TestDataOrderingIssues,
    TestMissingIDIssues,
)
from vorq.store import Store
from vorq.vorq_dataissues import DataIssue

COMPARISON_AGGREGATES = ["identical_feature_values", "missing_feature", "unrecognized_feature", "missing_category",
                         "unrecognized_category", "feature_value_below_minimum", "feature_value_above_maximum"]


def tabular(frame, target="target", categorical=(), continuous=(), ids=(), dates=(), target_categorical=True):
    """All rows in the training part, in frame order, so that row order is the frame's."""
    features = [name for name in frame.columns if name != target]
    return SimplePandasDataset(
        x_train=frame[features], y_train=frame[target], feature_names=features,
        categorical_features=list(categorical), continuous_features=list(continuous), id_features=list(ids),
        date_features=list(dates), target_name=target, target_categorical=target_categorical,
    )


class Runner(Pipeline):
    """A pipeline over the given steps, for running one step on its own."""

    TYPE = "test"

    def __init__(self, steps, **kwargs):
        super().__init__(name="runner", steps=steps, **kwargs)


def is_nan_pair(pair):
    return len(pair) == 2 and all(math.isnan(bound) for bound in pair)


def counts(pipeline):
    return [(a.name, a.total_issues_tested, a.issues_found) for a in pipeline.aggregate_issues]


@pytest.fixture
def pair():
    base = pd.DataFrame({
        "age": [20.0, 30.0, 40.0, 50.0],
        "city": ["Paris", "Oslo", "Rome", "Lima"],
        "plan": ["a", "b", "c", "a"],
        "target": [0, 1, 0, 1],
    })
    comparison = pd.DataFrame({
        "age": [10.0, 35.0, 45.0, 47.0],
        "city": ["Paris", "Paris", "Paris", "Bern"],
        "plan": ["a", "b", "a", "a"],
        "extra": [1, 2, 3, 4],
        "more": [1, 2, 3, 4],
        "target": [1, 1, 0, 1],
    })
    roles = dict(categorical=["city", "plan"], continuous=["age"])
    return (tabular(base, **roles),
            tabular(comparison, categorical=["city", "plan"], continuous=["age", "extra", "more"]))


def test_comparison_turns_each_data_issue_into_an_issue_and_counts_columns(pair):
    base, comparison = pair
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, comparison])
    pipeline.run()
    assert [segment.name for segment in pipeline.segments] == ["all"]
    assert pipeline.segments[0].number_of_samples == 0 and pipeline.segments[0].is_global
    found = [(issue.name, issue.feature, issue.value) for issue in pipeline.issues]
    assert found == [
        ("unrecognized_feature", None, "extra"), ("unrecognized_feature", None, "more"),
        ("feature_value_below_minimum", "age", 10.0), ("missing_category", "city", "Lima"), ("missing_category", "city", "Oslo"),
        ("missing_category", "city", "Rome"), ("unrecognized_category", "city", "Bern"),
        ("missing_category", "plan", "c"),
    ]
    below = pipeline.issues[2]
    assert below.threshold == (20.0, 50.0) and below.segment == "all"
    assert all(is_nan_pair(issue.threshold) for issue in pipeline.issues if issue is not below)
    assert [d.name for d in pipeline.get_dataissues_output()][:2] == ["Unrecognized feature"] * 2
    assert isinstance(pipeline.get_dataissues_output()[0], DataIssue)
    # Four columns in the base (target included), six in the comparison; category aggregates count columns.
    assert counts(pipeline) == [
        ("identical_feature_values", 4, 0), ("missing_feature", 4, 0), ("unrecognized_feature", 6, 2),
        ("missing_category", 4, 2), ("unrecognized_category", 6, 1), ("feature_value_below_minimum", 4, 1),
        ("feature_value_above_maximum", 4, 0),
    ]
    missing_category = pipeline.aggregate_issues[3]
    assert missing_category.features == {"city", "plan"} and missing_category.segments == {"all"}
    assert pipeline.aggregate_issues[2].features == set()
    assert all(is_nan_pair(aggregate.threshold) for aggregate in pipeline.aggregate_issues)


def test_comparison_without_differences_still_reports_seven_aggregates(pair):
    base, _ = pair
    other = tabular(pd.DataFrame({"age": [20.0, 30.0, 40.0, 50.0], "city": ["Paris", "Oslo", "Rome", "Lima"],
                                  "plan": ["c", "b", "c", "a"], "target": [1, 1, 0, 0]}),
                    categorical=["city", "plan"], continuous=["age"])
    switched_off = IdentifyDataIssuesPipeline(
        datasets=[base, other], search_for_missing_features=False, search_for_unknown_features=False,
        identical_feature_filter=[], missing_category_feature_filter=[], unknown_category_feature_filter=[],
        range_feature_filter=[],
    )
    switched_off.run()
    assert switched_off.issues == [] and switched_off.get_dataissues_output() == []
    assert counts(switched_off) == [(name, 4, 0) for name in COMPARISON_AGGREGATES]
    assert all(a.features == set() and a.segments == set() for a in switched_off.aggregate_issues)


def test_identical_datasets_give_one_identical_issue_per_column(pair):
    base, _ = pair
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, base])
    pipeline.run()
    assert [(issue.name, issue.feature, issue.value) for issue in pipeline.issues] == [
        ("identical_feature_values", name, "") for name in ["age", "city", "plan", "target"]
    ]
    assert counts(pipeline)[0] == ("identical_feature_values", 4, 4)


def test_comparison_stores_issues_up_to_the_limit_and_keeps_every_data_issue(pair):
    base, comparison = pair
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, comparison], issue_storage_limit=2)
    pipeline.run()
    assert len(pipeline.issues) == 2 and len(pipeline.get_dataissues_output()) == 8
    assert counts(pipeline)[2] == ("unrecognized_feature", 6, 2)
    assert counts(pipeline)[5] == ("feature_value_below_minimum", 4, 1)


class ContinuousIds(SimplePandasDataset):
    """A dataset that lists its id feature among the continuous features too."""

    @property
    def continuous_features(self):
        return tuple(super().continuous_features) + tuple(self.id_feature_names)


def test_range_issue_of_an_id_listed_as_continuous_takes_its_range_when_needed():
    frames = [pd.DataFrame({"cid": [5, 6, 7], "age": [1.0, 2.0, 3.0], "target": [0, 1, 0]}),
              pd.DataFrame({"cid": [1, 6, 9], "age": [1.0, 2.0, 3.0], "target": [1, 1, 0]})]
    base, comparison = [
        ContinuousIds(x_train=frame[["cid", "age"]], y_train=frame["target"], feature_names=["cid", "age"],
                      continuous_features=["age"], id_features=["cid"], target_name="target")
        for frame in frames
    ]
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, comparison])
    pipeline.run()
    ranges = {(issue.name, issue.feature): (issue.value, issue.threshold) for issue in pipeline.issues
              if issue.name.startswith("feature_value")}
    assert ranges == {("feature_value_below_minimum", "cid"): (1, (5, 7)),
                      ("feature_value_above_maximum", "cid"): (9, (5, 7))}
    assert pipeline.state == PipelineState.COMPLETE


@pytest.mark.parametrize("datasets, error", [
    (None, "An IdentifyDataIssuesPipeline object needs a pair of Dataset objects from which to read data."),
    ([], "An IdentifyDataIssuesPipeline object needs a pair of Dataset objects from which to read data."),
    (["a"], "not enough values to unpack"),
    (["a", "b", "c"], "too many values to unpack"),
])
def test_comparison_pipeline_needs_a_pair(datasets, error):
    with pytest.raises(ValueError, match=error):
        IdentifyDataIssuesPipeline(datasets=datasets)


def test_comparison_pipeline_settings_store_and_steps(pair):
    base, comparison = pair
    store = Store()
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, comparison], store=store, range_feature_filter=["age"])
    assert IdentifyDataIssuesPipeline.TYPE == pipeline.TYPE == IdentifySoloDatasetIssuesPipeline.TYPE == "data"
    assert pipeline.store is store and pipeline.steps == []
    assert (pipeline.exemplar_dataset, pipeline.comparison_dataset) == (base, comparison)
    pipeline.run()
    (step,) = pipeline.steps
    assert isinstance(step, TestDataIssuesStep) and step.range_feature_filter == ["age"]
    assert step.search_for_missing_features and step.identical_feature_filter is None
    pipeline.run()
    assert pipeline.steps == [step] and counts(pipeline)[5] == ("feature_value_below_minimum", 4, 1)
    assert store.segment_masks["all"].size == 0 and store.segment_business_rules == {"all": "all"}
    assert len(TestDataIssuesStep.get_dataset_issues(base, comparison, search_for_unknown_features=False)) == 6


def test_stored_segment_all_is_used_as_it_is(pair):
    base, comparison = pair
    store = Store()
    store.segment_masks = {"all": np.array([True, True, False])}
    store.segment_business_rules = {"all": "every row"}
    pipeline = IdentifyDataIssuesPipeline(datasets=[base, comparison], store=store)
    pipeline.run()
    (segment,) = pipeline.segments
    assert (segment.business_rule, segment.number_of_samples) == ("every row", 2)
    assert list(store.segment_masks) == ["all"]


@pytest.fixture
def people():
    frame = pd.DataFrame({
        "cid": [1.0, np.nan, 3.0, 4.0, np.nan, 6.0],
        "branch": ["x", "y", None, "x", "y", "z"],
        "start": [1, 5, 3, 3, np.nan, 9],
        "end": [2, 4, 3, 1, 2, 0],
        "city": ["a", "b", "a", "a", "b", "c"],
        "target": [0, 1, 0, 0, 1, 1],
    })
    return tabular(frame, categorical=["city"], continuous=["start", "end"], ids=["cid", "branch"])


def test_single_dataset_pipeline_with_the_dataset_alone(people):
    pipeline = IdentifySoloDatasetIssuesPipeline(people)
    pipeline.run()
    assert [type(step) for step in pipeline.steps] == [TestDataOrderingIssues, TestMissingIDIssues,
                                                        TestDataDuplicationIssues]
    assert pipeline.steps[1].filter_ids == ["cid", "branch"]
    assert pipeline.steps[2].duplicate_features_subset == {"start", "end", "city"}
    # Ordering: nothing given. Missing ids: two id columns over six rows. Duplicates: no two rows alike.
    assert counts(pipeline) == [("order_violation", 0, 0), ("missing_id", 12, 3), ("duplicate_record", 6, 0)]
    assert [segment.name for segment in pipeline.segments] == ["all"]
    records = [(issue.feature, issue.record) for issue in pipeline.issues]
    assert records == [("cid", "branch=y"), ("cid", "branch=y"), ("branch", "cid=3.0")]
    assert all(is_nan_pair(issue.threshold) and issue.value is None for issue in pipeline.issues)


def test_ordering_pairs_are_deduplicated_and_checked_on_known_features_only(people):
    step = TestDataOrderingIssues(people, orderings=[("start", "end"), ["start", "end", "ignored"]])
    assert step.orderings == {("start", "end")}
    pipeline = Runner([step, TestDataOrderingIssues(people, orderings=[("end", "target")])])
    pipeline.run()
    # Equal values and rows with a missing value are no violation.
    assert [(issue.feature, issue.value, issue.record) for issue in pipeline.issues] == [
        ("start", 5, "cid=nan|branch=y"), ("start", 3, "cid=4.0|branch=x"), ("start", 9, "cid=6.0|branch=z"),
    ]
    assert counts(pipeline) == [("order_violation", 6, 3), ("order_violation", 0, 0)]
    assert pipeline.aggregate_issues[0].features == {"start"}


def test_ordering_without_pairs_registers_only_the_aggregate(people):
    pipeline = Runner([TestDataOrderingIssues(people, orderings=None)])
    pipeline.run()
    assert counts(pipeline) == [("order_violation", 0, 0)] and pipeline.segments == []
    with pytest.raises(TypeError):
        TestDataOrderingIssues(people)


def test_missing_ids_with_a_filter_leave_the_primary_ids_unchecked(people):
    step = TestMissingIDIssues(people, filter_ids=["branch", "cid", "unknown"], primary_ids=["cid"])
    assert step.filter_ids == ["branch"]
    pipeline = Runner([step])
    pipeline.run()
    assert [(issue.feature, issue.record) for issue in pipeline.issues] == [("branch", "cid=3.0")]
    assert counts(pipeline) == [("missing_id", 6, 1)]
    assert TestMissingIDIssues(people, primary_ids=["cid"]).filter_ids == ["cid", "branch"]


def test_duplicates_without_ids_are_numbered_among_the_duplicates():
    frame = pd.DataFrame({"a": [1, 2, 1, 3, 1], "b": ["x", "y", "x", "y", "x"], "target": [0, 0, 1, 1, 0]})
    dataset = tabular(frame, categorical=["b"], continuous=["a"])
    pipeline = Runner([TestDataDuplicationIssues(dataset)])
    pipeline.run()
    assert [(issue.value, issue.record) for issue in pipeline.issues] == [((1, "x"), 0), ((1, "x"), 1),
                                                                          ((1, "x"), 2)]
    assert counts(pipeline) == [("duplicate_record", 5, 3)]
    assert pipeline.aggregate_issues[0].features == set() and pipeline.aggregate_issues[0].segments == {"all"}
    empty = Runner([TestDataDuplicationIssues(dataset, duplicate_features_subset=[])])
    empty.run()
    assert counts(empty) == [("duplicate_record", 0, 0)] and empty.segments == []


class OneByOne(SimplePandasDataset):
    """The same dataset whose row checks hand out plain iterators, as a dataset of another kind would."""

    def check_column_ordering_violations(self, gt_feature, lt_feature, ids=None):
        return iter(list(super().check_column_ordering_violations(gt_feature, lt_feature, ids)))

    def check_missing_ids(self, id_feature, primary_ids=None):
        return iter(list(super().check_missing_ids(id_feature, primary_ids)))

    def check_duplicate_row_violations(self, duplicate_features_subset=None, ids=None):
        return iter(list(super().check_duplicate_row_violations(duplicate_features_subset, ids)))


def many_violations(kind, rows=60, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "rid": np.where(rng.random(rows) < 0.4, np.nan, np.arange(rows, dtype=float)),
        "ref": np.arange(rows),
        "lo": rng.integers(0, 5, rows),
        "hi": rng.integers(0, 5, rows),
        "target": rng.integers(0, 2, rows),
    })
    return kind(x_train=frame.drop(columns="target"), y_train=frame["target"], feature_names=["rid", "ref", "lo", "hi"],
                continuous_features=["lo", "hi"], id_features=["rid", "ref"], target_name="target")


@pytest.mark.parametrize("limit", [0, 1, 7, 10000])
def test_counted_rows_give_the_issues_and_aggregates_of_rows_taken_one_by_one(limit):
    results = []
    for kind in (SimplePandasDataset, OneByOne):
        pipeline = IdentifySoloDatasetIssuesPipeline(many_violations(kind), orderings=[("lo", "hi")],
                                                     duplicate_features_subset=["lo"], issue_storage_limit=limit)
        pipeline.run()
        results.append((pipeline.issues, pipeline.aggregate_issues))
    (issues, aggregates), (expected_issues, expected_aggregates) = results
    assert len(expected_issues) == min(limit, len(expected_issues))
    assert [(i.name, i.feature, i.value, i.record) for i in issues] == [
        (i.name, i.feature, i.value, i.record) for i in expected_issues
    ]
    assert aggregates == expected_aggregates
    assert aggregates[0].issues_found > 10 and aggregates[2].issues_found == 60
