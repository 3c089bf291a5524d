"""The four root-cause scan operations of a snapshot, end to end through the stored scan."""
import pytest

from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus

from helpers.scan_fixtures import only_scan


pytestmark = pytest.mark.usefixtures("no_configuration")


@pytest.mark.parametrize(
    "scan, arguments, type_name, aggregate",
    [
        ("scan_accuracy_metrics_rca", {"thresholds": {"accuracy": (0.75, 1.0)}, "metric_filter": ["accuracy"]},
         "ACCURACY METRICS RCA", "accuracy_RCA_below_threshold"),
        ("scan_bias_metrics_rca", {"metric_filter": ["demographic_parity"], "minimum_segment_size": 5},
         "BIAS METRICS RCA", "demographic_parity_RCA_above_threshold"),
    ],
)
def test_metric_rca_scans_end_to_end(snapshot_of, stored, predicted_dataset, bias_params, scan, arguments,
                                     type_name, aggregate):
    snapshot = snapshot_of(dataset=predicted_dataset, model=None, comparison_dataset=None, bias_params=bias_params)
    segments, issues, aggregates = getattr(snapshot, scan)(**arguments)
    assert list(aggregates["name"]) == [aggregate]
    assert segments.loc[0, "business_rule"] == "all" and len(segments) > 1
    record = only_scan(stored)
    assert record.type.name == type_name and record.status == ScanStatus.COMPLETED
    assert len(record.segments) == len(segments) and len(record.issues) == len(issues)
    assert scan in record.config.config


def test_accuracy_rca_scan_without_bias_params_uses_the_outcome_classes(snapshot_of, stored, predicted_dataset):
    snapshot = snapshot_of(dataset=predicted_dataset, model=None, comparison_dataset=None)
    _, _, aggregates = snapshot.scan_accuracy_metrics_rca(metric_filter=["true_pos_rate"], positive_outcome_class=0)
    assert list(aggregates["name"]) == ["true_pos_rate_RCA_below_threshold"] and snapshot.bias_params is None


@pytest.mark.parametrize("scan, kind", [("scan_accuracy_metrics_rca", "accuracy"), ("scan_bias_metrics_rca", "bias")])
def test_metric_rca_scans_check_before_storing(snapshot_of, stored, bias_dataset, bias_params, scan, kind):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=None, bias_params=bias_params)
    with pytest.raises(ValueError, match="^Unable to scan for " + kind + " issues on this snapshot as it has no model "
                                         "and the dataset has no predictions.$"):
        getattr(snapshot, scan)()
    assert stored.query(ScanRecord).count() == 0


def test_bias_rca_scan_needs_a_bias_dataset(snapshot_of, stored, datasets):
    snapshot = snapshot_of(dataset=datasets.simple(datasets.frame()), model=None, comparison_dataset=None)
    with pytest.raises(ValueError, match="does  not contain an appropriate dataset"):
        snapshot.scan_bias_metrics_rca()


def test_feature_drift_rca_scan_end_to_end(snapshot_of, stored, bias_dataset, shifted_dataset):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset)
    segments, issues, aggregates = snapshot.scan_drift_metrics_rca(
        drift_measures=["kolmogorov_smirnov", "psi"], features=["income", "region"], minimum_segment_size=10)
    assert list(aggregates["name"]) == ["feature_drift_RCA_above_threshold", "feature_drift_RCA_below_threshold"]
    assert [measure.__name__ for measure in aggregates["measure"]] == ["psi", "kolmogorov_smirnov"]
    assert tuple(aggregates.loc[1, "threshold"]) == (0.05, 1.0) and set(issues["feature"]) <= {"income", "region"}
    record = only_scan(stored)
    assert record.type.name == "DRIFT METRICS RCA" and record.status == ScanStatus.COMPLETED
    assert len(record.segments) == len(segments)


def test_target_drift_rca_scan_end_to_end(snapshot_of, stored, bias_dataset, shifted_dataset):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset)
    segments, _, aggregates = snapshot.scan_target_drift_metrics_rca(drift_measures=["psi"])
    assert list(aggregates["name"]) == ["target_drift_RCA_above_threshold"]
    assert aggregates.loc[0, "features"] == {"approved"} and segments.loc[0, "business_rule"] == "all"
    assert only_scan(stored).type.name == "DRIFT METRICS RCA"
    with pytest.raises(TypeError):
        snapshot.scan_target_drift_metrics_rca(number_of_bins=5)


