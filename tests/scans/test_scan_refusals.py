"""Arguments and data that a scan refuses before its scan record opens, built the way a user builds them:
datasets from a frame without naming its categorical columns, a model the first scan fits."""
import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression

import vorq

from helpers.gendered_loans import loans
from helpers.scan_records import scan_count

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


@pytest.mark.parametrize("thresholds", [(0.0, 0.2), [0.0, 0.2], "psi"])
@pytest.mark.parametrize("scan, known, kind, names", THRESHOLD_SCANS)
def test_thresholds_that_are_no_map_are_refused_with_the_known_names(scanned, stored, scan, known, kind, names,
                                                                     thresholds):
    before = scan_count(stored)
    with pytest.raises(TypeError) as error:
        getattr(scanned, scan)(thresholds=thresholds)
    first = names.split(", ")[0]
    assert str(error.value) == ("thresholds map each " + kind + "'s name to its (lower, upper) pair, as in {'" + first
                                + "': (0.0, 0.2)}, not " + repr(thresholds) + ". The known names are " + names + ".")
    assert scan_count(stored) == before


def with_text(frame, seed=0):
    """The frame with an integer code, a text column holding a missing value, and predictions."""
    rng = np.random.default_rng(seed)
    frame = frame.assign(code=rng.choice([0, 1, 2], size=len(frame)),
                         city=rng.choice(np.array(["north", "south", None], dtype=object), size=len(frame)))
    return frame.assign(p=(frame["x1"] > 0).astype(int))


def text_dataset(frame):
    """`cat_col` names the code only: the text column is left in the continuous role."""
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="y", prediction="p", cat_col=["code"],
                                           bias_params=BIAS_PARAMS)


@pytest.fixture
def text_snapshot(snapshot_of):
    return snapshot_of(dataset=text_dataset(with_text(loans())), model=None, bias_params=BIAS_PARAMS,
                       comparison_dataset=text_dataset(with_text(loans(seed=1), seed=1)))


TEXT_MESSAGE = ("The column 'city' holds text but is in the continuous role, where values are compared with a range: "
                "name it in cat_col when building the dataset, to compare its categories.")

# The scans that bin or split the continuous features, each with the arguments it needs.
TEXT_REFUSALS = [
    ("scan_accuracy_metrics_rca", {}),
    ("scan_bias_metrics_rca", {}),
    ("scan_bias_sources", {}),
    ("scan_bias_sources", {"auto": True}),
    ("scan_concept_drift_metrics", {"thresholds": {}}),
    ("scan_concept_drift_metrics_rca", {}),
    ("scan_drift_metrics", {}),
    ("scan_drift_metrics_rca", {}),
    ("scan_drift_metrics_rca", {"features": ["x1", "city"]}),
    # The trees split on every feature, whichever ones they score.
    ("scan_drift_metrics_rca", {"features": ["x1"]}),
    ("scan_concept_drift_metrics_rca", {"features": ["x1"]}),
    ("scan_target_drift_metrics_rca", {}),
    ("scan_leakage", {}),
    ("scan_target_leakage", {}),
    ("scan_demographic_leakage", {}),
]

# The scans that read no continuous range of the text column, or are kept off it.
TEXT_RUNS = [
    ("scan_accuracy_metrics", {"thresholds": {"accuracy": (0.5, 1.0)}}),
    ("scan_bias_metrics", {"thresholds": {}}),
    ("scan_target_drift_metrics", {"thresholds": {}}),
    ("scan_data_issues", {}),
    ("scan_fingerprints", {"other": None}),
    ("scan_drift_metrics", {"features": ["x1"], "drift_measures": ["psi"]}),
    ("scan_accuracy_metrics_rca", {"rca_search_features": ["x1", "code"]}),
]


def _own(snapshot, arguments):
    """The arguments, the snapshot itself standing for None."""
    return {name: snapshot if value is None else value for name, value in arguments.items()}


@pytest.mark.parametrize("scan, arguments", TEXT_REFUSALS)
def test_a_text_column_in_the_continuous_role_is_refused_by_name(text_snapshot, stored, scan, arguments):
    with pytest.raises(TypeError) as error:
        getattr(text_snapshot, scan)(**_own(text_snapshot, arguments))
    assert str(error.value) == TEXT_MESSAGE
    assert scan_count(stored) == 0


@pytest.mark.parametrize("scan, arguments", TEXT_RUNS)
def test_scans_that_read_no_range_of_the_text_column_complete(text_snapshot, stored, scan, arguments):
    getattr(text_snapshot, scan)(**_own(text_snapshot, arguments))
    assert scan_count(stored) == 1


NO_DATASET = ("The snapshot 'kept' holds no dataset in this process: a snapshot read back from the store brings back "
              "its record, not its data or its model. Attach them before scanning: snapshot.dataset = dataset, and "
              "snapshot.comparison_dataset and snapshot.model where the scan uses them.")

# Every scan but the data-issue scan, which has its own message for a snapshot without dataset.
READ_BACK_SCANS = [
    ("scan_accuracy_metrics", {"thresholds": {}}),
    ("scan_accuracy_metrics_rca", {}),
    ("scan_bias_metrics", {"thresholds": {}}),
    ("scan_bias_metrics_rca", {}),
    ("scan_bias_sources", {}),
    ("scan_concept_drift_metrics", {"thresholds": {}}),
    ("scan_concept_drift_metrics_rca", {}),
    ("scan_drift_metrics", {}),
    ("scan_drift_metrics_rca", {}),
    ("scan_target_drift_metrics", {"thresholds": {}}),
    ("scan_target_drift_metrics_rca", {}),
    ("scan_leakage", {}),
    ("scan_target_leakage", {}),
    ("scan_demographic_leakage", {}),
    ("scan_expectations", {"json_suite": [{"expect_column_values_to_not_be_null": "x1"}]}),
    ("scan_data_changes", {"snapshot": None}),
    ("scan_fingerprints", {"other": None}),
]


@pytest.fixture
def read_back(snapshot_of):
    """A stored snapshot as the store gives it back: its record without its datasets or model."""
    created = snapshot_of(name="kept", dataset=bias_dataset(loans()), comparison_dataset=bias_dataset(loans(seed=1)),
                          model=vorq.Model(model_architecture=LogisticRegression()), bias_params=BIAS_PARAMS)
    return created, created.project.snapshots.get_by_name("kept")


@pytest.mark.parametrize("scan, arguments", READ_BACK_SCANS)
def test_a_snapshot_read_back_without_its_dataset_says_how_to_attach_it(read_back, stored, scan, arguments):
    created, snapshot = read_back
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**_own(snapshot, arguments))
    assert str(error.value) == NO_DATASET
    assert scan_count(stored) == 0


def test_a_snapshot_read_back_scans_once_its_dataset_and_model_are_attached(read_back, stored):
    created, snapshot = read_back
    with pytest.raises(ValueError, match="^The snapshot 'kept' holds no dataset in this process"):
        created.scan_data_changes(snapshot)
    snapshot.dataset, snapshot.model = created.dataset, created.model
    _, _, aggregates = snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.5, 1.0)})
    assert "accuracy_below_threshold" in set(aggregates["name"]) and scan_count(stored) == 1
