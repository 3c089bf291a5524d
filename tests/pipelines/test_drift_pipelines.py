import math

import numpy as np
import pandas as pd
import pytest

from vorq import drift_measures
from vorq.drift_measures import DriftMeasure
from vorq.pipeline import PipelineState
from vorq.pipelines import IdentifyFeatureDriftPipeline, IdentifyTargetDriftPipeline
from vorq.pipelines import identify_rca_drift_pipeline
from vorq.pipelines.identify_drift_pipeline import (
    REGISTERED_DRIFT_MEASURES,
    CalculateDriftMetricsStep,
    CalculateTargetDriftMetricsStep,
    TestDriftMeasureIssue,
    TestTargetDriftMeasureIssue,
    calculate_breakpoints,
)


class Column:
    """What the breakpoints read of a dataset, for one column: sizes, pooled spread and extremes."""

    data_backend = "pandas"

    def __init__(self, rows, std=None, low=None, high=None, values=None):
        self.number_of_samples = rows
        self.std, self.low, self.high, self.values = std, low, high, values

    def feature_combined_std(self, other, name):
        if self.values is not None:
            pooled = pd.concat([self.values, other.values]).dropna()
            return float(np.std(pooled)) if len(pooled) else math.nan
        return self.std

    def feature_max(self, name):
        return self.values.max() if self.values is not None else self.high

    def feature_min(self, name):
        return self.values.min() if self.values is not None else self.low


def recording_measure(name, value, calls):
    def measure(expected, new, **kwargs):
        calls.append((expected, new, kwargs))
        return DriftMeasure(name, value)

    measure.__name__ = name
    return measure


# ---------------------------------------------------------------- breakpoints


@pytest.mark.parametrize(
    "rows, std, low, high, expected",
    [
        # 100 rows, sigma 2: width 1.5038, 6.65 bins, so 7 bins of 10/7.
        (50, 2.0, 0.0, 10.0, [k * 10 / 7 for k in range(8)]),
        # A width of exactly 2.5 on 2 to 12: four bins.
        (None, None, 2.0, 12.0, [2.0, 4.5, 7.0, 9.5, 12.0]),
        # A range narrower than one bin: the one bin from the smallest to the largest value.
        (50, 20.0, 3.0, 4.0, [3.0, 4.0]),
        # All negative values still rise.
        (50, 2.0, -10.0, -0.5, None),
    ],
)
def test_breakpoints_follow_scotts_rule(rows, std, low, high, expected):
    if rows is None:
        # n = 2 * 4 rows, n ** (1/3) = 2: sigma 1.43266... gives the width 2.5.
        rows, std = 4, 2.5 * 2 / 3.49
    base, other = Column(rows, std, low, high), Column(rows, std, low, high)
    breakpoints = calculate_breakpoints(base_dataset=base, comparison_dataset=other, name="x")
    assert breakpoints[0] == low and breakpoints[-1] == high
    assert np.all(np.diff(breakpoints) > 0)
    if expected is not None:
        assert breakpoints == pytest.approx(expected)
    assert identify_rca_drift_pipeline.calculate_breakpoints is calculate_breakpoints


def test_breakpoints_are_symmetric_in_the_datasets():
    rng = np.random.default_rng(3)
    first = Column(300, values=pd.Series(rng.normal(0, 1, 300)))
    second = Column(200, values=pd.Series(rng.normal(1, 2, 200)))
    one = calculate_breakpoints(base_dataset=first, comparison_dataset=second, name="x")
    two = calculate_breakpoints(base_dataset=second, comparison_dataset=first, name="x")
    assert one == pytest.approx(two)
    # The largest value falls into the last bin: the last edge is that value exactly.
    assert one[-1] == max(first.values.max(), second.values.max())


@pytest.mark.parametrize(
    "first, second, edges",
    [
        ([4.0, 4.0, 4.0], [4.0, 4.0], [4.0, 4.0]),
        # No value at all: no edges, so no bins.
        ([math.nan, math.nan], [math.nan], []),
        ([math.nan, math.nan], [1.0, 5.0], None),
    ],
)
def test_breakpoints_without_spread(first, second, edges):
    base = Column(len(first), values=pd.Series(first))
    other = Column(len(second), values=pd.Series(second))
    breakpoints = calculate_breakpoints(base_dataset=base, comparison_dataset=other, name="x")
    if edges is None:
        # One dataset without values: the range is that of the other one.
        assert breakpoints[0] == 1.0 and breakpoints[-1] == 5.0
    else:
        np.testing.assert_array_equal(breakpoints, edges)


