import logging
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus
from vorq.drift_measures import CONCEPT_DRIFT_MEASURES, DriftMeasure, jensen_shannon_distance, kl_divergence
from vorq.model import Model
from vorq.pipelines import IdentifyConceptDriftIssuesRCA, IdentifyConceptDriftPipeline
from vorq.pipelines import identify_rca_concept_drift_pipeline as rca_step
from vorq.pipelines.identify_concept_drift_pipeline import (
    CalculateConceptDriftMetricsStep,
    TestConceptDriftMeasureIssue,
)

from helpers.scan_fixtures import only_scan


def flipped_frames(rows=20000, seed=0):
    """Base and comparison rows where `plan` drives the target; in the comparison rows the
    dependence is reversed where `age` > 50 and `region` == 1."""
    rng = np.random.default_rng(seed)

    def frame(flip):
        age = rng.integers(20, 80, size=rows).astype(float)
        region = rng.choice([0, 1, 2], size=rows)
        plan = rng.choice([0, 1], size=rows)
        p = np.where(plan == 1, 0.85, 0.2)
        if flip:
            p = np.where((age > 50) & (region == 1), 1 - p, p)
        return pd.DataFrame({"age": age, "region": region, "plan": plan,
                             "approved": (rng.random(rows) < p).astype(int)})

    return frame(False), frame(True)


def simple_dataset(frame):
    return SimpleDatasetBuilder.from_dataframe(
        x=frame, target_feature="approved", cat_features=["region", "plan"], train_valid_test_splits=(0.5, 0.5, 0.0)
    ).set_categorical_target().build()


def measure_returning(name, values):
    """A concept-drift measure that returns the given values, one per call, under `name`."""
    remaining = list(values)

    def measure(expected, new):
        return DriftMeasure(name, remaining.pop(0))

    measure.__name__ = name
    return measure


# ---------------------------------------------------------------- scan pipeline and its steps


def test_pipeline_defaults_and_refusals(datasets):
    pair = [datasets.simple(datasets.frame()), datasets.simple(datasets.frame(seed=1))]
    pipeline = IdentifyConceptDriftPipeline(datasets=pair, concept_drift_measures=[], issue_storage_limit=7)
    assert pipeline.threshold_interval == (0.05, 1.0)
    assert (pipeline.ignore_lower, pipeline.ignore_upper, pipeline.number_of_bins) == (True, False, 10)
    assert pipeline.concept_drift_measures is CONCEPT_DRIFT_MEASURES
    assert pipeline.store.concept_drift_measures == {} and pipeline.issue_storage_limit == 7
    assert pipeline.name.startswith("IdentifyConceptDriftPipeline")
    pipeline.run()
    steps = list(pipeline.steps)
    pipeline.run()
    assert pipeline.steps == steps and steps[0].kwargs == {"issue_storage_limit": 7}
    for missing in (None, []):
        with pytest.raises(ValueError, match="pair of Dataset"):
            IdentifyConceptDriftPipeline(datasets=missing, ignore_lower=True, ignore_upper=True)
    with pytest.raises(ValueError, match="^Both thresholds cannot be ignored.$"):
        IdentifyConceptDriftPipeline(datasets=pair, ignore_lower=True, ignore_upper=True)


def test_calculation_keeps_the_largest_class_value_skipping_nan(store_pipeline, datasets):
    pair = [datasets.simple(datasets.frame()), datasets.simple(datasets.frame(seed=1))]
    step = CalculateConceptDriftMetricsStep(datasets=pair, concept_drift_measures=[kl_divergence])
    pipeline = store_pipeline([step])
    pipeline.run()
    store = pipeline.store
    assert list(store.segment_masks) == ["all"] and store.segment_business_rules == {"all": "all"}
    assert store.global_segment_size == pair[0].number_of_samples
    values = store.concept_drift_measure_values
    assert list(values) == list(pair[0].feature_names) and all(list(by_measure) == ["kl_divergence"]
                                                         for by_measure in values.values())
    # A NaN class value neither stands as the maximum nor hides a larger one.
    for per_class, expected in (([0.3, math.nan, 0.2], 0.3), ([0.1, math.nan], 0.1), ([math.nan, math.nan], None)):
        one = list(pair[0].feature_names[:1])
        dataset_pair = [_with_features(dataset, one) for dataset in pair]
        classes = len(per_class)
        measure = measure_returning("fixed", per_class * 100)
        step = CalculateConceptDriftMetricsStep(datasets=dataset_pair, concept_drift_measures=[measure],
                                                number_of_bins=classes)
        pipeline = store_pipeline([step])
        pipeline.run()
        value = pipeline.store.concept_drift_measure_values[one[0]]["fixed"]
        assert math.isnan(value) if expected is None else value == expected


