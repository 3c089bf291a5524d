"""The vocabulary of fingerprints: relation kinds, feature kinds, the metric list and the records of a
fingerprint, of one comparison check and of one candidate grouping."""
from __future__ import annotations

from dataclasses import dataclass
from enum import Enum, auto
from typing import Any, Callable, Dict, List, Optional, Set, Union

import pandas as pd

__all__ = [
    "ValidationType",
    "FeatureType",
    "ALL",
    "NOT_CATEGORICAL",
    "Metric",
    "size",
    "FINGERPRINT_METRICS",
    "FingerPrint",
    "Result",
    "Match",
    "Grouping",
]


class ValidationType(Enum):
    """Describes the relationship between two tables"""

    REPLICA = "replica"
    SAMPLE = "sample"
    PART = "part"
    PIVOT = "pivot"


class FeatureType(Enum):
    CONTINUOUS = auto()
    CATEGORICAL = auto()
    DATE = auto()
    ID = auto()


ALL = {FeatureType.CONTINUOUS, FeatureType.CATEGORICAL, FeatureType.DATE, FeatureType.ID}
NOT_CATEGORICAL = ALL - {FeatureType.CATEGORICAL}


@dataclass
class Metric:
    name: str
    types: Set[FeatureType]
    # One series, or one column of a grouped frame, in; one value, or a series of values by group key, out.
    method: Callable[[Any], Any]


def size(s: Any) -> int:
    """Get the number of entries in a series or grouped series"""
    if isinstance(s, pd.Series):
        return s.size
    return s.size()


FINGERPRINT_METRICS = (
    Metric("count", ALL, size),
    Metric("min", NOT_CATEGORICAL, lambda s: s.min()),
    Metric("max", NOT_CATEGORICAL, lambda s: s.max()),
    Metric("mean", NOT_CATEGORICAL, lambda s: s.mean()),
    Metric("median", NOT_CATEGORICAL, lambda s: s.median()),
    Metric("missing", ALL, lambda s: size(s) - s.count()),
    Metric("sum", {FeatureType.CONTINUOUS}, lambda s: s.sum()),
    Metric("unique", ALL, lambda s: s.nunique()),
    Metric("std", {FeatureType.CONTINUOUS, FeatureType.DATE}, lambda s: s.std()),
)


@dataclass
class FingerPrint:
    """Fingerprint for a given feature"""

    feature: str
    type: FeatureType
    metrics: Dict[str, Any]
    group: Optional[str] = None


@dataclass
class Result:
    """Result of comparing two fingerprints"""

    description: str
    passed: bool
    feature: str
    group: Optional[str] = None
    metric: Optional[str] = None
    metric_value: Optional[Any] = None
    metric_value_other: Optional[Any] = None

    def to_dict(self) -> Dict[str, Any]:
        """Convert to dictionary for consumption into dataframe results"""
        return {
            "Description": self.description,
            "Passed": self.passed,
            "Feature": self.feature,
            "Group": self.group,
            "Metric": self.metric,
            "Value 1": self.metric_value,
            "Value 2": self.metric_value_other,
        }


@dataclass
class Match:
    """How well does a dataset match to another?"""

    grouping: str
    similarity: float

    def to_dict(self) -> Dict[str, Any]:
        return {"grouping": self.grouping, "similarity": self.similarity}


# A group-by key as the frames' group-by takes it: a column name, a list of column names or an operation.
Grouping = Union[str, List[str], Callable[[Any], Any]]