# ---------------------------------------------------------------- calculation steps


def test_feature_step_common_features_in_base_order(bias_dataset, datasets):
    other = datasets.bias(datasets.frame().rename(columns={"age": "years"}))
    step = CalculateDriftMetricsStep(datasets=[bias_dataset, other], drift_measures=[])
    assert step.features == ["income", "region", "plan"]
    step = CalculateDriftMetricsStep(datasets=[bias_dataset, other], drift_measures=[],
                                     features=["plan", "age", "income"])
    assert step.features == ["income", "plan"]


@pytest.mark.parametrize(
    "features, message",
    [
        (None, "Cannot run feature drift as the datasets  have no features in common."),
        (["age", "income"], "Cannot run feature drift as the datasets  have no features in common present in  "
                            "specified feature list. It names 'age', 'income', none of which both datasets hold: "
                            "name features of both, or leave features out to measure every common one."),
        (["years"], "Cannot run feature drift as the datasets  have no features in common present in  "
                    "specified feature list. It names 'years', none of which both datasets hold: name features "
                    "of both, or leave features out to measure every common one."),
    ],
)
def test_feature_step_without_common_features(bias_dataset, datasets, features, message):
    renamed = datasets.frame().rename(columns={"age": "years", "income": "pay", "region": "area", "plan": "tier"})
    other = datasets.bias(renamed)
    if features == ["years"]:
        other = bias_dataset
    with pytest.raises(ValueError) as error:
        CalculateDriftMetricsStep(datasets=[bias_dataset, other], drift_measures=[], features=features)
    assert str(error.value) == message


def test_feature_step_hands_kinds_edges_and_keywords_to_every_measure(bias_dataset, shifted_dataset,
                                                                      store_pipeline, messages):
    calls = []
    measures = [recording_measure("first", 0.1, calls), recording_measure("second", np.float64(0.2), calls)]
    step = CalculateDriftMetricsStep(datasets=[bias_dataset, shifted_dataset], drift_measures=measures,
                                     features=["income", "region"], number_of_bins=7)
    pipeline = store_pipeline([step])
    pipeline.run()
    assert pipeline.store.drift_measures == {"income": {"first": 0.1, "second": 0.2},
                                             "region": {"first": 0.1, "second": 0.2}}
    (income1, _, income_kwargs), (_, _, again), (region1, _, region_kwargs), _ = calls
    assert list(income1) == list(bias_dataset.feature("income"))
    assert income_kwargs["is_categorical"] is False and income_kwargs["number_of_bins"] == 7
    expected = calculate_breakpoints(base_dataset=bias_dataset, comparison_dataset=shifted_dataset, name="income")
    np.testing.assert_array_equal(income_kwargs["breakpoints"], expected)
    assert again["breakpoints"] is income_kwargs["breakpoints"]
    assert region_kwargs == {"is_categorical": True, "breakpoints": None, "number_of_bins": 7}
    assert [text for text in messages() if text.startswith("Calculated")] == [
        "Calculated breakpoints for income", "Calculated drift measures."]
    # The whole data as the one segment, sized by the base dataset.
    assert list(pipeline.store.segment_masks) == ["all"]
    assert pipeline.store.global_segment_size == bias_dataset.number_of_samples


def test_calculation_steps_keep_an_existing_all(bias_dataset, shifted_dataset, store_pipeline):
    rules = {"all": "kept"}
    step = CalculateTargetDriftMetricsStep(datasets=[bias_dataset, shifted_dataset], drift_measures=[])
    pipeline = store_pipeline([step], segment_masks={"all": "mask"}, segment_business_rules=rules,
                              global_segment_size=3)
    pipeline.run()
    assert pipeline.store.segment_masks == {"all": "mask"} and pipeline.store.global_segment_size == 3
    assert pipeline.store.target_drift_measure_values == {}