def test_drift_rca_scan_without_a_known_measure_is_refused_before_its_record(snapshot_of, stored, bias_dataset,
                                                                             shifted_dataset):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset)
    with pytest.raises(ValueError, match="^Unknown measure 'nothing': no drift measure has that name."):
        snapshot.scan_drift_metrics_rca(drift_measures=["nothing"])
    assert stored.query(ScanRecord).count() == 0


@pytest.fixture
def readme_snapshot(snapshot_of):
    """The README's first snapshot, built as the README builds it: its model is not fitted yet."""
    from sklearn.ensemble import RandomForestClassifier

    import vorq

    columns = ["age", "income", "credit_score", "debt_to_income", "gender", "approved"]
    frame = vorq.load_sample("loan_applications")[columns]
    bias = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                               positive_outcome_label=1, negative_outcome_label=0)
    dataset = vorq.BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=bias)
    model = vorq.Model(model_architecture=RandomForestClassifier(n_estimators=10, random_state=0))
    return snapshot_of(dataset=dataset, model=model, bias_params=bias)


@pytest.mark.parametrize("scan, kind, fitting_scan", [
    ("scan_accuracy_metrics_rca", "accuracy", "scan_accuracy_metrics"),
    ("scan_bias_metrics_rca", "bias", "scan_bias_metrics"),
])
def test_metric_rca_scan_refuses_a_model_not_fitted_yet_before_storing(readme_snapshot, stored, scan, kind,
                                                                       fitting_scan):
    with pytest.raises(ValueError, match="^Unable to scan for " + kind + " issues on this snapshot as its model "
                                         r"holds no fitted estimator: pass a fitted one \(vorq.Model\(model_fitted="
                                         r"\.\.\.\)\) or run " + fitting_scan + " first, which fits it.$"):
        getattr(readme_snapshot, scan)()
    assert stored.query(ScanRecord).count() == 0
    assert readme_snapshot.model.model_fitted is None


def test_readme_flow_of_a_plain_then_root_cause_and_bias_source_scans_warns_nothing_of_feature_names(readme_snapshot, stored):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        readme_snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})
        readme_snapshot.scan_accuracy_metrics_rca()
        readme_snapshot.scan_bias_metrics_rca()
        readme_snapshot.scan_bias_sources()
    assert [str(warning.message) for warning in caught if "feature names" in str(warning.message)] == []
    assert [record.status for record in stored.query(ScanRecord).all()] == [ScanStatus.COMPLETED] * 4


@pytest.fixture
def flagged_snapshot(snapshot_of, datasets, bias_params):
    """Datasets with a feature of truth values that their builder counts continuous (it is given the
    categorical features only); in the comparison rows income drifts where the flag is set."""
    import numpy as np

    base, comparison = datasets.frame(rows=300), datasets.frame(rows=300, seed=1)
    for frame, seed in ((base, 2), (comparison, 3)):
        frame["flag"] = np.random.default_rng(seed).random(len(frame)) > 0.5
    comparison.loc[comparison["flag"], "income"] += 30
    snapshot = snapshot_of(dataset=datasets.bias(base, predictions=True), model=None, bias_params=bias_params,
                           comparison_dataset=datasets.bias(comparison, predictions=True))
    assert "flag" in snapshot.dataset.continuous_features
    return snapshot, base


