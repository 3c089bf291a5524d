"""VORQ pipeline for running fingerprinting"""
from __future__ import annotations

import math
from typing import Any, Dict, Iterable, Mapping, Optional, Tuple

import pandas as pd

from vorq.fingerprint._compare_result import CompareResult
from vorq.fingerprint._comparison import compare_datasets
from vorq.fingerprint._records import Grouping
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import Issue, IssueAggregate
from vorq.pipelines._shared.whole_data_segment import add_segment_all

__all__ = ["FingerprintPipeline", "FingerprintStep"]


class FingerprintStep(Step):
    def execute(self, log, pipeline: "FingerprintPipeline", **kwargs: Any) -> None:
        pipeline.compare_result = compare_datasets(
            pipeline.df1, pipeline.df2, pipeline.margin, pipeline.margin_per_field, pipeline.grouping,
            metrics=pipeline.metrics, **kwargs,
        )
        self.add_segments(pipeline)
        self.add_issues(pipeline)

    def add_segments(self, pipeline: "FingerprintPipeline") -> None:
        """Create data for generating segment results"""
        add_segment_all(pipeline)

    def add_issues(self, pipeline: "FingerprintPipeline") -> None:
        """Create data for generating issue results"""
        aggregate_dict: Dict[Tuple[Any, Any], IssueAggregate] = {}
        compare_result = pipeline.compare_result
        assert isinstance(compare_result, CompareResult)
        for result in compare_result.results:
            feature_key = (result.feature, result.metric)
            margin = pipeline.margin_per_field.get(result.feature, pipeline.margin)
            threshold = (margin, margin)
            if result.description == "measure":
                issue_name = compare_result.type.value.lower()
            else:
                issue_name = result.description
            aggregate = aggregate_dict.get(feature_key)
            if aggregate is None:
                aggregate = IssueAggregate(name=issue_name, metric=result.metric, features={result.feature},
                                           issues_found=0, threshold=threshold)
                aggregate_dict[feature_key] = aggregate
                pipeline.add_aggregate_issue(aggregate)
            if result.passed:
                aggregate.add_issue_tested()
                continue
            issue = Issue(name=issue_name, metric=result.metric, feature=result.feature, segment="all",
                          threshold=threshold, metric_value=_as_float(result.metric_value))
            aggregate.add_issue_found(issue)
            pipeline.add_issue(issue)


def _as_float(value: Any) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        return math.nan


class FingerprintPipeline(Pipeline):
    """Compares two data frames by fingerprints and reports every failed check as an issue."""

    def __init__(self, df1: pd.DataFrame, df2: pd.DataFrame, margin: float, margin_per_field: Mapping[str, float],
                 grouping: Optional[Grouping], metrics: Optional[Iterable[str]] = None):
        self.df1 = df1
        self.df2 = df2
        self.margin = margin
        self.margin_per_field = margin_per_field
        self.grouping = grouping
        self.metrics = metrics
        self.compare_result: Optional[CompareResult] = None
        assert isinstance(df1, pd.DataFrame)
        assert isinstance(df2, pd.DataFrame)
        super().__init__(steps=[FingerprintStep()])