def test_features_without_spread_do_not_fail_the_scan(datasets, store_pipeline):
    base_frame, other_frame = datasets.frame(), datasets.frame(rows=100, seed=2)
    base_frame["age"] = 30.0
    other_frame["age"] = 30.0
    base_frame["income"] = math.nan
    other_frame["income"] = math.nan
    base, other = datasets.bias(base_frame), datasets.bias(other_frame)
    assert "income" in base.continuous_features
    step = CalculateDriftMetricsStep(datasets=[base, other], drift_measures=list(REGISTERED_DRIFT_MEASURES),
                                     features=["age", "income"])
    pipeline = store_pipeline([step])
    pipeline.run()
    constant = pipeline.store.drift_measures["age"]
    assert constant["psi"] == 0 and constant["jensen_shannon"] == 0 and constant["kolmogorov_smirnov"] == 1
    assert set(pipeline.store.drift_measures["income"]) == {"psi", "jensen_shannon", "kolmogorov_smirnov"}


def test_target_step_recomputes_edges_per_measure(datasets, store_pipeline, messages):
    calls = []
    base_frame = datasets.frame()
    base_frame["approved"] = base_frame["income"]
    other_frame = datasets.frame(rows=80, seed=5)
    other_frame["approved"] = other_frame["income"] + 5
    build = dict(target_feature="approved", cat_features=["region", "plan"], protected_feature="gender")
    from vorq.datasets.builders import BiasDatasetBuilder

    base = BiasDatasetBuilder.from_dataframe(x=base_frame, **build).set_continuous_target().build()
    other = BiasDatasetBuilder.from_dataframe(x=other_frame, **build).set_continuous_target().build()
    measures = [recording_measure(name, 0.0, calls) for name in ("a", "b", "c")]
    step = CalculateTargetDriftMetricsStep(datasets=[base, other], drift_measures=measures, extra="kept")
    pipeline = store_pipeline([step])
    pipeline.run()
    assert pipeline.store.target_drift_measure_values == {"a": 0.0, "b": 0.0, "c": 0.0}
    assert messages().count("Calculated breakpoints for approved") == 3
    assert "Calculated target drift measures." in messages()
    for expected, new, kwargs in calls:
        assert kwargs["is_categorical"] is False and kwargs["extra"] == "kept"
        np.testing.assert_array_equal(kwargs["breakpoints"], calls[0][2]["breakpoints"])
        assert len(expected) == base.number_of_samples and len(new) == other.number_of_samples


def test_measure_errors_end_the_step(bias_dataset, shifted_dataset, store_pipeline):
    step = CalculateDriftMetricsStep(datasets=[bias_dataset, shifted_dataset],
                                     drift_measures=list(REGISTERED_DRIFT_MEASURES), breakpoints=[0, 1])
    pipeline = store_pipeline([step], drift_measures={})
    with pytest.raises(TypeError):
        pipeline.run()
    assert pipeline.store.drift_measures == {}
    assert "all" in pipeline.store.segment_masks


# ---------------------------------------------------------------- threshold test steps


def named(name):
    def measure(expected, new, **kwargs):
        return DriftMeasure(name, 0.0)

    measure.__name__ = name
    return measure


def run_drift_test(store_pipeline, values, measures=("psi",), target=False, labels=None, **config):
    step_class = TestTargetDriftMeasureIssue if target else TestDriftMeasureIssue
    step = step_class(drift_measures=[named(name) for name in measures], **config)
    masks = {"all": np.array([])}
    rules = {"all": "all"}
    for label in labels or []:
        masks[label] = np.array([True, True, False])
        rules[label] = "`x` <= " + label
    entry = "target_drift_measure_values" if target else "drift_measures"
    pipeline = store_pipeline([step], segment_masks=masks, segment_business_rules=rules, global_segment_size=42,
                              **{entry: values})
    pipeline.run()
    return pipeline


def drift_counts(pipeline):
    return [(aggregate.name, aggregate.total_issues_tested, aggregate.issues_found)
            for aggregate in pipeline.get_aggregate_issues()]


BELOW, ABOVE = "feature_drift_below_threshold", "feature_drift_above_threshold"


