"""The thresholds a scan tests: the Kolmogorov-Smirnov p-value tested on its lower side whether its
interval is the default or written out, and the thresholds refused before the scan record opens
(bounds that are no numbers, a name the scan does not compute)."""
import pytest
from sklearn.linear_model import LogisticRegression

import vorq

from helpers.gendered_loans import loans
from helpers.scan_records import refused, scan_count

KS = "kolmogorov_smirnov"
# Enough rows for a validation part the metric scans measure without a warning.
ROWS = 200
DRIFT_SCANS = ["scan_drift_metrics", "scan_target_drift_metrics", "scan_drift_metrics_rca",
               "scan_target_drift_metrics_rca"]


def dataset(frame):
    return vorq.SimpleDatasetBuilder.dataset(features=frame.drop(columns=["gender"]), label="y")


@pytest.fixture
def drifted(snapshot_of):
    """x1 and the label drawn from it move (p-values far below 0.05); x2 does not (p-value 0.71)."""
    comparison = loans(rows=ROWS, seed=1)
    comparison["x1"] += 1.0
    comparison["y"] = (comparison["x1"] > 0).astype(int)
    base = dataset(loans(rows=ROWS))
    # Fitted, for the root-cause scans, which score the model as it is.
    fitted = LogisticRegression().fit(base.features_training, base.target_training)
    return snapshot_of(dataset=base, comparison_dataset=dataset(comparison), model=vorq.Model(model_fitted=fitted))


def ks_scan(snapshot, scan, **arguments):
    arguments.setdefault("thresholds", {})
    return getattr(snapshot, scan)(drift_measures=[KS], **arguments)


def findings(result):
    _, issues, aggregates = result
    found = [] if issues.empty else list(zip(issues["name"], issues["feature"], issues["measure_value"]))
    return found, list(zip(aggregates["name"], aggregates["issues_found"], aggregates["total_issues_tested"]))


@pytest.mark.parametrize("scan", DRIFT_SCANS)
def test_the_default_ks_interval_written_out_is_tested_as_the_default(drifted, scan):
    default = findings(ks_scan(drifted, scan))
    assert default[0], "the drift of x1 or of the label is found"
    assert all("below_threshold" in name for name, _, _ in default[1])
    assert findings(ks_scan(drifted, scan, thresholds={KS: (0.05, 1.0)})) == default


@pytest.mark.parametrize("scan", ["scan_drift_metrics", "scan_drift_metrics_rca"])
def test_a_ks_interval_given_is_tested_above_only_when_neither_side_is_ignored(drifted, scan):
    # Below 0.0 no p-value lies: what is found lies above 0.5, as x2's p-value does (and, in the
    # root-cause scan, that of some segments of x1).
    one_side = findings(ks_scan(drifted, scan, thresholds={KS: (0.0, 0.5)}))
    assert one_side[0] == [] and [name for name, _, _ in one_side[1]] == [
        "feature_drift_RCA_below_threshold" if scan.endswith("_rca") else "feature_drift_below_threshold"]
    both = findings(ks_scan(drifted, scan, thresholds={KS: (0.0, 0.5)}, ignore_lower_threshold=False))
    assert both[0] and all(name.endswith("above_threshold") and value > 0.5 for name, _, value in both[0])
    if scan == "scan_drift_metrics":
        assert {feature for _, feature, _ in both[0]} == {"x2"}


THRESHOLD_SCANS = [("scan_accuracy_metrics", "accuracy"), ("scan_accuracy_metrics_rca", "accuracy"),
                   ("scan_drift_metrics", "psi"), ("scan_target_drift_metrics_rca", "psi"),
                   ("scan_concept_drift_metrics", "kl_divergence")]


@pytest.mark.parametrize("scan, name", THRESHOLD_SCANS)
@pytest.mark.parametrize("bounds, ending", [
    (("0.8", "1.0"), "whose lower and upper bounds are not numbers: give both bounds as numbers, as in (0.8, 1.0)."),
    ((0.8, None), "whose upper bound is not a number: give both bounds as numbers, and leave out a side not to test "
                  "with ignore_upper_threshold=True."),
    ([None, 1], "whose lower bound is not a number: give both bounds as numbers, and leave out a side not to test "
                "with ignore_lower_threshold=True."),
    ((0, "high"), "whose upper bound is not a number: give both bounds as numbers."),
])
def test_bounds_that_are_no_numbers_are_refused_before_the_row(drifted, stored, scan, name, bounds, ending):
    message = refused(drifted, stored, scan, {"thresholds": {name: bounds}}, TypeError)
    assert message == "The threshold of " + repr(name) + " is " + repr(bounds) + ", " + ending


@pytest.mark.parametrize("scan, arguments, message", [
    ("scan_accuracy_metrics", {"metric_filter": ["accuracy"], "thresholds": {"true_pos_rate": (0.5, 1.0)}},
     "A threshold is given for the accuracy metric 'true_pos_rate', which the scan does not compute: "
     "metric_filter=['accuracy'] computes accuracy. Add 'true_pos_rate' to metric_filter, or leave its threshold out."),
    ("scan_accuracy_metrics_rca", {"metric_filter": ["accuracy", "true_neg_rate"],
                                   "thresholds": {"accuracy": (0.5, 1.0), "true_pos_rate": (0.5, 1.0)}},
     "A threshold is given for the accuracy metric 'true_pos_rate', which the scan does not compute: "
     "metric_filter=['accuracy', 'true_neg_rate'] computes accuracy, true_neg_rate. Add 'true_pos_rate' to "
     "metric_filter, or leave its threshold out."),
    ("scan_drift_metrics", {"drift_measures": ["jensen_shannon"], "thresholds": {"psi": (0.0, 0.2)}},
     "A threshold is given for the drift measure 'psi', which the scan does not compute: "
     "drift_measures=['jensen_shannon'] computes jensen_shannon. Add 'psi' to drift_measures, or leave its "
     "threshold out."),
    ("scan_target_drift_metrics_rca", {"drift_measures": ["psi"], "thresholds": {KS: (0.05, 1.0)}},
     "A threshold is given for the drift measure 'kolmogorov_smirnov', which the scan does not compute: "
     "drift_measures=['psi'] computes psi. Add 'kolmogorov_smirnov' to drift_measures, or leave its threshold out."),
    ("scan_concept_drift_metrics", {"concept_drift_measures": ["kl_divergence"],
                                    "thresholds": {"earth_mover_distance": (0.0, 0.2)}},
     "A threshold is given for the concept drift measure 'earth_mover_distance', which the scan does not compute: "
     "concept_drift_measures=['kl_divergence'] computes kl_divergence. Add 'earth_mover_distance' to "
     "concept_drift_measures, or leave its threshold out."),
])
def test_a_threshold_for_a_name_the_scan_does_not_compute_is_refused_before_the_row(drifted, stored, scan, arguments,
                                                                                    message):
    assert refused(drifted, stored, scan, arguments, ValueError) == message


def test_a_threshold_for_a_name_the_scan_computes_still_runs(drifted, stored):
    before = scan_count(stored)
    drifted.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"], thresholds={"psi": (0.0, 0.3)})
    drifted.scan_accuracy_metrics(metric_filter=["accuracy"], thresholds={"accuracy": (0.5, 1.0)})
    assert scan_count(stored) == before + 2
