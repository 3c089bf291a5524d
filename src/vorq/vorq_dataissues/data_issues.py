"""The data-issue record and its fluent builder."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional, Union

__all__ = ["DataIssue", "DataIssueBuilder"]


@dataclass(frozen=True)
class DataIssue:
    """One difference between a base and a comparison dataset.

    Fields are kept exactly as given: a category value keeps its own type and a minimum or
    maximum stays the scalar its column produced, so users can compare it with their data.
    """

    name: str
    feature: Optional[str]
    value: Union[str, float, Any]
    segment: str


class DataIssueBuilder:
    """Collects the four fields of one `DataIssue`; every add returns the builder so calls chain."""

    issue_name: Any
    feature_name: Any
    segment: Any
    value: Any

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> "DataIssueBuilder":
        self.issue_name = None
        self.feature_name = None
        self.segment = None
        self.value = None
        return self

    def add_issue_name(self, issue_name: str) -> "DataIssueBuilder":
        self.issue_name = issue_name
        return self

    def add_feature_name(self, issue_name: str) -> "DataIssueBuilder":
        # The parameter keeps the name callers already pass by keyword.
        self.feature_name = issue_name
        return self

    def add_segment(self, asegment_name: str) -> "DataIssueBuilder":
        self.segment = asegment_name
        return self

    def add_value(self, value: Any) -> "DataIssueBuilder":
        self.value = value
        return self

    def build(self) -> DataIssue:
        # The builder keeps its fields: a reused builder must be reset before the next record.
        return DataIssue(name=self.issue_name, feature=self.feature_name, value=self.value, segment=self.segment)
