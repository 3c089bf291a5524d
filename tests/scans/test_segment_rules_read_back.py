"""Every segment rule that a tree scan writes on the shipped samples reads back through the rule-text
module and selects the segment's own rows: a user can copy a rule from a scan's frame into a mask or a
further scan."""
import resource
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder

import vorq
from vorq import rule_text

from helpers.sample_cases import model_for

TEXT = ["region", "home_ownership", "loan_purpose"]
PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                             positive_outcome_label=1, negative_outcome_label=0)


pytestmark = pytest.mark.usefixtures("no_configuration")


def loan_dataset(name):
    # Text categories, so that rules hold quoted values and lists of them.
    return vorq.BiasDatasetBuilder.dataset(
        features=vorq.load_sample(name), label="approved", cat_col=TEXT, id_col=["applicant_id"],
        date_col=["application_date"], bias_params=PARAMS, register_creation=False)


# The scan, its arguments and the rows its segments count: the base dataset's validation part, its
# training part or all its rows.
SCANS = [
    ("scan_accuracy_metrics_rca", {"thresholds": {"accuracy": (0.6, 1.0)}, "metric_filter": ["accuracy"]}, "_x_valid"),
    ("scan_bias_metrics_rca", {"metric_filter": ["demographic_parity"]}, "_x_valid"),
    ("scan_drift_metrics_rca", {"drift_measures": ["psi"], "features": ["income", "loan_amount", "region"]},
     "_all_data"),
    ("scan_target_drift_metrics_rca", {"drift_measures": ["psi"]}, "_all_data"),
    ("scan_concept_drift_metrics_rca", {}, "_all_data"),
    ("scan_bias_sources", {"auto": True}, "_x_train"),
]


@pytest.mark.parametrize("scan, arguments, part", SCANS, ids=[scan for scan, _, _ in SCANS])
def test_segment_rules_read_back_to_the_segments_rows(snapshot_of, stored, scan, arguments, part):
    base = loan_dataset("loan_applications")
    snapshot = snapshot_of(dataset=base, comparison_dataset=loan_dataset("loan_applications_shifted"),
                           model=model_for(base, TEXT), bias_params=PARAMS)
    assert_rules_read_back(snapshot, scan, arguments, getattr(base, part), more_than=5)


def assert_rules_read_back(snapshot, scan, arguments, rows, more_than):
    """Runs the scan after the accuracy scan that fits the model; each of its (more than `more_than`)
    segment rules selects exactly the segment's rows among `rows`."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # fitted and asked with the same kind of input
        snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})  # fits the model
        segments, _, _ = getattr(snapshot, scan)(**arguments)
    rules = segments[segments["business_rule"] != "all"]
    assert len(rules) > more_than
    for rule, size, mask in zip(rules["business_rule"], rules["number_of_samples"], rules["mask"]):
        selected = rule_text.evaluate(rows, rule)
        assert int(selected.sum()) == size, rule
        assert np.array_equal(selected, np.asarray(mask, dtype=bool)), rule


def ids_and_gaps(seed, missing):
    """900 rows with ids of which float64 cannot tell 2**60 from 2**60 + 1, texts and integer codes
    (as nullable integers, so categorical, and as floats), with missing values or without, and a
    target and group that depend on the ids; the comparison frame (seed 1) drifts on id 2**60 + 1."""
    rng = np.random.default_rng(seed)
    rows = 900
    gaps = [None] if missing else []
    frame = pd.DataFrame({
        "big": rng.choice(np.array([0, 2**60, 2**60 + 1], dtype=np.int64), rows),
        "city": rng.choice(np.array(["Oslo", "Rome"] + gaps + [np.nan] * missing, dtype=object), rows),
        "code": pd.array(rng.choice([0, 1, 2] + gaps, rows), dtype="Int64"),
        "level": rng.choice([0.0, 1.0] + [np.nan] * missing, rows),
        "x": rng.normal(size=rows),
        "group": rng.choice(["p", "u"], rows),
    })
    odd = frame["big"].to_numpy() == 2**60 + 1
    frame["x"] += np.where(odd, 2.0 * seed, 0.0)
    frame["y"] = ((frame["x"] > 0) != (odd & (seed == 1)) | (rng.random(rows) < 0.2)).astype(np.int64)
    return frame


GAPS_PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="group", privileged="p", unprivileged="u",
                                                  positive_outcome_label=1, negative_outcome_label=0)


def as_texts(values):
    return pd.DataFrame(values).astype(str).to_numpy()


def as_numbers(values):
    return pd.DataFrame(values).apply(pd.to_numeric).to_numpy(dtype=float, na_value=np.nan)


def gaps_model(dataset):
    """A forest behind one-hot texts and imputed numbers, whatever holds the missing values."""
    names = list(dataset.feature_names)
    texts = [names.index("city")]
    numbers = [position for position in range(len(names)) if position not in texts]
    encoding = ColumnTransformer([
        ("text", make_pipeline(FunctionTransformer(as_texts), OneHotEncoder(handle_unknown="ignore")), texts),
        ("numbers", make_pipeline(FunctionTransformer(as_numbers), SimpleImputer()), numbers),
    ])
    return vorq.Model(model_architecture=make_pipeline(encoding, RandomForestClassifier(n_estimators=10,
                                                                                        random_state=0)))


@pytest.fixture
def bounded_memory():
    """Caps this process's address space 4 GiB above what it holds: a tree that grew without end
    would fail the test with a memory error rather than take the machine's memory."""
    with open("/proc/self/status") as status:
        held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    cap = held + 4 * 2**30
    resource.setrlimit(resource.RLIMIT_AS, (cap if hard == resource.RLIM_INFINITY else min(cap, hard), hard))
    yield
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


