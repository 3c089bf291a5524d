import logging
import math
from ctypes import ArgumentError

import pandas as pd
import pytest
from helpers.ge_run_results import RunResults, expectation

from vorq.datasets.pandas import SimplePandasDataset
from vorq.pipelines import GEPipeline
from vorq.pipelines.ge_pipeline import GEStep

MESSAGE = "Scan requires either a validator, context and suite name, checkpoint results or json suite"


@pytest.fixture
def dataset():
    frame = pd.DataFrame({"age": [10.0, 20.0, 130.0, None], "city": ["a", "b", "a", "c"], "target": [0, 1, 0, 1]})
    return SimplePandasDataset(x_train=frame[["age", "city"]], y_train=frame["target"], feature_names=["age", "city"],
                               categorical_features=["city"], continuous_features=["age"], target_name="target")


@pytest.fixture
def log_messages(caplog):
    caplog.set_level(logging.INFO)
    return lambda: [record.getMessage() for record in caplog.records]


@pytest.mark.parametrize("sources", [
    {}, {"context": "context"}, {"context": "context", "suite_name": ""}, {"json_suite": []},
    {"validator": None, "results": None, "suite_name": "suite"},
])
def test_an_expectation_source_is_required(dataset, sources):
    with pytest.raises(ArgumentError, match="^" + MESSAGE + "$"):
        GEPipeline(dataset=dataset, **sources)


def test_pipeline_holds_one_step_with_its_sources(dataset):
    pipeline = GEPipeline(dataset=dataset, json_suite=[], validator="validator")
    (step,) = pipeline.steps
    assert isinstance(step, GEStep) and pipeline.TYPE == "data" and pipeline.issue_storage_limit == 10000
    assert (step.dataset, step.validator, step.json_suite, step.context) == (dataset, "validator", [], None)


def run_results(dataset, *records, **kwargs):
    pipeline = GEPipeline(dataset=dataset, results=RunResults(records), **kwargs)
    pipeline.run()
    return pipeline


def test_each_failing_element_is_an_issue(dataset, log_messages):
    pipeline = run_results(
        dataset,
        expectation("expect_column_values_to_be_between", {"column": "age", "min_value": 0, "max_value": 9},
                    element_count=100, unexpected_count=3),
        expectation("expect_column_values_to_be_between", {"column": "age", "min_value": 5, "max_value": 7},
                    element_count=50, unexpected_count=2),
        expectation("expect_column_values_to_be_between", {"column": "city"}, success=True, element_count=4,
                    unexpected_count=0),
        expectation("expect_table_row_count_to_equal", {"value": 4}, unexpected_count=2),
        validator="not used",
    )
    (segment,) = pipeline.segments
    assert (segment.name, segment.business_rule, segment.is_global, segment.number_of_samples) == ("all", "all", True, 0)
    first, city, table = pipeline.aggregate_issues
    # The first record of a name and column makes its aggregate; later ones add their failing elements only.
    assert (first.total_issues_tested, first.issues_found, first.threshold, first.segments) == (102, 5, (0, 9), {"all"})
    assert (city.total_issues_tested, city.issues_found, city.segments, city.features) == (4, 0, set(), {"city"})
    assert (table.total_issues_tested, table.issues_found, table.features) == (0, 2, {None})
    assert [(issue.name, issue.feature, issue.threshold) for issue in pipeline.issues[:5]] == [
        ("expect_column_values_to_be_between", "age", (0, 9))] * 3 + [
        ("expect_column_values_to_be_between", "age", (5, 7))] * 2
    assert pipeline.issues[-1].feature is None and len(pipeline.issues) == 7
    assert "Running Great Expectation scans" not in log_messages()


def test_a_failed_expectation_without_failing_elements_counts_as_one_found(dataset):
    pipeline = run_results(
        dataset,
        expectation("expect_column_unique_value_count_to_be_between", {"column": "city", "max_value": 1},
                    observed_value=3),
        expectation("expect_column_values_to_be_unique", {"column": "age"}, element_count=4),
        expectation("expect_column_to_exist", {"column": "age"}, success=True),
        json_suite=[{"expect_not_run": "x"}],
    )
    counted = [(a.name, a.total_issues_tested, a.issues_found) for a in pipeline.aggregate_issues]
    assert counted == [("expect_column_unique_value_count_to_be_between", 1, 1),
                       ("expect_column_values_to_be_unique", 4, 1), ("expect_column_to_exist", 0, 0)]
    assert [issue.name for issue in pipeline.issues] == ["expect_column_unique_value_count_to_be_between",
                                                         "expect_column_values_to_be_unique"]
    assert all(math.isnan(bound) for bound in pipeline.aggregate_issues[0].threshold[:1])


def test_failing_elements_beyond_the_limit_are_counted_but_not_stored(dataset):
    pipeline = run_results(dataset, expectation("expect_column_values_to_not_be_null", {"column": "age"},
                                                element_count=None, unexpected_count=10002),
                           validator="v")
    (aggregate,) = pipeline.aggregate_issues
    assert (aggregate.total_issues_tested, aggregate.issues_found) == (0, 10002)
    assert len(pipeline.issues) == 10000


def test_no_results_still_give_the_segment(dataset):
    pipeline = run_results(dataset)
    assert len(pipeline.segments) == 1 and pipeline.aggregate_issues == [] and pipeline.issues == []


@pytest.fixture
def great_expectations():
    return pytest.importorskip("great_expectations")


def found(pipeline):
    return [(a.name, a.features, a.total_issues_tested, a.issues_found) for a in pipeline.aggregate_issues]


def test_json_suite_runs_on_the_dataset_validator_and_leaves_no_checkpoint(great_expectations, dataset, log_messages):
    suite = [{"expect_column_values_to_not_be_null": "age"},
             {"expect_column_values_to_be_between": {"column": "age", "min_value": 0, "max_value": 120}}]
    pipeline = GEPipeline(dataset=dataset, json_suite=suite, validator="replaced")
    pipeline.run()
    assert found(pipeline) == [("expect_column_values_to_not_be_null", {"age"}, 4, 1),
                               ("expect_column_values_to_be_between", {"age"}, 4, 1)]
    assert pipeline.aggregate_issues[1].threshold == (0, 120)
    step = pipeline.steps[0]
    assert step.validator is not None and step.validator != "replaced"
    assert step.validator.data_context.list_checkpoints() == []
    assert "Running Great Expectation scans" in log_messages()


def test_validator_and_context_routes(great_expectations, dataset):
    from vorq import expectations

    validator = expectations.get_validator(dataset)
    validator.expect_column_values_to_be_in_set(column="city", value_set=["a", "b"])
    by_validator = GEPipeline(dataset=dataset, validator=validator, context="not used")
    by_validator.run()
    assert found(by_validator) == [("expect_column_values_to_be_in_set", {"city"}, 4, 1)]
    # The validator saved its suite into its context, where the context route finds it by name.
    by_context = GEPipeline(dataset=dataset, context=validator.data_context, suite_name="vorq-expectations")
    by_context.run()
    assert found(by_context) == found(by_validator)
    assert validator.data_context.list_checkpoints() == []
