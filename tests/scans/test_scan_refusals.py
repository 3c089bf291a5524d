"""Arguments and data that a scan refuses before its scan record opens, built the way a user builds them:
datasets from a frame without naming its categorical columns, a model the first scan fits."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import vorq
from vorq.db.models import Scan as ScanRecord

ACCURACY = "accuracy, true_pos_rate, true_neg_rate"
BIAS = "demographic_parity, equal_odds_tpr, equal_odds_tnr, equal_opportunity, individual_fairness"
DRIFT = "psi, jensen_shannon, kolmogorov_smirnov"
CONCEPT_DRIFT = "earth_mover_distance, jensen_shannon_distance, kl_divergence"

# Every scan that takes thresholds, with a name it knows and the known names it lists.
THRESHOLD_SCANS = [
    ("scan_accuracy_metrics", "accuracy", "accuracy metric", ACCURACY),
    ("scan_accuracy_metrics_rca", "accuracy", "accuracy metric", ACCURACY),
    ("scan_bias_metrics", "demographic_parity", "bias metric", BIAS),
    ("scan_bias_metrics_rca", "demographic_parity", "bias metric", BIAS),
    ("scan_drift_metrics", "psi", "drift measure", DRIFT),
    ("scan_target_drift_metrics", "psi", "drift measure", DRIFT),
    ("scan_drift_metrics_rca", "psi", "drift measure", DRIFT),
    ("scan_target_drift_metrics_rca", "psi", "drift measure", DRIFT),
    ("scan_concept_drift_metrics", "kl_divergence", "concept drift measure", CONCEPT_DRIFT),
    ("scan_concept_drift_metrics_rca", "kl_divergence", "concept drift measure", CONCEPT_DRIFT),
]


def loans(rows=120, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x1": rng.normal(size=rows), "x2": rng.normal(size=rows),
                          "gender": rng.choice(["male", "female"], size=rows)})
    frame["y"] = (frame["x1"] + rng.normal(size=rows) > 0).astype(int)
    return frame


BIAS_PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                  positive_outcome_label=1, negative_outcome_label=0)


def bias_dataset(frame):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=BIAS_PARAMS)


@pytest.fixture
def scanned(snapshot_of):
    """A snapshot of a bias dataset and its comparison, its model fitted by a first accuracy scan."""
    snapshot = snapshot_of(dataset=bias_dataset(loans()), comparison_dataset=bias_dataset(loans(seed=1)),
                           model=vorq.Model(model_architecture=LogisticRegression()), bias_params=BIAS_PARAMS)
    snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.5, 1.0)})
    return snapshot


def scan_count(session):
    session.expire_all()
    return session.query(ScanRecord).count()


@pytest.mark.parametrize("scan, known, kind, names", THRESHOLD_SCANS)
def test_a_threshold_naming_no_metric_or_measure_is_refused_with_the_known_names(scanned, stored, scan, known,
                                                                                 kind, names):
    before = scan_count(stored)
    with pytest.raises(ValueError) as error:
        getattr(scanned, scan)(thresholds={known: (0.0, 1.0), "acuracy": (0.9, 1.0)})
    assert str(error.value) == ("Unknown threshold 'acuracy': no " + kind + " has that name. The known names are "
                                + names + ".")
    assert scan_count(stored) == before


@pytest.mark.parametrize("bounds", [0.9, (0.9,), (0.1, 0.5, 0.9), "01", None, {"lower": 0.1, "upper": 0.9}])
@pytest.mark.parametrize("scan, known, kind, names", THRESHOLD_SCANS)
def test_a_threshold_that_is_no_pair_is_refused_naming_its_key(scanned, stored, scan, known, kind, names, bounds):
    before = scan_count(stored)
    with pytest.raises(ValueError) as error:
        getattr(scanned, scan)(thresholds={known: bounds})
    assert str(error.value) == ("The threshold of '" + known + "' must be a (lower, upper) pair, not " + repr(bounds)
                                + ".")
    assert scan_count(stored) == before


@pytest.mark.parametrize("bounds", [(0.0, 1.0), [0.0, 1.0], np.array([0.0, 1.0])])
def test_pairs_of_any_ordered_form_still_run(scanned, stored, bounds):
    _, _, aggregates = scanned.scan_accuracy_metrics(thresholds={"accuracy": bounds})
    assert "accuracy_below_threshold" in set(aggregates["name"])
    _, _, aggregates = scanned.scan_drift_metrics(thresholds={"psi": bounds}, drift_measures=["psi"])
    assert [list(pair) for pair in aggregates["threshold"]] == [[0.0, 1.0]]


@pytest.mark.parametrize("scan", ["scan_drift_metrics_rca", "scan_target_drift_metrics_rca",
                                  "scan_concept_drift_metrics_rca", "scan_concept_drift_metrics"])
@pytest.mark.parametrize("dropped", [["x1"], ["x1", "x2"]])
def test_a_comparison_dataset_without_some_of_the_columns_is_refused_naming_them(snapshot_of, stored, scan, dropped):
    snapshot = snapshot_of(dataset=bias_dataset(loans()), model=None, bias_params=BIAS_PARAMS,
                           comparison_dataset=bias_dataset(loans(seed=1).drop(columns=dropped)))
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(thresholds={})
    columns = ", ".join(repr(name) for name in dropped)
    assert str(error.value) == ("The comparison dataset lacks the column" + ("s " if len(dropped) > 1 else " ")
                                + columns + " of the dataset: the scan compares each of the dataset's columns with "
                                "the same column of the comparison dataset.")
    assert scan_count(stored) == 0


def test_a_comparison_dataset_with_more_columns_is_scanned(snapshot_of, stored):
    snapshot = snapshot_of(dataset=bias_dataset(loans().drop(columns=["x2"])), model=None, bias_params=BIAS_PARAMS,
                           comparison_dataset=bias_dataset(loans(seed=1)))
    segments, _, _ = snapshot.scan_drift_metrics_rca(drift_measures=["psi"])
    assert len(segments) >= 1 and scan_count(stored) == 1