def _with_features(dataset, names):
    """The dataset reduced to the given features (a view on its frames for one test)."""
    frame = dataset.features[names].copy()
    frame[dataset.target_name] = dataset.target.to_numpy()
    return SimpleDatasetBuilder.from_dataframe(x=frame, target_feature=dataset.target_name,
                                               train_valid_test_splits=(0.5, 0.5, 0.0)).build()


@pytest.mark.parametrize(
    "ignore_lower, ignore_upper, value, outcome",
    [
        (False, False, 0.05, None), (False, False, 0.5, None), (False, False, 0.01, "below"),
        (False, False, 0.9, "above"),
        (True, False, 0.01, None), (True, False, 0.9, "above"),
        (False, True, 0.01, "below"), (False, True, 0.9, None),
    ],
)
def test_threshold_test_outcomes_and_counts(store_pipeline, ignore_lower, ignore_upper, value, outcome):
    step = TestConceptDriftMeasureIssue(threshold_interval=(0.05, 0.5), concept_drift_measures=[kl_divergence],
                                        ignore_lower_threshold=ignore_lower, ignore_upper_threshold=ignore_upper)
    pipeline = store_pipeline([step], segment_masks={"all": np.array([])}, segment_business_rules={"all": "all"},
                              concept_drift_measure_values={"income": {"kl_divergence": value}})
    pipeline.run()
    aggregates = {aggregate.name: aggregate for aggregate in pipeline.get_aggregate_issues()}
    expected_names = [name for name, ignored in (("concept_drift_below_threshold", ignore_lower),
                                                 ("concept_drift_above_threshold", ignore_upper)) if not ignored]
    assert list(aggregates) == expected_names
    assert all(aggregate.total_issues_tested == 1 for aggregate in aggregates.values())
    issues = pipeline.get_issues_output()
    if outcome is None:
        assert issues == [] and all(aggregate.issues_found == 0 for aggregate in aggregates.values())
        return
    (issue,) = issues
    assert issue.name == "concept_drift_" + outcome + "_threshold"
    assert (issue.feature, issue.segment, issue.threshold, issue.measure) == ("income", "all", (0.05, 0.5),
                                                                             kl_divergence)
    assert aggregates[issue.name].issues_found == 1


@pytest.mark.parametrize("value", [math.nan, None])
def test_a_value_that_could_not_be_computed_is_neither_tested_nor_an_issue(store_pipeline, caplog, value):
    step = TestConceptDriftMeasureIssue(threshold_interval=(0.05, 0.5), concept_drift_measures=[kl_divergence])
    pipeline = store_pipeline([step], segment_masks={"all": np.array([])}, segment_business_rules={"all": "all"},
                              concept_drift_measure_values={"income": {"kl_divergence": value},
                                                            "age": {"kl_divergence": 0.9}})
    with caplog.at_level("WARNING"):
        pipeline.run()
    assert [issue.feature for issue in pipeline.get_issues_output()] == ["age"]
    assert [aggregate.total_issues_tested for aggregate in pipeline.get_aggregate_issues()] == [1, 1]
    assert [record.getMessage() for record in caplog.records if record.levelname == "WARNING"] == [
        "Measures that could not be computed, and are not counted as tested: kl_divergence for the feature income."]


def test_threshold_test_records_segments_aggregates_in_order_and_lookup(store_pipeline):
    step = TestConceptDriftMeasureIssue(threshold_interval=(0.0, 0.2), threshold_lookup={"kl_divergence": (0.0, 0.5)},
                                        concept_drift_measures=[kl_divergence, jensen_shannon_distance])
    pipeline = store_pipeline(
        [step], segment_masks={"all": np.array([])}, segment_business_rules={"all": "all"},
        concept_drift_measure_values={"a": {"kl_divergence": 0.4, "jensen_shannon_distance": 0.4}},
    )
    pipeline.run()
    (segment,) = pipeline.get_segments()
    assert (segment.name, segment.number_of_samples, segment.is_global) == ("all", 0, False)
    assert segment.tags == {"kl_divergence", "jensen_shannon_distance"}
    assert [(a.name, a.measure, a.threshold) for a in pipeline.get_aggregate_issues()] == [
        ("concept_drift_below_threshold", kl_divergence, (0.0, 0.5)),
        ("concept_drift_above_threshold", kl_divergence, (0.0, 0.5)),
        ("concept_drift_below_threshold", jensen_shannon_distance, (0.0, 0.2)),
        ("concept_drift_above_threshold", jensen_shannon_distance, (0.0, 0.2)),
    ]
    (issue,) = pipeline.get_issues_output()
    assert issue.measure is jensen_shannon_distance and issue.threshold == (0.0, 0.2)


