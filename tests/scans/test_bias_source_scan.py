"""The bias-source scan through the public API: the loan sample and a real table in both forms, a planted
biased segment, and the checks before and after the scan record opens."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import vorq

from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus
from vorq.measures import CORRELATION_MEASURES, correlation_measure
from vorq.pipelines import identify_pipeline
from vorq.rule_text import evaluate

from helpers.planted_bias import planted
from helpers.sample_cases import breast_cancer_case, loan_case
from pipelines.bias_fixtures import PARAMS, bias_dataset


pytestmark = pytest.mark.usefixtures("no_configuration")


def scan(snapshot, **arguments):
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # fitted and asked with the same kind of input
        return snapshot.scan_bias_sources(**arguments)


@pytest.mark.parametrize("case", [loan_case, breast_cancer_case], ids=["loan sample", "breast cancer"])
@pytest.mark.parametrize("auto", [False, True], ids=["clusters", "trees"])
def test_samples_and_a_real_table(snapshot_of, stored, case, auto):
    dataset, bias_params, model, _ = case()
    snapshot = snapshot_of(dataset=dataset, model=model, bias_params=bias_params)
    segments, issues, aggregates = scan(snapshot, auto=auto, nr_groups=8)
    assert len(segments) > 0 and len(issues) > 0
    assert aggregates["name"].tolist()[:7] == ["missing_sample", "low_unpriv_sample", "low_priv_sample",
                                               "skewed_priv_sample", "skewed_unpriv_sample", "low_volume_group",
                                               "limited_features_issue"]
    # Without a minimum segment size, 2 % of the training rows.
    assert aggregates["threshold"][5] == (dataset.number_of_training_samples * 0.02, math.inf)
    assert set(issues["segment"]) <= set(segments["name"])
    (record,) = stored.query(ScanRecord).all()
    assert record.status == ScanStatus.COMPLETED
    assert len(record.segments) == len(segments) and len(record.issues) == len(issues)
    assert record.name == "Scan 1"


@pytest.mark.parametrize("auto, arguments", [(False, dict(nr_groups=4)), (True, {})], ids=["clusters", "trees"])
def test_a_planted_biased_segment_ranks_first(snapshot_of, stored, auto, arguments):
    dataset, model = planted()
    snapshot = snapshot_of(dataset=dataset, model=model, bias_params=PARAMS)
    segments, issues, _ = scan(snapshot, auto=auto, minimum_segment_size=40, **arguments)
    limited = issues[issues["name"] == "limited_features_issue"].sort_values("metric_value", ascending=False,
                                                                          kind="stable")
    top = limited.iloc[0]
    assert top["metric_value"] == 1.0
    [mask] = segments[segments["name"] == top["segment"]]["mask"].tolist()
    zone = dataset.features_training["zone"].to_numpy()
    assert (zone[np.asarray(mask, dtype=bool)] == 3000).all()


def test_the_scan_refuses_other_datasets_and_empty_training_parts(snapshot_of, stored, datasets):
    simple = snapshot_of(dataset=datasets.simple(datasets.frame()), model=None, bias_params=None)
    with pytest.raises(ValueError) as error:
        simple.scan_bias_sources()
    assert str(error.value).startswith("The snapshot (class ") and "does  not contain" in str(error.value)
    empty = datasets.bias(datasets.frame())
    empty._x_train = empty._x_train.iloc[:0]
    snapshot = snapshot_of(dataset=empty, model=None, bias_params=PARAMS)
    with pytest.raises(ValueError) as error:
        snapshot.scan_bias_sources()
    assert str(error.value) == "The snapshot contains no training data to scan for bias sources."
    assert stored.query(ScanRecord).count() == 0


@pytest.mark.parametrize("groups", [lambda rows: 0, lambda rows: rows, lambda rows: rows + 1, lambda rows: 10 * rows],
                         ids=["none", "one row each", "one too many", "many"])
def test_more_groups_than_training_rows_are_refused_before_the_row_opens(snapshot_of, stored, groups):
    dataset, model = planted(rows=40)
    rows = dataset.number_of_training_samples
    nr_groups = groups(rows)
    snapshot = snapshot_of(dataset=dataset, model=model, bias_params=PARAMS)
    with pytest.raises(ValueError) as error:
        scan(snapshot, nr_groups=nr_groups)
    one_each = (" With as many groups as rows every group holds one row, which its per-segment split cannot "
                "divide." if nr_groups == rows else "")
    assert str(error.value) == ("nr_groups is " + str(nr_groups) + ", but the scan clusters the " + str(rows)
                                + " training rows into nr_groups groups: give nr_groups from 1 to " + str(rows - 1)
                                + ", or auto=True to find the segments by trees." + one_each)
    assert stored.query(ScanRecord).count() == 0


def test_an_unknown_measure_fails_after_the_data_pipeline(snapshot_of, stored):
    dataset, model = planted(rows=200)
    snapshot = snapshot_of(dataset=dataset, model=model, bias_params=PARAMS)
    with pytest.raises(ValueError) as error:
        scan(snapshot, continuous_continuous_measure="nope", binary_continuous_measure="none either")
    assert str(error.value) == 'Unable to find continuous/continuous correlation  measure "nope"'
    (record,) = stored.query(ScanRecord).all()
    assert record.status == ScanStatus.FAILED and record.end_time is not None


def test_registered_and_cross_kind_measures_are_accepted(snapshot_of, stored, monkeypatch):
    made = []
    original = identify_pipeline.IdentifyBiasSources.__init__

    def spy(self, *args, **kwargs):
        made.append(kwargs)
        original(self, *args, **kwargs)

    monkeypatch.setattr(identify_pipeline.IdentifyBiasSources, "__init__", spy)

    def half(x, y):
        return 0.5

    registered = correlation_measure(half)
    dataset, model = planted(rows=200)
    snapshot = snapshot_of(dataset=dataset, model=model, bias_params=PARAMS)
    try:
        scan(snapshot, nr_groups=2, continuous_continuous_measure="cramersv", binary_continuous_measure="half")
    finally:
        CORRELATION_MEASURES.remove(registered)
    [arguments] = made
    assert arguments["continuous_continuous_measure"].__name__ == "cramersv"
    assert arguments["binary_continuous_measure"] is registered
    assert arguments["min_cluster_size"] == 200 * 0.02 and arguments["group_def"] == ["unsupervised"]


class Refusing:
    """A model architecture that refuses everyone."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.zeros(len(x), dtype=int)


