import json
import math

import pytest
from sklearn.linear_model import LogisticRegression

from vorq import drift_measures
from vorq.config import load_config
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus
from vorq.model import Model

from helpers.scan_fixtures import only_scan

SEGMENT_COLUMNS = ["name", "business_rule", "mask", "tags", "is_global", "number_of_samples",
                   "total_number_of_samples", "raw_business_rule", "parent_segment_business_rule"]
ISSUE_COLUMNS = ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold",
                 "value", "record"]
AGGREGATE_COLUMNS = ["name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found",
                     "threshold"]


@pytest.fixture
def logistic_model():
    return lambda: Model(model_architecture=LogisticRegression())


pytestmark = pytest.mark.usefixtures("no_configuration")


def test_accuracy_scan_end_to_end(snapshot_of, stored, bias_dataset, logistic_model):
    model = logistic_model()
    snapshot = snapshot_of(dataset=bias_dataset, model=model, comparison_dataset=None)
    segments, issues, aggregates = snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.99, 1.0)})
    assert list(segments.columns) == SEGMENT_COLUMNS and list(segments["name"]) == ["all"]
    assert list(issues.columns) == ISSUE_COLUMNS
    assert list(issues["name"]) == ["accuracy_below_threshold"]
    assert issues.loc[0, "threshold"] == (0.99, 1.0)
    assert list(aggregates.columns) == AGGREGATE_COLUMNS
    assert list(aggregates["name"]) == ["accuracy_below_threshold", "true_pos_rate_below_threshold",
                                        "true_neg_rate_below_threshold"]
    assert list(aggregates["issues_found"]) == [1, 0, 0]
    assert snapshot.bias_params is None
    record = only_scan(stored)
    assert record.type.name == "ACCURACY METRICS" and record.status == ScanStatus.COMPLETED
    assert record.name == "Scan 1" and record.end_time is not None
    config = record.config.config["scan_accuracy_metrics"]
    assert config["thresholds"] == {"accuracy": [0.99, 1.0]}
    assert (config["ignore_lower_threshold"], config["ignore_upper_threshold"]) == (False, True)
    assert {metric.name for metric in record.metrics} >= {"accuracy", "true_pos_rate", "true_neg_rate"}
    assert [issue.issue for issue in record.issues] == ["accuracy_below_threshold"]


def test_bias_scan_reads_thresholds_from_its_section(snapshot_of, stored, predicted_dataset, bias_params, tmp_path):
    snapshot = snapshot_of(dataset=predicted_dataset, model=None, comparison_dataset=None, bias_params=bias_params)
    with pytest.raises(TypeError):
        snapshot.scan_bias_metrics()
    document = tmp_path / "config.json"
    document.write_text(json.dumps({"scan_bias_metrics": {"thresholds": {"demographic_parity": [0.0, 0.01]}}}))
    load_config(document)
    _, issues, aggregates = snapshot.scan_bias_metrics()
    assert "demographic_parity_above_threshold" in list(issues["name"])
    assert all(name.endswith("_above_threshold") for name in aggregates["name"])
    # An explicit argument wins over the section.
    _, issues, _ = snapshot.scan_bias_metrics(thresholds={"demographic_parity": (0.0, 1.0)},
                                              metric_filter=["demographic_parity"])
    assert issues.empty
    records = stored.query(ScanRecord).order_by(ScanRecord.name).all()
    assert [record.config.config["scan_bias_metrics"]["thresholds"] for record in records] == [
        {"demographic_parity": [0.0, 0.01]}, {"demographic_parity": [0.0, 1.0]}]


@pytest.mark.parametrize(
    "scan, message",
    [
        ("scan_accuracy_metrics",
         "Unable to scan for accuracy issues on this snapshot as it has no model and the dataset does not provide "
         "predictions."),
        ("scan_bias_metrics",
         "Unable to scan for bias issues on this snapshot as it has no model and the dataset does not provide "
         "predictions."),
    ],
)
def test_metric_scans_check_before_storing(snapshot_of, stored, bias_dataset, bias_params, scan, message):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=None, bias_params=bias_params)
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(thresholds={})
    assert str(error.value) == message
    assert stored.query(ScanRecord).count() == 0


def test_bias_scan_needs_a_bias_dataset(snapshot_of, stored, datasets, logistic_model):
    simple = datasets.simple(datasets.frame())
    snapshot = snapshot_of(dataset=simple, model=logistic_model(), comparison_dataset=None)
    with pytest.raises(ValueError) as error:
        snapshot.scan_bias_metrics(thresholds={})
    assert str(error.value) == ("The snapshot (class " + str(type(simple)) + ") does  not contain an appropriate "
                                "dataset for this scan.")
    # The accuracy scan takes any dataset.
    _, issues, _ = snapshot.scan_accuracy_metrics(thresholds={})
    assert stored.query(ScanRecord).count() == 1


def test_pipeline_refusal_is_stored_failed(snapshot_of, stored, predicted_dataset):
    snapshot = snapshot_of(dataset=predicted_dataset, model=None, comparison_dataset=None)
    with pytest.raises(ValueError, match="Both the upper and lower threshold cannot be ignored."):
        snapshot.scan_accuracy_metrics(thresholds={}, ignore_lower_threshold=True)
    record = only_scan(stored)
    assert record.status == ScanStatus.FAILED and record.end_time is not None


