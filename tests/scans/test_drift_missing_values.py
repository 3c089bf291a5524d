"""The drift scans on columns with missing values: the Kolmogorov-Smirnov test runs on the values present,
so one missing value does not hide a shift, and a test that cannot be run (a side without any value) is
named in the scan's one warning and not counted as tested."""
import logging

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp

from vorq.algorithms.drift_decision_tree import VorqDriftDecisionTree
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq._sorted_two_sample import _ks_pvalue_of_texts_reference

from helpers.missing_texts import MISSING_KINDS, sided

ROWS = 3000
WARNING = "Measures that could not be computed, and are not counted as tested: kolmogorov_smirnov for the features {}."

pytestmark = pytest.mark.usefixtures("no_configuration")


def shifted_frames(rows=ROWS):
    rng = np.random.default_rng(5)
    base = pd.DataFrame({"income": rng.normal(0.0, 1.0, rows),
                         "city": rng.choice(np.array(["Oslo", "Paris", "Rome"], dtype=object), rows),
                         "label": rng.integers(0, 2, rows)})
    comparison = pd.DataFrame({"income": rng.normal(0.8, 1.0, rows),
                               "city": rng.choice(np.array(["Oslo", "Paris", "Rome"], dtype=object), rows,
                                                  p=[0.6, 0.2, 0.2]),
                               "label": rng.integers(0, 2, rows)})
    base.loc[17, "income"] = np.nan
    base.loc[4, "city"] = None
    return base, comparison


def ks_values(issues, aggregates):
    ks = issues[issues["measure"].map(lambda m: m.__name__) == "kolmogorov_smirnov"] if len(issues) else issues
    if not len(ks):
        ks = pd.DataFrame({"feature": [], "measure_value": []})
    ks_aggregates = aggregates[aggregates["measure"].map(lambda m: m.__name__) == "kolmogorov_smirnov"]
    return dict(zip(ks["feature"], ks["measure_value"])), ks_aggregates


def scan(snapshot_of, base, comparison, **arguments):
    datasets = [SimpleDatasetBuilder.dataset(frame, label="label", cat_col=["city"], register_creation=False)
                for frame in (base, comparison)]
    snapshot = snapshot_of(dataset=datasets[0], comparison_dataset=datasets[1], model=None)
    return snapshot.scan_drift_metrics(drift_measures=["kolmogorov_smirnov"], **arguments)


def test_one_missing_value_does_not_hide_a_shift(snapshot_of):
    base, comparison = shifted_frames()
    _, issues, aggregates = scan(snapshot_of, base, comparison)
    flagged, ks_aggregates = ks_values(issues, aggregates)
    assert set(flagged) == {"income", "city"}
    assert flagged["income"] == ks_2samp(base["income"], comparison["income"], nan_policy="omit")[1]
    # SciPy's test of the texts in their order (SciPy no longer sorts texts itself).
    assert flagged["city"] == _ks_pvalue_of_texts_reference(base["city"].to_numpy(), comparison["city"].to_numpy())
    assert list(ks_aggregates["total_issues_tested"]) == [2]


def test_the_sides_without_values_are_named_in_one_warning_and_not_counted(snapshot_of, caplog):
    base, comparison = shifted_frames()
    base["income"] = np.nan
    comparison["city"] = None
    caplog.set_level(logging.WARNING)
    _, issues, aggregates = scan(snapshot_of, base, comparison)
    flagged, ks_aggregates = ks_values(issues, aggregates)
    assert flagged == {}
    assert list(ks_aggregates["total_issues_tested"]) == [0]
    warnings = [record.getMessage() for record in caplog.records if record.levelname == "WARNING"]
    assert warnings.count(WARNING.format("income, city")) == 1


def test_the_target_drift_test_runs_on_the_targets_present(snapshot_of):
    rng = np.random.default_rng(2)
    base = pd.DataFrame({"x": rng.normal(size=ROWS), "label": rng.normal(0.0, 1.0, ROWS)})
    comparison = pd.DataFrame({"x": rng.normal(size=ROWS), "label": rng.normal(0.5, 1.0, ROWS)})
    base.loc[3, "label"] = np.nan
    datasets = [SimpleDatasetBuilder.dataset(frame, label="label", register_creation=False)
                for frame in (base, comparison)]
    snapshot = snapshot_of(dataset=datasets[0], comparison_dataset=datasets[1], model=None)
    _, issues, _ = snapshot.scan_target_drift_metrics(thresholds={"kolmogorov_smirnov": (0.05, 1.0)},
                                                      drift_measures=["kolmogorov_smirnov"],
                                                      ignore_lower_threshold=False, ignore_upper_threshold=True)
    assert list(issues["measure_value"]) == [ks_2samp(base["label"], comparison["label"], nan_policy="omit")[1]]


def census_frames(kind):
    """A census-shaped table, the README's way (no column kinds given), its text columns' missing values
    of `kind`: the comparison drifts in shares of a text column and in the label's dependence on it."""
    rng = np.random.default_rng(11)

    def frame(rows, shift):
        work = rng.choice(np.array(["private", "state", "self", None], dtype=object), rows,
                          p=[0.6 - shift, 0.2, 0.15 + shift, 0.05])
        country = rng.choice(np.array(["north", "south", "east", "west", None], dtype=object), rows)
        label = (rng.random(rows) < np.where(work == "self", 0.3 + shift * 3, 0.3)).astype(np.int64)
        return pd.DataFrame({"age": rng.integers(17, 90, rows), "work": work, "country": country, "label": label})

    return sided(frame(1200, 0.0), frame(900, 0.15), ["work", "country"], kind, "both")


def hook_by_hook(monkeypatch):
    """The drift trees scored candidate by candidate: no sweeps, no category codes."""
    monkeypatch.setattr(VorqDriftDecisionTree, "sweep_scorer", lambda self: None)
    monkeypatch.setattr(VorqDriftDecisionTree, "_score_categories", lambda self: None)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("kind", [*MISSING_KINDS, "read_csv"])
@pytest.mark.parametrize("scan_name", ["scan_drift_metrics_rca", "scan_target_drift_metrics_rca"])
def test_root_cause_scans_beside_every_missing_kind_find_the_hook_by_hook_segments(snapshot_of, monkeypatch, kind,
                                                                                  scan_name):
    base, comparison = census_frames(kind)
    datasets = [SimpleDatasetBuilder.dataset(frame, label="label", register_creation=False)
                for frame in (base, comparison)]

    def run():
        snapshot = snapshot_of(dataset=datasets[0], comparison_dataset=datasets[1], model=None)
        segments, issues, _ = getattr(snapshot, scan_name)(drift_measures=["psi"])
        return segments, issues

    coded_segments, coded_issues = run()
    hook_by_hook(monkeypatch)
    hooked_segments, hooked_issues = run()
    assert len(coded_segments) > 3
    for coded, hooked in ((coded_segments, hooked_segments), (coded_issues, hooked_issues)):
        kept = [name for name in coded.columns if not name.endswith("id") and name not in ("created", "updated")]
        pd.testing.assert_frame_equal(coded[kept].reset_index(drop=True), hooked[kept].reset_index(drop=True),
                                      check_exact=True)