def counted_rows(cells):
    """A table of the rows (feature values, group, outcome) repeated as often as each cell says."""
    rows = [dict(values, group=group, y=y) for values, group, y, count in cells for _ in range(count)]
    return pd.DataFrame(rows)


def tree_scan(snapshot_of, table, **columns):
    dataset = bias_dataset(table, valid=table.iloc[:100], **columns)
    snapshot = snapshot_of(dataset=dataset, model=vorq.Model(model_architecture=Refusing()), bias_params=PARAMS)
    return dataset, scan(snapshot, auto=True)


def test_trees_never_split_a_column_at_its_largest_value(snapshot_of, stored):
    # Within each value of k both groups share one rate, yet over all rows they do not: the largest
    # value of k scores the whole skew, and its <= side would hold every row again.
    cells = []
    for k, (privileged, unprivileged, rate) in enumerate([(250, 50, 0.6)] * 2 + [(50, 250, 0.4)] * 2):
        for group, rows in (("m", privileged), ("f", unprivileged)):
            positive = round(rows * rate)
            cells += [({"k": k}, group, 1, positive), ({"k": k}, group, 0, rows - positive)]
    table = counted_rows(cells)
    assert len(table) == 1200
    _, (segments, _, _) = tree_scan(snapshot_of, table, continuous=("k",))
    assert len(segments) > 0


def test_a_single_class_target_is_refused_before_the_scan_opens(snapshot_of, stored):
    table = pd.DataFrame({"x": np.arange(40.0), "y": 1, "group": ["m", "f"] * 20})
    with pytest.raises(ValueError) as error:
        tree_scan(snapshot_of, table)
    assert str(error.value) == ("The target 'y' holds the single class 1 in the training data; the automatic "
                                "bias-source scan needs two classes.")
    assert stored.query(ScanRecord).count() == 0


@pytest.mark.parametrize("listed", ["continuous", "categorical"])
def test_boolean_features_are_two_valued_categories(snapshot_of, stored, listed):
    # Among flagged rows the unprivileged are approved half as often as the privileged.
    cells = []
    for flag, unprivileged_positive in ((True, 30), (False, 60)):
        cells += [({"flag": flag}, "m", 1, 60), ({"flag": flag}, "m", 0, 40),
                  ({"flag": flag}, "f", 1, unprivileged_positive), ({"flag": flag}, "f", 0, 100 - unprivileged_positive)]
    table = counted_rows(cells)
    kinds = dict(continuous=("flag",), categorical=()) if listed == "continuous" else dict(
        continuous=(), categorical=("flag",))
    dataset, (segments, _, _) = tree_scan(snapshot_of, table, **kinds)
    rules = segments["business_rule"].tolist()
    assert "`flag` == True" in rules
    features = dataset.features_training
    for rule, mask in zip(rules, segments["mask"]):
        assert evaluate(features, rule).tolist() == list(mask)


def test_a_float_column_with_missing_values_is_split_and_its_rules_read_back(snapshot_of, stored):
    # Below 30 hours the unprivileged are approved a third as often as the privileged; a tenth of
    # the hours are missing, and those rows take the right side of every threshold.
    rng = np.random.default_rng(4)
    n = 1200
    hours = rng.uniform(10.0, 60.0, n).round(1)
    group = rng.choice(["m", "f"], n)
    y = (rng.random(n) < np.where((hours < 30.0) & (group == "f"), 0.2, 0.6)).astype(int)
    hours[rng.random(n) < 0.1] = np.nan
    table = pd.DataFrame({"hours": hours, "y": y, "group": group})
    dataset, (segments, _, _) = tree_scan(snapshot_of, table, continuous=("hours",))
    rules = segments["business_rule"].tolist()
    assert any(rule.startswith("`hours` <= ") for rule in rules)
    assert any(rule.startswith("not `hours` <= ") for rule in rules)
    features = dataset.features_training
    for rule, mask in zip(rules, segments["mask"]):
        assert evaluate(features, rule).tolist() == list(mask)
    missing = np.isnan(features["hours"].to_numpy())
    assert all(mask[missing].all() for rule, mask in zip(rules, segments["mask"])
               if rule.startswith("not `hours`") and " and " not in rule)
