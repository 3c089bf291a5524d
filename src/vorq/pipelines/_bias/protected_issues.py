"""How the tests of the protected statistics record their outcomes: a failing test builds one issue with
its name's threshold interval and records it on its aggregate and on the pipeline; a passing test
counts one test on its aggregate."""
from __future__ import annotations

from typing import Any, Callable, Dict, Optional, Tuple

from vorq.pipeline import Pipeline
from vorq.pipeline_output import Issue, IssueAggregate, IssueBuilder

__all__ = ["IssueRecorder"]


class IssueRecorder:
    """One issue builder for a whole run of the step, reset before every issue."""

    def __init__(self, pipeline: Pipeline, threshold_dict: Dict[str, Tuple[float, float]]):
        self.pipeline = pipeline
        self.threshold_dict = threshold_dict
        self.ib = IssueBuilder()

    def build(self, issue_name: str, feature: Optional[str] = None, segment: Any = None,
              measure: Optional[Tuple[Callable, Any]] = None, metric: Optional[Tuple[Callable, Any]] = None) -> Issue:
        ib = self.ib.reset().add_issue_name(issue_name).add_threshold(self.threshold_dict[issue_name])
        if feature is not None:
            ib.add_feature_name(feature)
        if segment is not None:
            ib.add_segment(segment)
        if measure is not None:
            ib.add_measure(*measure)
        if metric is not None:
            ib.add_metric(*metric)
        return ib.build()

    def found(self, aggregate: IssueAggregate, issue_name: str, **fields: Any) -> None:
        """A failing test: the issue counted on its aggregate, then kept by the pipeline (while it holds
        fewer issues than its limit)."""
        issue = self.build(issue_name, **fields)
        aggregate.add_issue_found(issue)
        self.pipeline.add_issue(issue)

    @staticmethod
    def tested(aggregate: IssueAggregate) -> None:
        aggregate.add_issue_tested()