# ---------------------------------------------------------------- root-cause step and pipeline


@pytest.mark.parametrize("rows, expected", [(50, 1.0), (51, 2.0), (101, 3.0), (1000, 20.0)])
def test_rca_minimum_segment_size(datasets, rows, expected):
    base = datasets.simple(datasets.frame(rows=rows))
    pipeline = IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=base, drift_measures=[])
    assert pipeline.min_segment_size == expected and isinstance(pipeline.min_segment_size, float)
    (step,) = pipeline.steps
    assert (step.group_threshold, step.max_tree_depth, step.ignore_lower, step.ignore_upper) == (expected, 5, False,
                                                                                               True)
    assert IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=base, min_segment_size=0,
                                         drift_measures=[]).min_segment_size == 0


def test_rca_refusals(datasets):
    base = datasets.simple(datasets.frame())
    message = "A RCAConceptDriftSegmentsStep object needs base and comparison dataset object to read data from."
    with pytest.raises(ValueError, match="^" + message + "$"):
        IdentifyConceptDriftIssuesRCA(base_dataset=base, drift_measures=[])
    with pytest.raises(ValueError, match="^Both thresholds cannot be ignored.$"):
        IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=base, ignore_lower_threshold=True,
                                      drift_measures=[])
    with pytest.raises(TypeError):
        IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=base, drift_measures=[], ignore_upper=True)


def test_rca_step_finds_the_flipped_segment_with_an_aggregate_per_side():
    base_frame, comparison_frame = flipped_frames()
    base, comparison = simple_dataset(base_frame), simple_dataset(comparison_frame)
    pipeline = IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[jensen_shannon_distance],
        features=["plan"], threshold_lower=0.01, threshold_upper=0.3, ignore_upper_threshold=False,
        max_depth=3,
    )
    pipeline.run()
    aggregates = pipeline.get_aggregate_issues()
    # Made with the measure's name; an issue found puts the measure itself in its place.
    assert [(a.name, getattr(a.measure, "__name__", a.measure)) for a in aggregates] == [
        ("concept_drift_RCA_below_threshold", "jensen_shannon_distance"),
        ("concept_drift_RCA_above_threshold", "jensen_shannon_distance"),
    ]
    issues = pipeline.get_issues_output()
    for aggregate in aggregates:
        assert aggregate.issues_found == sum(issue.name == aggregate.name for issue in issues)
    segments = {segment.name: segment for segment in pipeline.get_segments()}
    assert sorted(segments) == list(range(len(segments)))
    above = [issue for issue in issues if issue.name == "concept_drift_RCA_above_threshold"]
    best = max(above, key=lambda issue: issue.measure_value)
    rule = " ".join(segments[best.segment].business_rule.split())
    assert "`age` >" in rule and "`region` == 1" in rule and best.feature == "plan"
    assert pipeline.store.tags == ["RCAConceptDriftSegmentsStep - find measures below or below a threshold"]


def _rca_run(caplog, features=None, rows=3000):
    """The segments, issues and log texts of an RCA run over the flipped frames, both sides, two measures."""
    base, comparison = (simple_dataset(frame) for frame in flipped_frames(rows))
    pipeline = IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[kl_divergence, jensen_shannon_distance],
        features=features, threshold_lower=0.05, threshold_upper=0.3, ignore_upper_threshold=False, max_depth=3,
    )
    caplog.clear()
    pipeline.run()
    segments = [(s.name, s.business_rule, s.raw_business_rule, s.mask.tobytes(), sorted(s.tags), s.number_of_samples)
                for s in pipeline.get_segments()]
    issues = [(i.name, i.feature, i.segment, i.measure_value) for i in pipeline.get_issues_output()]
    return segments, issues, [record.getMessage() for record in caplog.records]


