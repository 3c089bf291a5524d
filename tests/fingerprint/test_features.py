import math

import numpy as np
import pandas as pd
import pytest

from vorq.fingerprint import (
    FINGERPRINT_METRICS,
    FeatureType,
    FingerPrint,
    Match,
    Result,
    compare_feature,
    compare_fingerprints,
    fingerprint_feature,
    generate_feature_metrics,
    guess_table_relations,
    identify_featuretype,
    is_similar,
    similarity,
    size,
)

NANOSECONDS_PER_DAY = 86400 * 10**9


def test_metrics_of_a_numeric_series():
    metrics = generate_feature_metrics(FeatureType.CONTINUOUS, pd.Series([1, np.nan, 3]))
    assert list(metrics) == [metric.name for metric in FINGERPRINT_METRICS]
    expected = {"count": 3, "min": 1, "max": 3, "mean": 2, "median": 2, "missing": 1, "sum": 4, "unique": 2}
    assert {name: metrics[name] for name in expected} == expected
    assert metrics["std"] == pytest.approx(math.sqrt(2))
    assert generate_feature_metrics(FeatureType.CATEGORICAL, pd.Series([1, np.nan, 3])) == {
        "count": 3, "missing": 1, "unique": 2}


@pytest.mark.parametrize("values, expected", [
    ([5.0], {"count": 1, "missing": 0, "unique": 1, "sum": 5.0, "std": math.nan}),
    ([], {"count": 0, "missing": 0, "unique": 0, "sum": 0, "min": math.nan}),
    ([np.nan] * 3, {"count": 3, "missing": 3, "unique": 0, "sum": 0, "min": math.nan, "median": math.nan,
                    "std": math.nan}),
])
def test_metrics_of_short_and_empty_series(values, expected):
    metrics = generate_feature_metrics(FeatureType.CONTINUOUS, pd.Series(values, dtype=float))
    for name, value in expected.items():
        assert metrics[name] == value or (math.isnan(value) and math.isnan(metrics[name])), name


def test_grouped_metrics_are_per_group_series():
    grouped = pd.DataFrame({"v": [1, 2, np.nan], "g": ["a", "a", "b"]}).groupby("g")["v"]
    metrics = generate_feature_metrics(FeatureType.CONTINUOUS, grouped, ["count", "missing"])
    assert metrics["count"].to_dict() == {"a": 2, "b": 1} and metrics["missing"].to_dict() == {"a": 0, "b": 1}
    assert size(pd.Series([1, None])) == 2


@pytest.mark.parametrize("kind, names", [
    (FeatureType.DATE, ["count", "min", "max", "mean", "median", "missing", "unique", "std"]),
    (FeatureType.ID, ["count", "min", "max", "mean", "median", "missing", "unique"]),
])
def test_metrics_each_kind_receives(kind, names):
    assert list(generate_feature_metrics(kind, pd.Series([1, 2]))) == names
    assert FeatureType.CONTINUOUS.value == 1 and FeatureType.CATEGORICAL.value == 2


@pytest.mark.parametrize("series, kind", [
    (pd.Series([1, 2]), FeatureType.CONTINUOUS),
    (pd.Series([1.5, 2.5]), FeatureType.CONTINUOUS),
    (pd.Series(["2021-01-05", "2021-02-17"]), FeatureType.DATE),
    (pd.Series(["2021-01-05", "2021-02-17"], dtype="string"), FeatureType.DATE),
    (pd.Series(["red", "blue"]), FeatureType.CATEGORICAL),
    (pd.Series(pd.Categorical(["red", "blue", None])), FeatureType.CATEGORICAL),
    (pd.Series(pd.Categorical([3, 1], ordered=True)), FeatureType.CATEGORICAL),
    (pd.Series([], dtype=object), FeatureType.DATE),
    (pd.Series([None, None], dtype=object), FeatureType.DATE),
    # Points in time are dates, not numbers (their sum has no meaning and fails).
    (pd.Series(pd.to_datetime(["2021-01-05"])), FeatureType.DATE),
])
def test_kind_of_a_column(series, kind):
    assert identify_featuretype(series) is kind


def test_only_the_first_fifty_entries_decide_a_date_column():
    series = pd.Series(["2021-01-05"] * 50 + ["word"])
    assert identify_featuretype(series) is FeatureType.DATE
    with pytest.raises(ValueError):
        generate_feature_metrics(FeatureType.DATE, series)


@pytest.mark.parametrize("dtype", [object, "string"])
def test_date_text_is_measured_as_dates_in_nanoseconds(dtype):
    metrics = generate_feature_metrics(FeatureType.DATE, pd.Series(["1970-01-02"], dtype=dtype))
    assert [metrics[name] for name in ("min", "max", "mean", "median")] == [NANOSECONDS_PER_DAY] * 4
    assert pd.isna(metrics["std"])