def test_feature_drift_scan_end_to_end(snapshot_of, stored, bias_dataset, shifted_dataset, logistic_model):
    snapshot = snapshot_of(dataset=bias_dataset, model=logistic_model(), comparison_dataset=shifted_dataset)
    segments, issues, aggregates = snapshot.scan_drift_metrics(drift_measures=["jensen_shannon", "psi"],
                                                               thresholds={"psi": (0.0, 0.5)}, number_of_bins=5)
    assert list(segments["name"]) == ["all"] and segments.loc[0, "is_global"]
    assert segments.loc[0, "number_of_samples"] == bias_dataset.number_of_samples
    assert [measure.__name__ for measure in aggregates["measure"]] == ["psi", "jensen_shannon"]
    assert list(aggregates["name"]) == ["feature_drift_above_threshold"] * 2
    assert list(aggregates["threshold"]) == [(0.0, 0.5), (0.0, 0.2)]
    assert list(aggregates["total_issues_tested"]) == [4, 4]
    assert set(issues["name"]) == {"feature_drift_above_threshold"}
    assert "age" in set(issues["feature"])
    record = only_scan(stored)
    assert record.type.name == "DRIFT METRICS" and record.status == ScanStatus.COMPLETED
    config = record.config.config["scan_drift_metrics"]
    assert config["drift_measures"] == ["jensen_shannon", "psi"]
    assert config["extras"] == {"number_of_bins": 5}


def test_feature_drift_scan_takes_significant_features(snapshot_of, stored, bias_dataset, shifted_dataset):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset,
                           significant_features=["income"])
    _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi"])
    assert set(issues["feature"]) == {"income"}


def test_drift_scan_without_a_known_measure_is_refused_before_its_record(snapshot_of, stored, bias_dataset,
                                                                         shifted_dataset):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset)
    with pytest.raises(ValueError) as error:
        snapshot.scan_drift_metrics(drift_measures=["nothing"])
    assert str(error.value).startswith("Unknown measure 'nothing': no drift measure has that name.")
    assert stored.query(ScanRecord).count() == 0


def test_target_drift_scan_end_to_end(snapshot_of, stored, bias_dataset, shifted_dataset):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset)
    with pytest.raises(TypeError):
        snapshot.scan_target_drift_metrics()
    segments, issues, aggregates = snapshot.scan_target_drift_metrics(thresholds={}, issue_storage_limit=0,
                                                                     ignore_lower_threshold=False)
    assert list(segments["name"]) == ["all"]
    assert issues.empty
    assert [measure.__name__ for measure in aggregates["measure"][::2]] == [
        measure.__name__ for measure in drift_measures.DRIFT_MEASURES]
    assert set(aggregates["name"]) == {"target_drift_below_threshold", "target_drift_above_threshold"}
    assert all(total == 1 for total in aggregates["total_issues_tested"])
    assert not any(math.isnan(found) for found in aggregates["issues_found"])
    record = only_scan(stored)
    assert record.type.name == "DRIFT METRICS" and record.config.config["scan_target_drift_metrics"]["issue_storage_limit"] == 0


def test_drift_scan_section_fills_arguments_and_extras(snapshot_of, stored, bias_dataset, shifted_dataset,
                                                       tmp_path, monkeypatch):
    from vorq.pipelines import identify_drift_pipeline

    seen = []
    original = identify_drift_pipeline.CalculateDriftMetricsStep.__init__

    def recording_init(self, *args, **kwargs):
        seen.append(kwargs)
        original(self, *args, **kwargs)

    monkeypatch.setattr(identify_drift_pipeline.CalculateDriftMetricsStep, "__init__", recording_init)
    document = tmp_path / "config.json"
    document.write_text(json.dumps({"scan_drift_metrics": {
        "drift_measures": ["psi"], "features": ["age"], "extras": {"number_of_bins": 3}}}))
    load_config(document)
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=shifted_dataset)
    _, issues, aggregates = snapshot.scan_drift_metrics()
    assert [measure.__name__ for measure in aggregates["measure"]] == ["psi"]
    assert set(issues["feature"]) == {"age"}
    assert seen[0]["number_of_bins"] == 3 and seen[0]["features"] == ["age"]
    config = only_scan(stored).config.config["scan_drift_metrics"]
    assert config["drift_measures"] == ["psi"] and config["extras"] == {"number_of_bins": 3}


@pytest.mark.parametrize("scan", ["scan_drift_metrics", "scan_target_drift_metrics"])
def test_drift_scan_without_comparison_dataset_is_refused_before_opening(snapshot_of, stored, bias_dataset, scan):
    snapshot = snapshot_of(dataset=bias_dataset, model=None, comparison_dataset=None)
    with pytest.raises(ValueError, match="^Unable to scan for drift on this snapshot as it has no comparison dataset"):
        getattr(snapshot, scan)(thresholds={})
    assert stored.query(ScanRecord).count() == 0