def test_rca_trees_on_worker_threads_give_the_results_and_records_of_one_thread(caplog, monkeypatch):
    caplog.set_level(logging.INFO)
    threaded = _rca_run(caplog)
    monkeypatch.setattr(rca_step, "_MAX_TREE_WORKERS", 1)
    one_thread = _rca_run(caplog)
    assert threaded == one_thread
    assert any(message.startswith("Searching for segments above") for message in threaded[2])


@pytest.mark.parametrize("workers", [1, 2])
def test_rca_step_fails_on_an_unknown_feature_after_the_trees_before_it(caplog, monkeypatch, workers):
    monkeypatch.setattr(rca_step, "_MAX_TREE_WORKERS", workers)
    caplog.set_level(logging.INFO)
    base, comparison = (simple_dataset(frame) for frame in flipped_frames(1000))
    pipeline = IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[kl_divergence],
        features=["plan", "unknown", "region"], threshold_lower=0.05, threshold_upper=0.3, max_depth=2,
    )
    with pytest.raises(KeyError):
        pipeline.run()
    messages = [record.getMessage() for record in caplog.records]
    assert messages[-1] == "RCA concept drift scan for feature unknown"
    assert "Searching for segments below the threshold 0.05" in messages
    assert [segment.business_rule for segment in pipeline.get_segments()][:1] == ["all"]


def test_rca_tree_debug_records_follow_their_own_trees_log_lines(caplog):
    # While the trees' debug records are taken, each tree's records come between its own scan line
    # and the next tree's: a tree never splits on its score feature, the other tree here does.
    caplog.set_level(logging.DEBUG)
    _, _, records = _rca_run(caplog, features=["plan", "region"], rows=600)
    scanned = None
    tested = set()
    for message in records:
        if message.startswith("RCA concept drift scan for feature "):
            scanned = message.rsplit(" ", 1)[1]
        elif message.startswith("Testing split on "):
            column = message.rsplit(" ", 1)[1].strip('"')
            assert column != scanned
            tested.add((scanned, column))
    assert tested == {("plan", "region"), ("region", "plan"), ("plan", "age"), ("region", "age")}


# ---------------------------------------------------------------- the snapshot's scan operations


@pytest.fixture
def flipped_snapshot(snapshot_of):
    base_frame, comparison_frame = flipped_frames()
    return snapshot_of(dataset=simple_dataset(base_frame), comparison_dataset=simple_dataset(comparison_frame),
                       model=Model(model_architecture=LogisticRegression()))


@pytest.mark.parametrize("scan", ["scan_concept_drift_metrics", "scan_concept_drift_metrics_rca"])
def test_scans_refuse_a_snapshot_without_two_datasets(snapshot_of, stored, datasets, scan):
    snapshot = snapshot_of(dataset=datasets.simple(datasets.frame()), comparison_dataset=None,
                           model=Model(model_architecture=LogisticRegression()))
    with pytest.raises(ValueError) as raised:
        getattr(snapshot, scan)(thresholds={})
    assert str(raised.value) == "Unable to run RCA on concept drift scan on a snapshot  that does not have two datasets"
    assert stored.query(ScanRecord).count() == 0


def test_scan_measures_thresholds_and_stored_record(flipped_snapshot, stored):
    segments, issues, aggregates = flipped_snapshot.scan_concept_drift_metrics(
        thresholds={"kl_divergence": (0.0, 0.5)}, concept_drift_measures=["kl_divergence", "earth_mover_distance"])
    assert list(segments["name"]) == ["all"]
    assert [(row.name, row.measure.__name__, row.threshold) for row in aggregates.itertuples()] == [
        ("concept_drift_above_threshold", "earth_mover_distance", (0.0, 0.2)),
        ("concept_drift_above_threshold", "kl_divergence", (0.0, 0.5)),
    ]
    record = only_scan(stored)
    assert record.type.name == "CONCEPT DRIFT METRICS" and record.status == ScanStatus.COMPLETED


def test_scan_without_a_known_measure_is_refused_before_its_record(flipped_snapshot, stored):
    with pytest.raises(ValueError, match="^Unknown measure 'not a measure': no concept drift measure has that name."):
        flipped_snapshot.scan_concept_drift_metrics(thresholds={}, concept_drift_measures=["not a measure"])
    assert stored.query(ScanRecord).count() == 0


