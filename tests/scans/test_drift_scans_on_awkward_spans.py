"""The drift scans on a column whose span does not fit its own type (narrow integers, 64-bit hashes,
floats near the largest float) or is below one bin width: every scan completes, and the rules of the
root-cause scans read back to exactly their rows."""
import warnings

import numpy as np
import pandas as pd
import pytest

from vorq import rule_text
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db import events, handlers
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus

ROWS = 300
INT64 = np.iinfo(np.int64)

AWKWARD = {
    "int8 from -100 to 100": lambda rng: rng.integers(-100, 101, ROWS).astype(np.int8),
    "64-bit hashes": lambda rng: rng.integers(INT64.min, INT64.max, ROWS, dtype=np.int64, endpoint=True),
    "int64 minimum and zero": lambda rng: rng.choice(np.array([INT64.min, INT64.min + 1, 0]), ROWS),
    "floats near 1e300": lambda rng: rng.uniform(-1e300, 1e300, ROWS),
    "floats at 1.7e308": lambda rng: rng.choice([-1.7e308, 0.0, 1.7e308], ROWS),
    "span below one bin width": lambda rng: rng.choice([0.0, 5e-324], ROWS),
}

# The scan, its arguments and whether the awkward column is the target rather than a feature.
SCANS = [
    ("scan_drift_metrics", {}, False),
    ("scan_drift_metrics_rca", {}, False),
    ("scan_concept_drift_metrics", {"thresholds": {}}, False),
    ("scan_concept_drift_metrics_rca", {}, False),
    ("scan_target_drift_metrics", {"thresholds": {}}, True),
    ("scan_target_drift_metrics_rca", {}, True),
]


def dataset(column, seed, as_target):
    rng = np.random.default_rng(seed)
    awkward, ordinary, labels = column(rng), rng.normal(size=ROWS), rng.integers(0, 2, ROWS)
    if as_target:
        frame = pd.DataFrame({"x": labels, "z": ordinary, "label": awkward})
        return SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="label", cont_features=["x", "z"]) \
            .set_continuous_target().build()
    frame = pd.DataFrame({"x": awkward, "z": ordinary, "label": labels})
    return SimpleDatasetBuilder.dataset(features=frame, label="label", cont_col=["x", "z"], register_creation=False)


@pytest.fixture
def snapshot_without_summaries(snapshot_of):
    """A stored snapshot whose creation leaves out the summary histograms of its columns: those are
    not the drift scans' bins, and are not what is tested here."""
    events.EVENT_HANDLERS[events.Events.SNAPSHOT_CREATED].discard(handlers.record_distributions)
    return snapshot_of


@pytest.mark.parametrize("scan, arguments, as_target", SCANS, ids=[scan for scan, _, _ in SCANS])
@pytest.mark.parametrize("column", AWKWARD.values(), ids=AWKWARD.keys())
def test_drift_scans_complete_on_awkward_spans(snapshot_without_summaries, stored, column, scan, arguments,
                                               as_target):
    base, comparison = dataset(column, 1, as_target), dataset(column, 2, as_target)
    snapshot = snapshot_without_summaries(dataset=base, comparison_dataset=comparison, model=None)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        segments, _, _ = getattr(snapshot, scan)(**arguments)
    (record,) = stored.query(ScanRecord).all()
    assert record.status == ScanStatus.COMPLETED
    rules = segments[segments["business_rule"] != "all"]
    assert scan.endswith("_rca") == (len(rules) > 0)
    for rule, size, mask in zip(rules["business_rule"], rules["number_of_samples"], rules["mask"]):
        selected = rule_text.evaluate(base._all_data, rule)
        assert int(selected.sum()) == size, rule
        assert np.array_equal(selected, np.asarray(mask, dtype=bool)), rule