def test_metric_selection_keeps_the_list_order():
    series = pd.Series([1.0, 2.0])
    assert list(generate_feature_metrics(FeatureType.CONTINUOUS, series, ["std", "count"])) == ["count", "std"]
    assert len(generate_feature_metrics(FeatureType.CONTINUOUS, series, [])) == 9
    assert generate_feature_metrics(FeatureType.DATE, series, ["sum"]) == {}
    print_ = fingerprint_feature(series.rename("own name"), "asked", FeatureType.CONTINUOUS, ["count"])
    assert print_ == FingerPrint("asked", FeatureType.CONTINUOUS, {"count": 2}, None)


@pytest.mark.parametrize("x, y, margin, similar", [
    (100, 90, 0.9, True), (100, 110, 0.9, True), (100, 89, 0.9, False), (100, 111, 0.9, False),
    (90, 100, 0.9, False), (0, 0, 0.9, True), (0, 1, 0.9, False),
    (math.nan, math.nan, 0.9, True), (math.nan, 1, 0.9, False), (1, math.nan, 0.9, False),
    (np.float64("nan"), np.float64("nan"), 0.99, True),
    # Around a negative reference the band is as wide as around its size.
    (-100, -100, 0.9, True), (-100, -91, 0.9, True), (-100, -89, 0.9, False), (-100, 100, 0.9, False),
    (pd.Timedelta(days=10), pd.Timedelta(days=9), 0.9, True), (pd.NaT, pd.NaT, 0.9, True), (pd.NA, 1, 0.9, False),
    (100, 100, 1.5, False),
])
def test_margin_band(x, y, margin, similar):
    assert is_similar(x, y, margin) is similar


@pytest.mark.parametrize("x, y, score", [(100, 90, 0.9), (100, 110, 0.9), (200, 100, 0.5), (100, 300, -1.0)])
def test_similarity_of_a_grouping(x, y, score):
    assert similarity(x, y) == pytest.approx(score)
    assert math.isnan(similarity(0, 0))


def test_fingerprints_of_different_kinds_do_not_compare():
    first = FingerPrint("a", FeatureType.CONTINUOUS, {"count": 1})
    second = FingerPrint("a", FeatureType.CATEGORICAL, {"count": 1})
    assert compare_fingerprints(first, second, 0.9) == [
        Result("Column types are different", False, "a", None, None, FeatureType.CONTINUOUS, FeatureType.CATEGORICAL)
    ]


def test_fingerprint_comparison_per_metric_carries_the_first_group():
    first = FingerPrint("a", FeatureType.CONTINUOUS, {"count": 10, "sum": 5.0}, group="g1")
    second = FingerPrint("a", FeatureType.CONTINUOUS, {"count": 10, "sum": 9.0, "extra": 1}, group="other")
    assert compare_fingerprints(first, second, 0.9) == [
        Result("measure", True, "a", "g1", "count", 10, 10), Result("measure", False, "a", "g1", "sum", 5.0, 9.0),
    ]


def test_column_comparison():
    frame = pd.DataFrame({"v": [1.0, np.nan, 3.0], "d": ["2021-01-01", "2021-01-02", "2021-01-03"]})
    assert all(result.passed for result in compare_feature(frame, frame.copy(), "v", 0.99))
    negative = frame.assign(v=-frame["v"])
    assert all(result.passed for result in compare_feature(negative, negative.copy(), "v", 0.99))
    assert compare_feature(frame, frame[["v"]], "d", 0.9) == [Result("missing feature", False, "d")]
    assert compare_feature(frame, frame, "nope", 0.9) == [Result("missing feature", False, "nope")]
    (mismatch,) = compare_feature(frame, frame.assign(d=[1, 2, 3]), "d", 0.9)
    assert (mismatch.description, mismatch.metric_value, mismatch.metric_value_other) == (
        "Column types are different", FeatureType.DATE, FeatureType.CONTINUOUS)


@pytest.fixture
def original():
    return pd.DataFrame({"a": [1, 2, 3, 1], "b": [1, 2, 3, 4]})


@pytest.mark.parametrize("rows, kwargs, expected", [
    (12, {}, [Match("a, b", 1.0)]),
    (3, {}, [Match("a", 1.0)]),
    (12, {"max_depth": 1}, []),
    (4, {"features": ["b", "missing"]}, [Match("b", 1.0)]),
    (4, {"max_depth": 0}, []),
])
def test_groupings_the_other_table_could_count(original, rows, kwargs, expected):
    assert guess_table_relations(original, pd.DataFrame({"n": range(rows)}), **kwargs) == expected


def test_groupings_count_a_missing_value_as_a_value():
    original = pd.DataFrame({"a": [1, 1, np.nan]})
    assert guess_table_relations(original, pd.DataFrame({"n": range(2)})) == [Match("a", 1.0)]
    (match,) = guess_table_relations(original.iloc[:0], pd.DataFrame({"n": []}))
    assert match.grouping == "a" and math.isnan(match.similarity)
    assert Match("a", 0.5).to_dict() == {"grouping": "a", "similarity": 0.5}
