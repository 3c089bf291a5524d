"""The outcome of comparing two data frames by fingerprints."""
from __future__ import annotations

import html
from dataclasses import dataclass, field
from typing import List

import pandas as pd

from vorq.fingerprint._records import Match, Result, ValidationType

__all__ = ["CompareResult"]

# Rows of each table that the notebook summary shows.
_SHOWN_ROWS = 10
_LINE = "\n        "


@dataclass
class CompareResult:
    """Result of comparing two datasets together"""

    type: ValidationType
    results: List[Result] = field(repr=False)
    matching: List[Match] = field(default_factory=list)
    results_df: pd.DataFrame = field(init=False, repr=False)
    matching_df: pd.DataFrame = field(init=False, repr=False)
    passed: int = field(init=False)
    failed: int = field(init=False)
    total: int = field(init=False)

    def __post_init__(self) -> None:
        """Count results"""
        self.results_df = pd.DataFrame.from_records([result.to_dict() for result in self.results])
        self.matching_df = pd.DataFrame.from_records([match.to_dict() for match in self.matching])
        # A table without rows has no columns either.
        counts = self.results_df["Passed"].value_counts() if "Passed" in self.results_df.columns else pd.Series(dtype=int)
        self.passed = int(counts.get(True, 0))
        self.failed = int(counts.get(False, 0))
        self.total = self.passed + self.failed

    def _repr_html_(self) -> str:
        """Pretty print for notebooks

        Column names, group keys and values come from the compared data, so every text is escaped.
        """
        header = "<h4>Data is a <b>" + html.escape(str(self.type.value)) + "</b> of the first dataset</h4>"
        status = (
            "<p>" + html.escape(str(self.passed)) + " checks passed, " + html.escape(str(self.failed)) + " failed.</p>"
        )
        tables = [
            frame.to_html(max_rows=_SHOWN_ROWS, show_dimensions=True, escape=True)
            for frame in (self.results_df, self.matching_df)
        ]
        return "<div>" + _LINE + _LINE.join([header, status] + tables + ["</div>"]) + _LINE