@pytest.mark.parametrize(
    "flags, value, issue, aggregates",
    [
        ({}, 0.5, None, [(BELOW, 1, 0), (ABOVE, 1, 0)]),
        ({}, 1.0, None, [(BELOW, 1, 0), (ABOVE, 1, 0)]),
        ({}, 0.4, BELOW, [(BELOW, 1, 1), (ABOVE, 1, 0)]),
        ({}, 1.2, ABOVE, [(BELOW, 1, 0), (ABOVE, 1, 1)]),
        # A value that could not be computed is neither tested nor an issue, whatever the flags.
        ({}, math.nan, None, [(BELOW, 0, 0), (ABOVE, 0, 0)]),
        ({}, None, None, [(BELOW, 0, 0), (ABOVE, 0, 0)]),
        ({"ignore_lower_threshold": True}, 0.1, None, [(ABOVE, 1, 0)]),
        ({"ignore_lower_threshold": True}, math.nan, None, [(ABOVE, 0, 0)]),
        ({"ignore_upper_threshold": True}, 7.0, None, [(BELOW, 1, 0)]),
        ({"ignore_upper_threshold": True}, 0.2, BELOW, [(BELOW, 1, 1)]),
        ({"ignore_upper_threshold": True}, math.nan, None, [(BELOW, 0, 0)]),
        ({"ignore_upper_threshold": True, "ignore_lower_threshold": True}, 0.1, None, []),
    ],
)
def test_drift_threshold_outcomes(store_pipeline, flags, value, issue, aggregates):
    pipeline = run_drift_test(store_pipeline, {"income": {"psi": value}}, **flags)
    assert [found.name for found in pipeline.get_issues_output()] == ([issue] if issue else [])
    assert drift_counts(pipeline) == aggregates
    if issue:
        (found,) = pipeline.get_issues_output()
        assert (found.feature, found.segment, found.threshold) == ("income", "all", (0.5, 1.0))
        assert found.measure.__name__ == "psi"
        assert found.measure_value == value or (math.isnan(value) and math.isnan(found.measure_value))


@pytest.mark.parametrize(
    "config, issues, aggregates",
    [
        # The p-value without an interval of the caller's: (0.05, 1.0), lower side only, whatever the flags.
        ({"ignore_lower_threshold": True}, [(BELOW, "a", (0.05, 1.0))], [(BELOW, 2, 1)]),
        ({"ignore_upper_threshold": True}, [(BELOW, "a", (0.05, 1.0))], [(BELOW, 2, 1)]),
        ({}, [(BELOW, "a", (0.05, 1.0))], [(BELOW, 2, 1)]),
        # An interval the caller gives: its lower side, both sides only when neither flag is set.
        ({"ignore_lower_threshold": True, "threshold_lookup": {"kolmogorov_smirnov": (0.02, 0.2)}},
         [(BELOW, "a", (0.02, 0.2))], [(BELOW, 2, 1)]),
        ({"ignore_upper_threshold": True, "threshold_lookup": {"kolmogorov_smirnov": (0.02, 0.2)}},
         [(BELOW, "a", (0.02, 0.2))], [(BELOW, 2, 1)]),
        ({"threshold_lookup": {"kolmogorov_smirnov": (0.02, 0.2)}},
         [(BELOW, "a", (0.02, 0.2)), (ABOVE, "b", (0.02, 0.2))], [(BELOW, 2, 1), (ABOVE, 2, 1)]),
    ],
)
def test_the_kolmogorov_smirnov_p_value_is_tested_on_its_lower_side(store_pipeline, config, issues, aggregates):
    values = {"a": {"kolmogorov_smirnov": 0.01}, "b": {"kolmogorov_smirnov": 0.7}}
    pipeline = run_drift_test(store_pipeline, values, measures=("kolmogorov_smirnov",),
                              threshold_interval=(0.0, 0.2), **config)
    assert [(issue.name, issue.feature, issue.threshold) for issue in pipeline.get_issues_output()] == issues
    assert drift_counts(pipeline) == aggregates


