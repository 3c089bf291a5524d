"""The proxy and correlation tests of the protected statistics, per segment and feature: is the feature
so strongly associated with the protected attribute that it stands in for it, and does its association
with the target differ between the privileged and the unprivileged rows.

Each association is measured on the rows where both columns hold a value. An association (or a
difference of two) that still cannot be computed, a group too small for its measure for instance, is
neither a pass nor an issue: it is named in one warning per feature and measure and not counted as
tested, and its row keeps "no_issue" beside the NaN value."""
from __future__ import annotations

from typing import Any, Callable, Collection, Dict, List, Sequence

import numpy as np
import pandas as pd

from vorq.measures import present_pairs
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines._bias.protected_issues import IssueRecorder
from vorq.pipelines._bias.segment_tables import rank_in_segment
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures

__all__ = ["corr_columns", "correlation_tests", "proxy_columns", "proxy_tests"]

proxy_columns = ["segment", "feature_name", "correlation", "proxy_issue", "group_volume"]
corr_columns = [
    "segment",
    "feature_name",
    "corr_privileged",
    "corr_unprivileged",
    "correlation_difference",
    "correlation_issue",
    "group_volume",
]


class _MeasureAggregates:
    """One aggregate per measure name, made and registered with the pipeline when first used."""

    def __init__(self, recorder: IssueRecorder, issue_name: str):
        self.recorder = recorder
        self.issue_name = issue_name
        self.by_name: Dict[str, IssueAggregate] = {}

    def __call__(self, measure: Callable) -> IssueAggregate:
        name = measure.__name__
        if name not in self.by_name:
            self.by_name[name] = IssueAggregate(name=self.issue_name, measure=measure)
            self.recorder.pipeline.add_aggregate_issue(self.by_name[name])
        return self.by_name[name]


def _measured(measure: Callable, feature: np.ndarray, other: np.ndarray, categorical: bool) -> Any:
    feature, other = present_pairs(feature, other)
    # A categorical feature goes first; otherwise the other column does, as the mixed-kind measures
    # take the categorical or two-valued variable first.
    result = measure(feature, other) if categorical else measure(other, feature)
    return result.value


def proxy_tests(recorder: IssueRecorder, step: Any, labels: Sequence[Any], masks: Sequence[np.ndarray],
                columns: Sequence[np.ndarray], protected: np.ndarray, feature_names: Sequence[str],
                categorical: Collection[str], get_proxy_measure: Callable[[str], Callable]) -> pd.DataFrame:
    """The proxy test on every segment and feature; the proxy table ranked and sorted."""
    aggregates = _MeasureAggregates(recorder, "proxy_issue")
    uncomputed = UncomputedMeasures(recorder.pipeline.log, "proxy test")
    proxy_data: List[list] = []
    for label, mask in zip(labels, masks):
        group_volume = int(np.count_nonzero(mask))
        segment_protected = protected[mask]
        for i, feature_name in enumerate(feature_names):
            proxy_measure = get_proxy_measure(feature_name)
            aggregate = aggregates(proxy_measure)
            corr = _measured(proxy_measure, columns[i][mask], segment_protected, feature_name in categorical)
            if uncomputed.left_out(feature_name, proxy_measure.__name__, corr):
                proxy_issue = "no_issue"
            elif abs(corr) > step.proxy_threshold:
                proxy_issue = "proxy_issue"
                recorder.found(aggregate, proxy_issue, feature=feature_name, segment=label,
                               measure=(proxy_measure, corr))
            else:
                proxy_issue = "no_issue"
                aggregate.add_issue_tested()
            proxy_data.append([label, feature_name, corr, proxy_issue, group_volume])
    proxy_dataframe = pd.DataFrame(proxy_data, columns=proxy_columns)
    proxy_dataframe["rank_proxy"] = rank_in_segment(proxy_dataframe, "correlation")
    return proxy_dataframe.sort_values(["segment", "rank_proxy"], kind="stable")


def correlation_tests(recorder: IssueRecorder, step: Any, labels: Sequence[Any], masks: Sequence[np.ndarray],
                      columns: Sequence[np.ndarray], target: np.ndarray, groups: Sequence[np.ndarray],
                      feature_names: Sequence[str], categorical: Collection[str],
                      get_correlation_measure: Callable[[str], Callable]) -> pd.DataFrame:
    """The correlation test on every segment and feature; the correlation table ranked and sorted.
    `groups` are the privileged and the unprivileged rows of the part."""
    aggregates = _MeasureAggregates(recorder, "correlation_issue")
    uncomputed = UncomputedMeasures(recorder.pipeline.log, "correlation test")
    privileged, unprivileged = groups
    correlation_data: List[list] = []
    for label, mask in zip(labels, masks):
        group_volume = int(np.count_nonzero(mask))
        mask_priv, mask_unpriv = mask & privileged, mask & unprivileged
        target_priv, target_unpriv = target[mask_priv], target[mask_unpriv]
        for i, feature_name in enumerate(feature_names):
            corr_measure = get_correlation_measure(feature_name)
            aggregate = aggregates(corr_measure)
            is_categorical = feature_name in categorical
            corr_priv = _measured(corr_measure, columns[i][mask_priv], target_priv, is_categorical)
            corr_unpriv = _measured(corr_measure, columns[i][mask_unpriv], target_unpriv, is_categorical)
            difference = abs(corr_unpriv - corr_priv)
            if uncomputed.left_out(feature_name, corr_measure.__name__, difference):
                corr_diff_issue = "no_issue"
            elif difference < step.correlation_threshold:
                corr_diff_issue = "no_issue"
                aggregate.add_issue_tested()
            else:
                corr_diff_issue = "correlation_issue"
                recorder.found(aggregate, corr_diff_issue, feature=feature_name, segment=label,
                               measure=(corr_measure, difference))
            correlation_data.append(
                [label, feature_name, corr_priv, corr_unpriv, difference, corr_diff_issue, group_volume])
    corr_dataframe = pd.DataFrame(correlation_data, columns=corr_columns)
    corr_dataframe["rank_corr_diff"] = rank_in_segment(corr_dataframe, "correlation_difference")
    return corr_dataframe.sort_values(["segment", "rank_corr_diff"], ascending=False, kind="stable")
