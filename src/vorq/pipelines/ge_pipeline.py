"""Experimental Great Expectations pipeline."""
from __future__ import annotations

from ctypes import ArgumentError
from logging import Logger
from typing import TYPE_CHECKING, Any, Dict, Optional, Tuple

from vorq.datasets.pandas.base_pandas_dataset import BasePandasDatasetMixin
from vorq.expectations import (
    EXPECTATION_SUITE_NAME,
    ExpectationResult,
    _get_batch_request,
    add_json_suite_to_validator,
    get_expectation_results,
    new_validator,
    quietly,
)
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import Issue, IssueAggregate
from vorq.pipelines._shared.whole_data_segment import add_segment_all

if TYPE_CHECKING:
    from great_expectations.checkpoint.types.checkpoint_result import CheckpointResult
    from great_expectations.data_context.data_context.abstract_data_context import AbstractDataContext as Context
    from great_expectations.validator.validator import Validator

__all__ = ["GEPipeline", "GEStep"]


class GEStep(Step):
    """Great Expectations Pipeline Step"""

    def __init__(self, *, dataset: BasePandasDatasetMixin, validator: Optional["Validator"],
                 context: Optional["Context"], suite_name: Optional[str],
                 results: Optional["CheckpointResult"], json_suite: Optional[list]) -> None:
        self.dataset = dataset
        if not (validator or (context and suite_name) or results or json_suite):
            raise ArgumentError(
                "Scan requires either a validator, context and suite name, checkpoint results or json suite"
            )
        self.validator = validator
        self.context = context
        self.suite_name = suite_name
        self.results = results
        self.json_suite = json_suite
        super().__init__()

    def execute(self, log: Logger, pipeline: Pipeline) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        """Execute the expectations and log results"""
        if self.results is None:
            results = self._run_checkpoint(log, pipeline.name + " checkpoint")
        else:
            results = get_expectation_results(self.results)

        add_segment_all(pipeline, self.dataset.number_of_samples)
        aggregate_dict: Dict[Tuple[str, Optional[str]], IssueAggregate] = {}
        for result in results:
            count, failed = _counts(result)
            key = (result.name, result.column)
            aggregate = aggregate_dict.get(key)
            if aggregate is None:
                aggregate = IssueAggregate(name=result.name, features={result.column},
                                           total_issues_tested=(count or 0) - (failed or 0),
                                           threshold=result.threshold)
                aggregate_dict[key] = aggregate
                pipeline.add_aggregate_issue(aggregate)
            if failed is None or failed <= 0:
                continue
            # The issues of one result are all alike: one record stands for each failing element.
            issue = Issue(name=result.name, feature=result.column, segment="all", threshold=result.threshold)
            aggregate.add_issues_found(issue, failed)
            for _ in range(min(failed, max(pipeline.issue_storage_limit - len(pipeline.issues), 0))):
                pipeline.add_issue(issue)

    def _run_checkpoint(self, log: Logger, checkpoint_name: str) -> list:
        """Run the suite (from JSON, the validator or the context) as a checkpoint, then remove it.

        A JSON suite is validated on a validator of its own, so that its results hold its expectations
        alone, whatever was added to the dataset's validator or run before."""
        if self.json_suite is not None:
            self.validator = new_validator(self.dataset)
        if self.validator is not None:
            context = self.validator.data_context
        elif self.context:
            context = self.context
        else:
            raise ValueError("No validator or data context to run the expectations with.")
        with quietly():
            if self.json_suite is not None:
                add_json_suite_to_validator(self.validator, self.json_suite)
            checkpoint = self._add_checkpoint(context, checkpoint_name)
            log.info("Running Great Expectation scans")
            # The bars are switched off for the run alone: registering a datasource may save the settings
            # of a caller's context, which must not keep the change.
            with quietly(self.validator, context):
                run = checkpoint.run(result_format="COMPLETE")
            results = get_expectation_results(run)
            context.checkpoint_store.delete_checkpoint(checkpoint_name)
        return results

    def _add_checkpoint(self, context: "Context", checkpoint_name: str) -> Any:
        """The checkpoint of the validator's suite (saved into its context first, failed expectations
        kept), or of the named suite of the context over the dataset's current data."""
        runtime_configuration = {"result_format": "COMPLETE"}
        if self.validator is not None:
            self.validator.save_expectation_suite(discard_failed_expectations=False)
            return context.add_or_update_checkpoint(
                name=checkpoint_name,
                validator=self.validator,
                expectation_suite_name=EXPECTATION_SUITE_NAME,
                runtime_configuration=dict(runtime_configuration),
            )
        return context.add_or_update_checkpoint(
            name=checkpoint_name,
            batch_request=_get_batch_request(self.dataset, context),
            expectation_suite_name=self.suite_name,
            runtime_configuration=dict(runtime_configuration),
        )


def _counts(result: ExpectationResult) -> Tuple[Optional[int], Optional[int]]:
    """The evaluated and failed element counts of a result. An expectation that failed without counting
    failing elements (one over the whole column or the table) counts as one test that failed, so that it
    never passes unnoticed."""
    if result.success is False and result.failed is None:
        return (1 if result.count is None else result.count), 1
    return result.count, result.failed


class GEPipeline(Pipeline):
    """Pipeline for running GE expectations against the dataset"""

    TYPE = "data"

    def __init__(self, *, dataset: BasePandasDatasetMixin, validator: Optional["Validator"] = None,
                 context: Optional["Context"] = None, suite_name: Optional[str] = None,
                 results: Optional["CheckpointResult"] = None,
                 json_suite: Optional[list] = None):
        step = GEStep(dataset=dataset, validator=validator, context=context, suite_name=suite_name,
                      results=results, json_suite=json_suite)
        super().__init__(steps=[step])