def test_drift_test_counts_over_features_with_lookup_and_logs(store_pipeline, messages):
    values = {"age": {"psi": 0.1, "ks": np.float64(0.3)}, "income": {"psi": 0.3, "ks": 0.05}}
    pipeline = run_drift_test(store_pipeline, values, measures=("psi", "ks"), threshold_interval=(0.2, 1.0),
                              threshold_lookup={"ks": (0.0, 0.1)})
    assert [(issue.name, issue.feature, issue.measure.__name__, issue.threshold)
            for issue in pipeline.get_issues_output()] == [
        (BELOW, "age", "psi", (0.2, 1.0)), (ABOVE, "age", "ks", (0.0, 0.1))]
    aggregates = pipeline.get_aggregate_issues()
    assert drift_counts(pipeline) == [(BELOW, 2, 1), (ABOVE, 2, 0), (BELOW, 2, 0), (ABOVE, 2, 1)]
    assert [a.measure.__name__ for a in aggregates] == ["psi", "psi", "ks", "ks"]
    assert aggregates[0].features == {"age"} and aggregates[0].segments == {"all"}
    logged = [text for text in messages() if " for " in text or text.startswith("Threshold")]
    assert logged[:4] == ["psi for age = 0.1", "Threshold = (0.2, 1.0)", "ks for age = 0.3", "Threshold = (0.0, 0.1)"]


def test_drift_segments_and_empty_values(store_pipeline):
    pipeline = run_drift_test(store_pipeline, {}, measures=("psi", "ks"), labels=["1"])
    segments = pipeline.get_segments()
    assert [(s.name, s.is_global, s.number_of_samples, s.tags) for s in segments] == [
        ("all", True, 42, {"psi", "ks"}), ("1", False, 0, {"psi", "ks"})]
    assert drift_counts(pipeline) == [(BELOW, 0, 0), (ABOVE, 0, 0), (BELOW, 0, 0), (ABOVE, 0, 0)]


def test_target_drift_test(store_pipeline, messages):
    pipeline = run_drift_test(store_pipeline, {"psi": 1.5}, target=True)
    (issue,) = pipeline.get_issues_output()
    assert issue.name == "target_drift_above_threshold" and issue.feature is None
    assert [a.name for a in pipeline.get_aggregate_issues()] == ["target_drift_below_threshold",
                                                                 "target_drift_above_threshold"]
    assert pipeline.get_aggregate_issues()[1].features == set()
    assert [text for text in messages() if "drift" in text] == ["Identifying target drift measure issues."]


def test_drift_test_with_an_inverted_interval_fails_on_the_issue(store_pipeline):
    with pytest.raises(ValueError, match="The lower threshold cannot be greater than the upper threshold."):
        run_drift_test(store_pipeline, {"income": {"psi": 0.1}}, threshold_interval=(0.9, 0.2))


# ---------------------------------------------------------------- pipelines


@pytest.mark.parametrize(
    "pipeline_class, message",
    [
        (IdentifyFeatureDriftPipeline,
         "An IdentifyFeatureDriftPipeline object needs a pair of Dataset objects from which to read data."),
        (IdentifyTargetDriftPipeline,
         "An IdentifyTargetDriftPipeline object needs a pair of Dataset objects  from which to read data."),
    ],
)
def test_drift_pipeline_checks(pipeline_class, message, bias_dataset, shifted_dataset):
    for datasets in (None, []):
        with pytest.raises(ValueError) as error:
            pipeline_class(datasets=datasets)
        assert str(error.value) == message
    with pytest.raises(ValueError, match="Both thresholds cannot be ignored."):
        pipeline_class(datasets=[bias_dataset, shifted_dataset], ignore_upper=True, ignore_lower=True)
    with pytest.raises(ValueError):
        pipeline_class(datasets=[bias_dataset])


def test_feature_drift_pipeline_construction(bias_dataset, shifted_dataset):
    pipeline = IdentifyFeatureDriftPipeline(datasets=[bias_dataset, shifted_dataset], drift_measures=[])
    assert pipeline.drift_measures is REGISTERED_DRIFT_MEASURES is drift_measures.DRIFT_MEASURES
    assert list(pipeline.features) == list(bias_dataset.feature_names)
    assert pipeline.threshold_interval == (0.5, 1.0) and pipeline.number_of_bins == 10
    assert pipeline.store.drift_measures == {} and pipeline.steps == []
    assert pipeline.name.startswith("IdentifyFeatureDriftPipeline") and len(pipeline.name) == 32
    chosen = [drift_measures.psi]
    pipeline = IdentifyFeatureDriftPipeline(datasets=[bias_dataset, shifted_dataset], drift_measures=chosen,
                                            features=[], issue_storage_limit=3, name="named")
    assert pipeline.drift_measures is chosen and pipeline.issue_storage_limit == 3 and pipeline.name == "named"
    with pytest.raises(ValueError, match="present in  specified feature list"):
        pipeline.run()
    assert pipeline.state is PipelineState.IDLE and pipeline.steps == []
    with pytest.raises(TypeError):
        IdentifyFeatureDriftPipeline(datasets=[bias_dataset, shifted_dataset], unknown=1)


