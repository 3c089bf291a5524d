"""The last stage of the protected statistics: the limited-feature test on every segment's bias-metric
difference, the issues table (one row per segment and issue) and the issues summary (for every issue
and feature, the segments that have it)."""
from __future__ import annotations

from typing import Any, Dict, Tuple

import numpy as np
import pandas as pd

from vorq.metrics import equal_opportunity
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines._bias.protected_issues import IssueRecorder
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures

__all__ = ["issues_tables", "limited_features_test"]

_SKEW_ISSUES = ("skewed_priv_sample", "skewed_unpriv_sample")


def limited_features_test(recorder: IssueRecorder, step: Any, aggregate: IssueAggregate,
                          segment_bias_metrics: Dict[Any, Any]) -> pd.DataFrame:
    """Every segment whose difference is above the threshold (signed, strict; a missing difference is
    not above) gets a "limited_features_issue"; the bias-metrics table, one row per segment. A difference
    that could not be computed is no test that passed: it is warned of once and not counted."""
    labels = list(segment_bias_metrics)
    bias_metrics_dataframe = pd.DataFrame(
        {"equal_opp_diff": pd.Series(list(segment_bias_metrics.values()), index=labels, dtype=float),
         "segment": pd.Series(labels, index=labels)})
    issue_name = "limited_features_issue"
    uncomputed = UncomputedMeasures(recorder.pipeline.log, "limited features test")
    for label, difference in zip(labels, bias_metrics_dataframe["equal_opp_diff"]):
        if difference > step.limited_features_threshold:
            # This test hands its issue to the pipeline before it counts it.
            issue = recorder.build(issue_name, segment=label, metric=(equal_opportunity, difference))
            recorder.pipeline.add_issue(issue)
            aggregate.add_issue_found(issue)
        elif not uncomputed.left_out(None, equal_opportunity.__name__, difference):
            aggregate.metric = equal_opportunity
            aggregate.add_issue_tested()
    bias_metrics_dataframe["limited_features_issue"] = np.where(
        bias_metrics_dataframe["equal_opp_diff"] > step.limited_features_threshold, issue_name, "no_issue")
    return bias_metrics_dataframe


def _feature_lists(table: pd.DataFrame, issue_column: str) -> pd.DataFrame:
    """Per segment and outcome, the features in the table's row order; the rows of issues only."""
    lists = table.groupby(["segment", issue_column])["feature_name"].apply(list).reset_index(name="Features")
    return lists[lists[issue_column] != "no_issue"]


def _partial(source: pd.DataFrame, columns: Dict[str, str]) -> pd.DataFrame:
    table = source[["segment"] + list(columns)].rename(columns=columns)
    return table[table["issue"] != "no_issue"]


def _segment_lists(table: pd.DataFrame, keys: list) -> pd.DataFrame:
    return table.groupby(keys)["segment"].apply(list).reset_index(name="segments")


def issues_tables(step: Any, sampling_dataframe: pd.DataFrame, bias_metrics_dataframe: pd.DataFrame,
                  proxy_dataframe: pd.DataFrame, corr_dataframe: pd.DataFrame) -> Tuple[pd.DataFrame, pd.DataFrame]:
    """(issues table, issues summary). Adds "group_volume_issue" to `sampling_dataframe`."""
    sampling_dataframe["group_volume_issue"] = np.where(
        sampling_dataframe["group_volume"] >= step.group_threshold, "no_volume_issue", "low_volume_group")
    skew = sampling_dataframe[["segment", "sample_issue3"]].rename(columns={"sample_issue3": "issue"})
    # Both skew kinds are listed, so that the table and the summary hold every skew issue recorded.
    partial_tables = [
        _partial(sampling_dataframe, {"sample_issue2": "issue"}),
        skew[skew["issue"].isin(_SKEW_ISSUES)],
        _partial(sampling_dataframe, {"group_volume_issue": "issue"}),
        _partial(bias_metrics_dataframe, {"limited_features_issue": "issue"}),
        _partial(_feature_lists(corr_dataframe, "correlation_issue"),
                 {"correlation_issue": "issue", "Features": "Features_correlation"}),
        _partial(_feature_lists(proxy_dataframe, "proxy_issue"), {"proxy_issue": "issue", "Features": "Features_proxy"}),
    ]
    issues = sampling_dataframe[["segment"]].merge(partial_tables[0], how="outer", on="segment")
    for table in partial_tables[1:]:
        issues = issues.merge(table, how="outer", on=["segment", "issue"])
    issues["features"] = issues["Features_proxy"].where(issues["Features_proxy"].notna(),
                                                        issues["Features_correlation"])
    issues_dataframe_final = issues[["segment", "issue", "features"]].sort_values(["segment", "issue"], kind="stable")
    summary_init = issues_dataframe_final.merge(
        sampling_dataframe[["group_volume_issue", "segment", "sample_issue1"]], how="outer", on="segment")
    clean = summary_init[(summary_init["sample_issue1"] != "missing_sample")
                         & (summary_init["group_volume_issue"] != "low_volume_group")]
    clean = clean.explode("features")
    clean["features"] = clean["features"].fillna("N/A")
    by_feature = _segment_lists(clean[["segment", "issue", "features"]], ["issue", "features"])
    missing = issues_dataframe_final[issues_dataframe_final["issue"].isin(["missing_sample", "low_volume_group"])]
    summary = pd.concat([by_feature, _segment_lists(missing, ["issue"])])
    return issues_dataframe_final, summary[summary["issue"] != "no_volume_issue"]