GAP_SCANS = [
    ("scan_accuracy_metrics_rca", {"thresholds": {"accuracy": (0.55, 1.0)}, "metric_filter": ["accuracy"]},
     "_x_valid"),
    ("scan_bias_metrics_rca", {"metric_filter": ["demographic_parity"]}, "_x_valid"),
    ("scan_drift_metrics_rca", {"drift_measures": ["psi"]}, "_all_data"),
    ("scan_target_drift_metrics_rca", {"drift_measures": ["psi"]}, "_all_data"),
    ("scan_concept_drift_metrics_rca", {}, "_all_data"),
    ("scan_bias_sources", {"auto": True}, "_x_train"),
]


@pytest.mark.parametrize("missing", [True, False], ids=["missing-values", "no-missing-values"])
@pytest.mark.parametrize("scan, arguments, part", GAP_SCANS, ids=[scan for scan, _, _ in GAP_SCANS])
def test_rules_on_wide_ids_and_missing_categories_read_back(snapshot_of, stored, bounded_memory, scan, arguments,
                                                            part, missing):
    base, comparison = (vorq.BiasDatasetBuilder.dataset(features=ids_and_gaps(seed, missing), label="y",
                                                        bias_params=GAPS_PARAMS, register_creation=False)
                        for seed in (0, 1))
    snapshot = snapshot_of(dataset=base, comparison_dataset=comparison, model=gaps_model(base),
                           bias_params=GAPS_PARAMS)
    assert_rules_read_back(snapshot, scan, arguments, getattr(base, part), more_than=3)


def drift_in_a_column_with_gaps(seed):
    """900 rows whose `x` drifts (in the comparison frame, seed 1) only where `v` lies above 0.5; 5% of
    `v` is missing, and `noise` holds nothing."""
    rng = np.random.default_rng(seed)
    rows = 900
    v = rng.normal(size=rows)
    frame = pd.DataFrame({
        "v": np.where(rng.random(rows) < 0.05, np.nan, v),
        "noise": rng.normal(size=rows),
        "city": rng.choice(np.array(["Oslo", "Rome"], dtype=object), rows),
        "x": rng.normal(size=rows) + np.where(v > 0.5, 2.0 * seed, 0.0),
        "group": rng.choice(["p", "u"], rows),
    })
    frame["y"] = ((frame["x"] > 0) | (rng.random(rows) < 0.2)).astype(np.int64)
    return frame


def test_a_drift_in_a_column_with_missing_values_is_found_on_it(snapshot_of, stored):
    base, comparison = (vorq.BiasDatasetBuilder.dataset(features=drift_in_a_column_with_gaps(seed), label="y",
                                                        bias_params=GAPS_PARAMS, register_creation=False)
                        for seed in (0, 1))
    snapshot = snapshot_of(dataset=base, comparison_dataset=comparison, model=gaps_model(base),
                           bias_params=GAPS_PARAMS)
    arguments = {"drift_measures": ["psi"], "features": ["x"], "minimum_segment_size": 60, "find_most_granular": True}
    assert_rules_read_back(snapshot, "scan_drift_metrics_rca", arguments, base._all_data, more_than=3)
    segments, _, _ = snapshot.scan_drift_metrics_rca(**arguments)
    rules = segments["business_rule"].tolist()
    assert any(rule.startswith("not `v` <= ") for rule in rules), rules
    assert sum("`v`" in rule for rule in rules) > sum("`noise`" in rule for rule in rules)