@pytest.mark.parametrize("scan, arguments, splits_on_flag", [
    ("scan_drift_metrics_rca", {"drift_measures": ["psi"], "features": ["region", "flag"]}, True),
    ("scan_concept_drift_metrics_rca", {"concept_drift_measures": ["jensen_shannon_distance"]}, False),
    ("scan_bias_metrics_rca", {"metric_filter": ["demographic_parity"], "minimum_segment_size": 5}, False),
    ("scan_accuracy_metrics_rca", {"metric_filter": ["accuracy"], "minimum_segment_size": 5}, False),
    ("scan_drift_metrics", {"drift_measures": ["psi"]}, False),
])
def test_scans_take_a_feature_of_truth_values_as_two_categories(flagged_snapshot, stored, scan, arguments,
                                                                splits_on_flag):
    from vorq import rule_text

    snapshot, base = flagged_snapshot
    segments, _, _ = getattr(snapshot, scan)(**arguments)
    assert only_scan(stored).status == ScanStatus.COMPLETED
    rules = [rule for rule in segments["raw_business_rule"] if rule and "`flag`" in rule]
    assert bool(rules) or not splits_on_flag
    for rule in rules:
        rows = rule_text.evaluate(base, rule)
        for clause in rule_text.parse_rule(rule):
            if clause.column == "flag":
                assert isinstance(clause.value, bool)
                kept = rule_text.evaluate(base, rule_text.format_clause("flag", clause.operator, clause.value))
                assert kept[rows].all()


@pytest.mark.parametrize("scan, name, arguments", [
    ("scan_accuracy_metrics_rca", "accuracy", {}),
    ("scan_bias_metrics_rca", "demographic_parity", {}),
    ("scan_drift_metrics_rca", "psi", {}),
    ("scan_target_drift_metrics_rca", "psi", {"ignore_lower_threshold": False}),
    ("scan_concept_drift_metrics_rca", "jensen_shannon_distance", {}),
])
def test_rca_scans_refuse_a_nan_bound_of_a_tested_side_before_storing(snapshot_of, stored, predicted_dataset,
                                                                      shifted_dataset, bias_params, scan, name,
                                                                      arguments):
    snapshot = snapshot_of(dataset=predicted_dataset, model=None, comparison_dataset=shifted_dataset,
                           bias_params=bias_params)
    nan = float("nan")
    side = "lower" if scan == "scan_accuracy_metrics_rca" or arguments else "upper"
    with pytest.raises(ValueError, match="^The " + side + " threshold of '" + name + "' is NaN, beyond which no "
                                         "value lies: give it a number, or set ignore_" + side + "_threshold=True.$"):
        getattr(snapshot, scan)(thresholds={name: (nan, nan)}, **arguments)
    assert stored.query(ScanRecord).count() == 0


def test_a_nan_bound_of_an_ignored_side_is_never_read(snapshot_of, stored, predicted_dataset):
    snapshot = snapshot_of(dataset=predicted_dataset, model=None, comparison_dataset=None)
    _, _, aggregates = snapshot.scan_accuracy_metrics_rca(thresholds={"accuracy": (0.75, float("nan"))},
                                                         metric_filter=["accuracy"])
    assert list(aggregates["name"]) == ["accuracy_RCA_below_threshold"]
    assert only_scan(stored).status == ScanStatus.COMPLETED


def test_a_feature_without_comparison_values_is_named_in_one_warning_per_scan_and_not_counted(snapshot_of, stored, datasets, caplog):
    import warnings

    import numpy as np

    # The comparison holds no income at all: no drift of it can be measured, and NumPy's warning of the
    # division that finds so stays inside.
    base, comparison = datasets.frame(rows=300), datasets.frame(rows=300, seed=1, shift=1.0)
    comparison["income"] = np.nan
    snapshot = snapshot_of(dataset=datasets.bias(base), model=None, comparison_dataset=datasets.bias(comparison))
    caplog.set_level("WARNING")
    counts = []
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        for features in (["income", "region"], ["region"]):
            _, _, aggregates = snapshot.scan_drift_metrics_rca(
                drift_measures=["jensen_shannon", "kolmogorov_smirnov"], features=features, minimum_segment_size=10)
            counts.append(aggregates[["name", "total_issues_tested", "issues_found"]].values.tolist())
    # One warning for the scan that met income, none for the scan without it.
    assert [record.getMessage() for record in caplog.records if "could not be computed" in record.getMessage()] == [
        "Measures that could not be computed, and are not counted as tested: jensen_shannon, kolmogorov_smirnov "
        "for the feature income (in 1 segment)."]
    # Income adds no test to the aggregates: they count what region alone gives.
    assert counts[0] == counts[1]
