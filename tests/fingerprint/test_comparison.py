import math

import numpy as np
import pandas as pd
import pytest

from vorq.fingerprint import (
    CompareResult,
    FeatureType,
    Result,
    ValidationType,
    compare_avg_sum,
    compare_datasets,
    compare_features,
    compare_grouped_feature,
    create_fingerprints_per_group,
)


def frame_of(rows, columns, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"c%d" % i: rng.uniform(1, 2, rows) for i in range(columns)})


@pytest.mark.parametrize("rows, columns, relation", [
    (1100, 11, ValidationType.REPLICA), (900, 9, ValidationType.REPLICA), (1050, 5, ValidationType.PART),
])
def test_relation_from_the_shapes(rows, columns, relation):
    assert compare_datasets(frame_of(1000, 10), frame_of(rows, columns, seed=1), margin=0.9).type is relation


def test_a_part_compares_mean_and_sum_only():
    first = pd.DataFrame({"v": [1.0, 2.0] * 50, "d": ["2021-01-01", "2021-02-01"] * 50, "c": ["x", "y"] * 50,
                          "e1": 1, "e2": 1, "e3": 1, "e4": 1, "e5": 1, "e6": 1, "e7": 1})
    result = compare_datasets(first, first[["v", "d", "c"]], margin=0.9)
    assert result.type is ValidationType.PART
    assert [(r.feature, r.metric) for r in result.results] == [("v", "mean"), ("v", "sum"), ("d", "mean")]


def test_a_sample_compares_means_and_a_pivot_everything():
    rng = np.random.default_rng(2)
    full = pd.DataFrame({"g": np.repeat([1, 2, 3, 4], 250), "v": rng.uniform(10, 11, 1000)})
    sample = compare_datasets(full, full.iloc[::10], margin=0.9)
    assert sample.type is ValidationType.SAMPLE and {r.metric for r in sample.results} == {"mean"}
    totals = full.groupby("g", as_index=False)["v"].sum()
    totals["g"] = [250, 250, 250, 250 * 7]  # the grand totals agree, the means do not
    pivot = compare_datasets(full, totals, margin=0.9)
    assert pivot.type is ValidationType.PIVOT and len({r.metric for r in pivot.results}) == 9
    assert compare_avg_sum(full, totals, 0.9) == (2, 0)
    assert compare_datasets(full, pd.DataFrame({"t": ["a"]})).type is ValidationType.PIVOT


def test_empty_numeric_columns_match_by_sum_and_by_mean():
    empty = pd.DataFrame({"v": [np.nan, np.nan]})
    assert compare_avg_sum(empty, empty.iloc[:1], 0.9) == (1, 1)
    assert compare_avg_sum(pd.DataFrame({"t": ["a"]}), pd.DataFrame({"t": ["a"]}), 0.9) == (0, 0)


def test_margin_of_one_feature_changes_only_its_checks():
    first = pd.DataFrame({"a": [10.0, 10.0], "b": [10.0, 10.0]})
    second = pd.DataFrame({"a": [8.0, 8.0], "b": [8.0, 8.0]})
    plain = compare_datasets(first, second, margin=0.9)
    wide = compare_datasets(first, second, margin=0.9, margin_per_field={"a": 0.5})
    assert plain.type is wide.type is ValidationType.REPLICA
    failed = {(r.feature, r.metric) for r in wide.results if not r.passed}
    assert ("a", "mean") not in failed and ("b", "mean") in failed
    assert wide.matching == [] and wide.matching_df.empty


def test_feature_lists_and_groupings():
    first = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    assert compare_features(first, first, 0.9, {}, features=[]) == []
    assert {r.feature for r in compare_features(first, first[["a"]], 0.9, {}, features=["b", "a", "z"])} == {"a"}
    assert compare_features(first, first, 0.9, {}, grouping="") == compare_features(first, first, 0.9, {})
    assert compare_datasets(first, pd.DataFrame({"z": [1]})).results == []