def test_rca_scan_finds_the_flipped_segment_and_is_stored(flipped_snapshot, stored):
    segments, issues, aggregates = flipped_snapshot.scan_concept_drift_metrics_rca(
        thresholds={"jensen_shannon_distance": (0.0, 0.3)}, concept_drift_measures=["jensen_shannon_distance"],
        features=["plan"], max_depth=3)
    best = issues.sort_values("measure_value", ascending=False).iloc[0]
    rule = " ".join(segments.set_index("name").loc[best["segment"], "business_rule"].split())
    assert "`age` >" in rule and "`region` == 1" in rule
    assert list(aggregates["name"]) == ["concept_drift_RCA_above_threshold"]
    record = only_scan(stored)
    assert record.type.name == "CONCEPT DRIFT METRICS RCA" and record.status == ScanStatus.COMPLETED
    assert len(record.segments) == len(segments) and len(record.issues) == len(issues)
    with pytest.raises(TypeError, match="threshold_upper"):
        flipped_snapshot.scan_concept_drift_metrics_rca(threshold_upper=0.3)


@pytest.mark.parametrize("same_data, ignore_lower", [(True, True), (False, False)])
def test_rca_scan_where_a_measure_finds_nothing_is_stored_complete(snapshot_of, stored, datasets, same_data,
                                                                   ignore_lower):
    # Identical datasets drift nowhere; the lower side of an interval from 0 finds nothing either.
    base = datasets.simple(datasets.frame())
    comparison = base if same_data else datasets.simple(datasets.frame(seed=1, shift=1.0))
    snapshot = snapshot_of(dataset=base, comparison_dataset=comparison, model=None)
    _, _, aggregates = snapshot.scan_concept_drift_metrics_rca(
        concept_drift_measures=["jensen_shannon_distance"], features=["plan"], ignore_lower_threshold=ignore_lower)
    empty = aggregates[aggregates["issues_found"] == 0]
    assert len(empty) and set(empty["measure"]) == {"jensen_shannon_distance"}
    record = only_scan(stored)
    assert record.status == ScanStatus.COMPLETED
    assert {aggregate.measure for aggregate in record.issuesaggregate} == {"jensen_shannon_distance"}


@pytest.mark.parametrize("bins", [0, -3])
def test_scan_refuses_fewer_than_one_bin_before_storing(snapshot_of, stored, datasets, bins):
    snapshot = snapshot_of(dataset=datasets.simple(datasets.frame()), model=None,
                           comparison_dataset=datasets.simple(datasets.frame(seed=1)))
    with pytest.raises(ValueError, match="^number_of_bins must be at least 1, not " + str(bins) + ".$"):
        snapshot.scan_concept_drift_metrics(thresholds={}, number_of_bins=bins)
    assert stored.query(ScanRecord).count() == 0


def test_scan_leaves_out_an_all_missing_feature_with_a_warning_naming_it(snapshot_of, stored, datasets, caplog):
    frames = [datasets.frame(), datasets.frame(seed=1)]
    for frame in frames:
        frame["empty"] = np.nan
    snapshot = snapshot_of(dataset=datasets.simple(frames[0]), comparison_dataset=datasets.simple(frames[1]),
                           model=None)
    _, issues, aggregates = snapshot.scan_concept_drift_metrics(thresholds={}, concept_drift_measures=["kl_divergence"])
    assert "Feature empty has no present value in either dataset: it is left out of the concept drift measures" in [
        record.getMessage() for record in caplog.records if record.levelname == "WARNING"]
    tested = len(snapshot.dataset.feature_names) - 1
    assert "empty" not in set(issues["feature"]) and aggregates.loc[0, "total_issues_tested"] == tested
    assert only_scan(stored).status == ScanStatus.COMPLETED


@pytest.mark.parametrize("scan, arguments", [
    ("scan_concept_drift_metrics", {"thresholds": {}}),
    ("scan_concept_drift_metrics_rca", {"features": ["income", "plan"]}),
])
def test_scans_leave_infinite_values_out_of_the_bins(snapshot_of, stored, datasets, scan, arguments):
    frames = [datasets.frame(), datasets.frame(seed=1)]
    for frame in frames:
        frame.loc[frame.index[:3], "income"] = [np.inf, -np.inf, np.inf]
    snapshot = snapshot_of(dataset=datasets.simple(frames[0]), comparison_dataset=datasets.simple(frames[1]),
                           model=None)
    _, _, aggregates = getattr(snapshot, scan)(concept_drift_measures=["jensen_shannon_distance"], **arguments)
    assert len(aggregates) and only_scan(stored).status == ScanStatus.COMPLETED
