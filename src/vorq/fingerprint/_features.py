"""Fingerprints of single columns, their comparison within a margin, and the guess of a table's groupings."""
from __future__ import annotations

import math
import warnings
from itertools import combinations
from typing import Any, Dict, Iterable, List, Optional

import numpy as np
import pandas as pd
from dateutil.parser import ParserError

from vorq.fingerprint._records import FINGERPRINT_METRICS, FeatureType, FingerPrint, Match, Result
from vorq._object_codes import holds_objects

__all__ = [
    "identify_featuretype",
    "generate_feature_metrics",
    "fingerprint_feature",
    "is_similar",
    "similarity",
    "compare_fingerprints",
    "compare_feature",
    "guess_table_relations",
    "is_text",
    "plain_metric_value",
    "to_datetimes",
]

# The kind test reads no more than this many entries of a text column.
_DATE_PROBE_ENTRIES = 50


def is_text(column: pd.Series) -> bool:
    """Whether a column holds its values as generic objects or as text."""
    return holds_objects(column.dtype)


def to_datetimes(values: pd.Series) -> pd.Series:
    """The values read as points in time, with the library's defaults; a value that is no date raises.

    Reading texts of unknown format makes the library warn about parsing them one by one; that is the
    intended reading here, and warnings are not the package's channel.
    """
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return pd.to_datetime(values)


def identify_featuretype(feature: pd.Series) -> FeatureType:
    """Determine the feature type of a series"""
    if pd.api.types.is_datetime64_any_dtype(feature.dtype):
        # Points in time are summarised as dates; taken as numbers, their sum would fail.
        return FeatureType.DATE
    if isinstance(feature.dtype, pd.CategoricalDtype):
        # Categories are compared by their counts: their order, when they have one, is no number to
        # average, and an unordered set of categories has no minimum at all.
        return FeatureType.CATEGORICAL
    if not is_text(feature):
        return FeatureType.CONTINUOUS
    try:
        to_datetimes(feature.iloc[:_DATE_PROBE_ENTRIES])
    except (ParserError, ValueError):
        return FeatureType.CATEGORICAL
    return FeatureType.DATE


def plain_metric_value(value: Any) -> Any:
    """A point in time as its signed number of nanoseconds since 1970-01-01 00:00:00; any other value as it is."""
    if isinstance(value, pd.Timestamp):
        # `value` counts nanoseconds whatever unit the time is held in (pandas 3 reads dates in microseconds).
        return np.int64(value.value)
    return value


def generate_feature_metrics(feature_type: FeatureType, feature: Any,
                             only_metrics: Optional[Iterable[str]] = None) -> Dict[str, Any]:
    """Generate relevant metrics for this feature"""
    if feature_type is FeatureType.DATE and isinstance(feature, pd.Series) and is_text(feature):
        # Dates held as text, whether as objects or as the library's text type, are compared as dates.
        feature = to_datetimes(feature)
    wanted = set(only_metrics) if only_metrics else None
    metrics: Dict[str, Any] = {}
    with warnings.catch_warnings():
        # The median of a column without values is NaN; the library's warning about it adds nothing.
        warnings.simplefilter("ignore", RuntimeWarning)
        for metric in FINGERPRINT_METRICS:
            if wanted is not None and metric.name not in wanted:
                continue
            if feature_type not in metric.types:
                continue
            metrics[metric.name] = plain_metric_value(metric.method(feature))
    return metrics


def fingerprint_feature(feature: Any, feature_name: str, feature_type: FeatureType,
                        only_metrics: Optional[Iterable[str]] = None) -> FingerPrint:
    """Create a fingerprint of a feature"""
    return FingerPrint(
        feature=feature_name,
        type=feature_type,
        metrics=generate_feature_metrics(feature_type, feature, only_metrics),
        group=None,
    )


def _is_missing(value: Any) -> bool:
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        # A collection has no single answer: it is a value, not a missing one.
        return False


def _equal_infinities(x: Any, y: Any) -> bool:
    return isinstance(x, (float, np.floating)) and bool(np.isinf(x)) and bool(x == y)


def is_similar(x: Any, y: Any, margin: float) -> bool:
    """Are <x> and <y> similar within <margin>?

    The band is built around `x`: it reaches `margin` times the size of `x` below and above it, so
    `margin` 0.9 accepts `y` within 10 % of `x` and 1.0 asks for equality. Its width comes from the size
    of `x`, so that a negative reference (a minimum, a mean or a sum below zero) has a band like a
    positive one. Two missing values are similar; a missing value and a present one are not.
    """
    if _is_missing(x) or _is_missing(y):
        return _is_missing(x) and _is_missing(y)
    if _equal_infinities(x, y):
        # The band around an infinity is NaN wide and holds nothing, not even the same infinity.
        return True
    size = abs(x)
    delta = size - margin * size
    return bool(x - delta <= y <= x + delta)


def similarity(x: float, y: float) -> float:
    """1 - |x - y| / x, in floating point (NaN when both are 0)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return float(1 - np.float64(abs(x - y)) / np.float64(x))


def compare_fingerprints(f1: FingerPrint, f2: FingerPrint, margin: float) -> List[Result]:
    """Do these two fingerprints compare?"""
    if f1.type != f2.type:
        return [Result(description="Column types are different", passed=False, feature=f1.feature,
                       metric_value=f1.type, metric_value_other=f2.type)]
    results = []
    for name, value in f1.metrics.items():
        other = f2.metrics[name]
        results.append(Result("measure", is_similar(value, other, margin), f1.feature, f1.group, name, value, other))
    return results


def compare_feature(d1: pd.DataFrame, d2: pd.DataFrame, feature: str, margin: float,
                    metrics: Optional[Iterable[str]] = None) -> List[Result]:
    """Does a feature compare within a margin?"""
    if feature not in d2.columns:
        return [Result(description="missing feature", passed=False, feature=feature)]
    type_1 = identify_featuretype(d1[feature])
    type_2 = identify_featuretype(d2[feature])
    first = fingerprint_feature(d1[feature], feature, type_1, metrics)
    second = fingerprint_feature(d2[feature], feature, type_2, metrics)
    return compare_fingerprints(first, second, margin)


def guess_table_relations(original: pd.DataFrame, other: pd.DataFrame, margin: float = 0.99,
                          features: Optional[Iterable[str]] = None, max_depth: int = 4) -> List[Match]:
    """Determine if <other> is a transformation of <original> and how.

    The test is directional: it looks whether `other` holds aggregates of `original`, grouped by up to
    `max_depth` of its columns (only those in `features` when given).
    """
    distinct = {name: original[name].nunique(dropna=False) for name in original.columns}
    candidates = list(dict.fromkeys(original.columns))
    if features:
        wanted = set(features)
        candidates = [name for name in candidates if name in wanted]
    # Sorted, so that the matches of one size come in the same order in every run.
    candidates = sorted(candidates)
    rows = len(other.index)
    matches = []
    for count in range(1, max_depth + 1):
        for combination in combinations(candidates, count):
            # Whole numbers: the product of many distinct counts stays exact.
            groups = math.prod(int(distinct[name]) for name in combination)
            if is_similar(groups, rows, margin):
                matches.append(Match(", ".join(sorted(combination)), similarity(groups, rows)))
    return matches