def test_feature_drift_pipeline_end_to_end(bias_dataset, shifted_dataset):
    pipeline = IdentifyFeatureDriftPipeline(datasets=[bias_dataset, shifted_dataset], threshold_lower=0.0,
                                            threshold_upper=0.2, ignore_lower=True)
    pipeline.run()
    assert pipeline.state is PipelineState.COMPLETE
    assert list(pipeline.store.drift_measures) == ["age", "income", "region", "plan"]
    names = {measure.__name__ for measure in REGISTERED_DRIFT_MEASURES}
    assert all(set(values) == names for values in pipeline.store.drift_measures.values())
    # Age and income are shifted strongly: every measure reports them, the Kolmogorov-Smirnov p-value
    # below its own interval (0.05, 1.0), whatever the flags say for the distances.
    found = {(issue.feature, issue.measure.__name__, issue.threshold) for issue in pipeline.get_issues_output()}
    assert {("age", "psi", (0.0, 0.2)), ("income", "psi", (0.0, 0.2)), ("age", "jensen_shannon", (0.0, 0.2)),
            ("age", "kolmogorov_smirnov", (0.05, 1.0)), ("income", "kolmogorov_smirnov", (0.05, 1.0))} <= found
    assert ("plan", "kolmogorov_smirnov", (0.05, 1.0)) not in found
    assert [(a.name, a.measure.__name__) for a in pipeline.get_aggregate_issues()] == [
        (ABOVE, "psi"), (ABOVE, "jensen_shannon"), (BELOW, "kolmogorov_smirnov")]
    assert all(a.total_issues_tested == 4 for a in pipeline.get_aggregate_issues())
    steps = list(pipeline.steps)
    pipeline.run()
    assert pipeline.steps == steps and len(pipeline.get_segments()) == 1


def test_target_drift_pipeline_keywords(bias_dataset, shifted_dataset):
    calls = []
    measure = recording_measure("recorder", 0.5, calls)
    pipeline = IdentifyTargetDriftPipeline(datasets=[bias_dataset, shifted_dataset], drift_measures=[measure],
                                           number_of_bins=4, issue_storage_limit=0, threshold_lower=0.0,
                                           threshold_upper=0.2)
    assert pipeline.kwargs == {"number_of_bins": 4} and pipeline.issue_storage_limit == 0
    pipeline.run()
    assert calls[0][2] == {"is_categorical": True, "breakpoints": None, "number_of_bins": 4}
    # Issues past the cap are dropped, their aggregates still count them.
    assert pipeline.get_issues_output() == []
    assert drift_counts(pipeline) == [("target_drift_below_threshold", 1, 0), ("target_drift_above_threshold", 1, 1)]
    assert pipeline.store.drift_measures == {}


def test_drift_pipeline_store_and_parent(bias_dataset, shifted_dataset, store_pipeline):
    from vorq.store import Store

    parent = store_pipeline([])
    parent.id = 7
    parent.add_tag("parent")
    given = Store()
    given.drift_measures = {"kept": {}}
    pipeline = IdentifyTargetDriftPipeline(pipeline=parent, datasets=[bias_dataset, shifted_dataset], store=given)
    assert pipeline.store is given and given.drift_measures == {"kept": {}}
    assert pipeline.parent_id == 7
    own = IdentifyFeatureDriftPipeline(pipeline=parent, datasets=[bias_dataset, shifted_dataset])
    assert own.store is not parent.store and own.store.drift_measures == {}
    with pytest.raises(AttributeError):
        own.store.tags  # nothing is read through to the parent's store


def test_measures_returning_one_name_keep_the_later_value(bias_dataset, shifted_dataset, store_pipeline):
    calls = []
    measures = [recording_measure("same", 0.1, calls), recording_measure("same", 0.9, calls)]
    measures[1].__name__ = "other"
    step = CalculateDriftMetricsStep(datasets=[bias_dataset, shifted_dataset], drift_measures=measures,
                                     features=["plan"])
    pipeline = store_pipeline([step])
    pipeline.run()
    assert pipeline.store.drift_measures == {"plan": {"same": 0.9}}
