"""The tree scans on a table as Parquet or a downcast leaves it (narrow integers and floats, a nullable
integer, truth values beside a text column): built the ordinary way, every rule they store reads back
to exactly its rows; given the columns' kinds, they find what they find on the same table cast to
float64, segment by segment and issue by issue."""
import warnings

import numpy as np
import pandas as pd
import pytest

import vorq
from vorq import rule_text

from helpers.narrow_columns import assert_same_rule
from helpers.tree_scans import PARAMS, model, tree_scans

CATEGORICAL = ["city", "code", "flag"]
# The narrow columns: their storage types and how their values are drawn.
NARROW = {
    "small": (np.int8, lambda rng, rows: rng.integers(-100, 100, rows)),
    "byte": (np.uint8, lambda rng, rows: rng.integers(0, 250, rows)),
    "short": (np.int16, lambda rng, rows: rng.integers(-30_000, 30_000, rows)),
    "int": (np.int32, lambda rng, rows: rng.integers(-10**9, 10**9, rows)),
    "single": (np.float32, lambda rng, rows: rng.normal(0.0, 1.0, rows)),
    "half": (np.float16, lambda rng, rows: np.round(rng.normal(0.0, 3.0, rows), 3)),
    "count": ("UInt16", lambda rng, rows: rng.integers(0, 30, rows)),
    "code": (np.int8, lambda rng, rows: rng.integers(0, 4, rows)),
}
NUMBERS = list(NARROW) + ["flag"]
SCANS = tree_scans(accuracy_floor=0.6)

pytestmark = pytest.mark.usefixtures("no_configuration")


def narrow_frame(seed, rows=360):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({name: pd.Series(draw(rng, rows)).astype(dtype) for name, (dtype, draw) in NARROW.items()})
    frame["single"] += np.float32(seed)
    frame["city"] = rng.choice(["Paris", "Rome", "Oslo"], rows)
    frame["flag"] = rng.random(rows) < 0.4
    frame["group"] = rng.choice(["p", "u"], rows)
    logit = frame["single"] + (frame["city"] == "Rome") - 0.5 * (frame["code"] == 2) + 0.3 * frame["flag"]
    # The comparison rows (seed 1) hold fewer positive labels: the target drifts.
    frame["label"] = (logit + rng.normal(scale=0.5, size=rows) > 0.3 + seed).astype(np.int8)
    return frame


def dataset(frame, cat_col=None):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="label", bias_params=PARAMS, cat_col=cat_col,
                                           register_creation=False)


def scanned(snapshot_of, frames, scan, arguments, cat_col=None):
    base = dataset(frames[0], cat_col)
    snapshot = snapshot_of(dataset=base, comparison_dataset=dataset(frames[1], cat_col), model=model(),
                           bias_params=PARAMS)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})  # fits the model
        return base, getattr(snapshot, scan)(**arguments)


@pytest.mark.parametrize("scan, arguments, part", SCANS, ids=[scan for scan, _, _ in SCANS])
def test_rules_of_narrow_columns_read_back(snapshot_of, stored, scan, arguments, part):
    base, (segments, _, _) = scanned(snapshot_of, (narrow_frame(0), narrow_frame(1)), scan, arguments)
    rows = getattr(base, part)
    rules = segments[segments["business_rule"] != "all"]
    assert len(rules) > 2
    for rule, size, mask in zip(rules["business_rule"], rules["number_of_samples"], rules["mask"]):
        selected = rule_text.evaluate(rows, rule)
        assert int(selected.sum()) == size, rule
        assert np.array_equal(selected, np.asarray(mask, dtype=bool)), rule


@pytest.mark.parametrize("scan, arguments, part", SCANS, ids=[scan for scan, _, _ in SCANS])
def test_narrow_columns_give_the_segments_of_their_float64_cast(snapshot_of, stored, scan, arguments, part):
    # The drift scans bin a float16 column by its own statistics, which NumPy takes at float16
    # precision: the cast would bin it by other edges.
    frames = tuple(narrow_frame(seed).drop(columns=["half"]) for seed in (0, 1))
    cast = tuple(frame.astype({name: np.float64 for name in NUMBERS if name in frame}) for frame in frames)
    base, (segments, issues, _) = scanned(snapshot_of, frames, scan, arguments, CATEGORICAL)
    _, (wide_segments, wide_issues, _) = scanned(snapshot_of, cast, scan, arguments, CATEGORICAL)
    assert len(segments) == len(wide_segments) > 3
    storage = dict(base._all_data.dtypes.items())
    for mine, theirs in zip(segments.itertuples(), wide_segments.itertuples()):
        assert np.array_equal(np.asarray(mine.mask, dtype=bool), np.asarray(theirs.mask, dtype=bool))
        assert mine.number_of_samples == theirs.number_of_samples
        assert_same_rule(mine.business_rule, theirs.business_rule, storage)
    compared = ["name", "feature", "segment", "measure_value", "metric_value"]
    present = [name for name in compared if name in issues.columns]
    pd.testing.assert_frame_equal(issues[present], wide_issues[present])
