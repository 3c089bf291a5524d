"""Every segment rule that a tree scan writes on the shipped samples reads back through the rule-text
module and selects the segment's own rows: a user can copy a rule from a scan's frame into a mask or a
further scan."""
import warnings

import numpy as np
import pytest

import vorq
from vorq import rule_text
from vorq.config import clear_config

from helpers.sample_cases import model_for

TEXT = ["region", "home_ownership", "loan_purpose"]
PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                             positive_outcome_label=1, negative_outcome_label=0)


@pytest.fixture(autouse=True)
def no_configuration():
    clear_config()
    yield
    clear_config()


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
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # feature names of frames against plain arrays
        snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})  # fits the model
        segments, _, _ = getattr(snapshot, scan)(**arguments)
    rows = getattr(base, part)
    rules = segments[segments["business_rule"] != "all"]
    assert len(rules) > 5
    for rule, size, mask in zip(rules["business_rule"], rules["number_of_samples"], rules["mask"]):
        selected = rule_text.evaluate(rows, rule)
        assert int(selected.sum()) == size, rule
        assert np.array_equal(selected, np.asarray(mask, dtype=bool)), rule
