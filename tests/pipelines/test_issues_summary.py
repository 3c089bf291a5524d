"""The issues table and the issues summary of the protected statistics, from their input tables."""
import json
import types

import numpy as np
import pandas as pd

from vorq.pipelines._bias.association_tests import corr_columns, proxy_columns
from vorq.pipelines._bias.issues_summary import issues_tables
from vorq.pipelines._bias.sample_tests import sampling_columns

STEP = types.SimpleNamespace(group_threshold=1000, limited_features_threshold=0.2)


def tables(rows, differences, proxy_rows, corr_rows):
    sampling = pd.DataFrame(rows, columns=sampling_columns)
    bias = pd.DataFrame({"equal_opp_diff": list(differences.values()), "segment": list(differences)},
                        index=list(differences))
    bias["limited_features_issue"] = np.where(bias["equal_opp_diff"] > 0.2, "limited_features_issue", "no_issue")
    proxy = pd.DataFrame(proxy_rows, columns=proxy_columns)
    corr = pd.DataFrame(corr_rows, columns=corr_columns)
    return issues_tables(STEP, sampling, bias, proxy, corr)


def worked_example(skew_of_segment_0="skewed_unpriv_sample"):
    rows = [
        [0, 1, 1, 1, 1, "no_issue", "low_priv_sample", skew_of_segment_0, 5000],
        [1, 1, 1, 1, 1, "no_issue", "no_issue", "no_issue", 400],
        [2, 0, 1, 1, 1, "missing_sample", "missing_sample", "missing_sample", 3000],
    ]
    proxy_rows = [[1, "A", 0.9, "proxy_issue", 400], [1, "B", 0.1, "no_issue", 400], [0, "A", 0.1, "no_issue", 5000]]
    corr_rows = [[0, "A", 0.1, 0.6, 0.5, "correlation_issue", 5000], [0, "B", 0.1, 0.5, 0.4, "correlation_issue", 5000],
                 [2, "A", 0.1, 0.1, 0.0, "no_issue", 3000]]
    return tables(rows, {0: 0.3, 1: 0.1, 2: 0.05}, proxy_rows, corr_rows)


def test_the_worked_example():
    issues, summary = worked_example()
    assert issues.astype(object).where(issues.notna(), None).values.tolist() == [
        [0, "correlation_issue", ["A", "B"]], [0, "limited_features_issue", None], [0, "low_priv_sample", None],
        [0, "no_volume_issue", None], [0, "skewed_unpriv_sample", None], [1, "low_volume_group", None],
        [1, "proxy_issue", ["A"]], [1, None, None], [2, "missing_sample", None], [2, "no_volume_issue", None]]
    assert summary.astype(object).where(summary.notna(), None).values.tolist() == [
        ["correlation_issue", "A", [0]], ["correlation_issue", "B", [0]], ["limited_features_issue", "N/A", [0]],
        ["low_priv_sample", "N/A", [0]], ["skewed_unpriv_sample", "N/A", [0]], ["low_volume_group", None, [1]],
        ["missing_sample", None, [2]]]
    assert summary.index.tolist() == [0, 1, 2, 3, 5, 0, 1]
    # What the debias KPI step counts.
    assert sum(len(segments) for segments in summary["segments"]) == 7
    split = json.loads(issues.to_json(orient="split"))
    assert split["columns"] == ["segment", "issue", "features"] and split["data"][7] == [1, None, None]


def test_both_skew_kinds_are_listed():
    issues, summary = worked_example("skewed_priv_sample")
    assert [0, "skewed_priv_sample"] in issues[["segment", "issue"]].values.tolist()
    assert ["skewed_priv_sample", "N/A", [0]] in summary.values.tolist()


def test_only_the_first_part_without_small_or_incomplete_segments():
    rows = [[0, 1, 1, 1, 1, "no_issue", "low_priv_sample", "no_issue", 5000]]
    issues, summary = tables(rows, {}, [], [])
    assert issues.astype(object).where(issues.notna(), None).values.tolist() == [[0, "low_priv_sample", None],
                                                                  [0, "no_volume_issue", None]]
    assert summary.values.tolist() == [["low_priv_sample", "N/A", [0]]]
    assert json.loads(summary.to_json(orient="records")) == [
        {"issue": "low_priv_sample", "features": "N/A", "segments": [0]}]