def test_grouped_comparison_follows_the_second_frame_groups():
    first = pd.DataFrame({"g": [1, 1, 2, 3], "v": [1.0, 3.0, 5.0, 7.0]})
    second = pd.DataFrame({"g": [2, 1, 1, 4], "v": [5.0, 1.0, 3.0, 9.0]})
    results = compare_grouped_feature(first, second, first.groupby("g"), second.groupby("g"), "v", 0.99, ["mean"])
    assert results == [Result("measure", True, "v", "1", "mean", 2.0, 2.0),
                       Result("measure", True, "v", "2", "mean", 5.0, 5.0)]
    assert compare_grouped_feature(first, second[["g"]], None, None, "v", 0.9) == [Result("missing feature", False, "v")]
    by_group = compare_features(first, second, 0.99, {}, grouping="g", metrics=["count"])
    assert [(r.feature, r.group) for r in by_group] == [("g", "1"), ("g", "2"), ("v", "1"), ("v", "2")]


def test_grouped_dates_held_as_text_are_compared_as_dates():
    first = pd.DataFrame({"g": ["a", "a", "b"], "d": ["1970-01-02", "1970-01-04", "1970-01-03"]})
    results = compare_grouped_feature(first, first, first.groupby("g"), first.groupby("g"), "d", 0.99, ["min"])
    assert [(r.group, r.metric_value, r.passed) for r in results] == [("a", 86400 * 10**9, True),
                                                                     ("b", 2 * 86400 * 10**9, True)]


def test_fingerprints_per_group_are_keyed_by_text():
    per_group = create_fingerprints_per_group("v", FeatureType.CONTINUOUS, {
        "count": pd.Series([2, 1], index=[1, 2]), "sum": pd.Series([4.0, 5.0], index=[1, 2])})
    assert list(per_group) == ["1", "2"]
    assert per_group["2"].metrics == {"count": 1, "sum": 5.0} and per_group["2"].group == "2"


@pytest.mark.parametrize("passes, counts", [([True] * 3, (3, 0, 3)), ([False] * 2, (0, 2, 2)), ([], (0, 0, 0))])
def test_comparison_result_counts(passes, counts):
    result = CompareResult(type=ValidationType.REPLICA, results=[Result("measure", p, "a") for p in passes])
    assert (result.passed, result.failed, result.total) == counts
    assert ("<p>%d checks passed, %d failed.</p>" % counts[:2]) in result._repr_html_()


def test_summary_escapes_the_compared_texts_and_shows_ten_rows():
    results = [Result("<b>measure</b>", False, "<script>x</script>", "a&b", "mean", "<i>1</i>", 2)] * 25
    html = CompareResult(ValidationType.PART, results)._repr_html_()
    assert html.startswith("<div>\n        <h4>Data is a <b>part</b> of the first dataset</h4>\n        <p>")
    assert "<script>" not in html and "&lt;script&gt;x&lt;/script&gt;" in html and "a&amp;b" in html
    assert "&lt;i&gt;1&lt;/i&gt;" in html and "<b>measure</b>" not in html
    assert "25 rows × 7 columns" in html and html.count("<tr>") < 25
    assert html.endswith("0 rows × 0 columns</p>\n        </div>\n        ")
    text = repr(CompareResult(ValidationType.SAMPLE, results[:1]))
    assert text == "CompareResult(type=<ValidationType.SAMPLE: 'sample'>, matching=[], passed=0, failed=1, total=1)"


def test_result_rows():
    assert Result("measure", True, "a").to_dict() == {
        "Description": "measure", "Passed": True, "Feature": "a", "Group": None, "Metric": None, "Value 1": None,
        "Value 2": None}
    assert math.isnan(compare_datasets(pd.DataFrame({"v": [np.nan]}), pd.DataFrame({"v": [np.nan]})).results[1]
                      .metric_value)
