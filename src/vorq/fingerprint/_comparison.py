"""Comparison of two data frames by fingerprints, column by column or group by group, with a guess of how
the second frame relates to the first."""
from __future__ import annotations

from typing import Any, Dict, Iterable, List, Mapping, Optional, Tuple

import pandas as pd
from pandas.api.types import is_numeric_dtype

from vorq.fingerprint._compare_result import CompareResult
from vorq.fingerprint._features import (
    compare_feature,
    compare_fingerprints,
    generate_feature_metrics,
    identify_featuretype,
    is_similar,
    is_text,
    plain_metric_value,
    to_datetimes,
)
from vorq.fingerprint._records import FeatureType, FingerPrint, Grouping, Result, ValidationType

__all__ = [
    "compare_datasets",
    "compare_features",
    "compare_grouped_feature",
    "create_fingerprints_per_group",
    "compare_avg_sum",
]


def compare_datasets(dataset_1: pd.DataFrame, dataset_2: pd.DataFrame, margin: float = 0.9,
                     margin_per_field: Optional[Mapping[str, float]] = None, grouping: Optional[Grouping] = None,
                     metrics: Optional[Iterable[str]] = None) -> CompareResult:
    """Compare two datasets returning a guess at the relationship and whether they compare
    within the margin of error"""
    rows_1, columns_1 = dataset_1.shape
    rows_2, columns_2 = dataset_2.shape
    has_similar_rows = is_similar(rows_1, rows_2, margin)
    has_similar_cols = is_similar(columns_1, columns_2, margin)
    if not margin_per_field:
        margin_per_field = {}
    chosen = list(metrics) if metrics else None
    if has_similar_rows and has_similar_cols:
        relation = ValidationType.REPLICA
    elif has_similar_rows:
        relation = ValidationType.PART
        chosen = chosen or ["mean", "sum"]
    else:
        sums, means = compare_avg_sum(dataset_1, dataset_2, margin)
        if means > sums:
            relation = ValidationType.SAMPLE
            chosen = chosen or ["mean"]
        else:
            relation = ValidationType.PIVOT
    results = compare_features(dataset_1, dataset_2, margin, margin_per_field, grouping=grouping, metrics=chosen)
    return CompareResult(type=relation, results=results)


def compare_avg_sum(dataset_1: pd.DataFrame, dataset_2: pd.DataFrame, margin: float) -> Tuple[int, int]:
    """Compare avg and sum for both datasets"""
    sums = means = 0
    for name in _shared_columns(dataset_1, dataset_2):
        first, second = dataset_1[name], dataset_2[name]
        if not (is_numeric_dtype(first.dtype) and is_numeric_dtype(second.dtype)):
            continue
        if is_similar(first.sum(), second.sum(), margin):
            sums += 1
        if is_similar(first.mean(), second.mean(), margin):
            means += 1
    return sums, means


def compare_features(d1: pd.DataFrame, d2: pd.DataFrame, default_margin: float, margin_per_field: Mapping[str, float],
                     features: Optional[List[str]] = None, grouping: Optional[Grouping] = None,
                     metrics: Optional[Iterable[str]] = None) -> List[Result]:
    """Do all the features compare within margin?"""
    shared = _shared_columns(d1, d2)
    if features is None:
        features = shared
    shared_set = set(shared)
    results: List[Result] = []
    for name in features:
        if name not in shared_set:
            continue
        feature_margin = margin_per_field.get(name, default_margin)
        if grouping:
            results.extend(compare_grouped_feature(
                d1, d2, d1.groupby(grouping), d2.groupby(grouping), name, feature_margin, metrics
            ))
        else:
            results.extend(compare_feature(d1, d2, name, feature_margin, metrics))
    return results


def compare_grouped_feature(d1: pd.DataFrame, d2: pd.DataFrame, group_1: Any, group_2: Any, feature: str,
                            margin: float, metrics: Optional[Iterable[str]] = None) -> List[Result]:
    """The checks of one column, group by group, for the groups that both frames hold."""
    if feature not in d2.columns:
        return [Result(description="missing feature", passed=False, feature=feature)]
    type_1 = identify_featuretype(d1[feature])
    type_2 = identify_featuretype(d2[feature])
    first = create_fingerprints_per_group(
        feature, type_1, generate_feature_metrics(type_1, _grouped_column(d1, group_1, feature, type_1), metrics)
    )
    second = create_fingerprints_per_group(
        feature, type_2, generate_feature_metrics(type_2, _grouped_column(d2, group_2, feature, type_2), metrics)
    )
    results: List[Result] = []
    for key, fingerprint in second.items():
        if key in first:
            results.extend(compare_fingerprints(first[key], fingerprint, margin))
    return results


def create_fingerprints_per_group(feature: str, feature_type: FeatureType,
                                  all_feature_metrics: Mapping[str, pd.Series]) -> Dict[str, FingerPrint]:
    """One fingerprint per group, keyed by the group key's text."""
    fingerprints: Dict[str, FingerPrint] = {}
    for name, values in all_feature_metrics.items():
        for key, value in values.items():
            group_key = key if isinstance(key, str) else str(key)
            if group_key not in fingerprints:
                fingerprints[group_key] = FingerPrint(feature=feature, type=feature_type, metrics={}, group=group_key)
            # Points in time are compared as numbers, as in a whole-column fingerprint.
            fingerprints[group_key].metrics[name] = plain_metric_value(value)
    return fingerprints


def _shared_columns(d1: pd.DataFrame, d2: pd.DataFrame) -> List[Any]:
    """The columns of both frames, in the first frame's order."""
    in_second = set(d2.columns)
    return [name for name in dict.fromkeys(d1.columns) if name in in_second]


def _grouped_column(frame: pd.DataFrame, group: Any, feature: str, feature_type: FeatureType) -> Any:
    """The column of the grouped frame. Dates held as text are converted first and grouped again the same
    way, since the grouped column has no single type to convert by."""
    if feature_type is not FeatureType.DATE or not is_text(frame[feature]):
        return group[feature]
    converted = frame.copy(deep=False)
    converted[feature] = to_datetimes(frame[feature])
    return converted.groupby(group.keys)[feature]
