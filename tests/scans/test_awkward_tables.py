"""Every tree scan completes on a table holding the columns real tables hold (huge integer ids, random
64-bit hashes, floats near the ends of their range, a narrow integer, a pandas categorical, integer-coded
and text categories with missing values, a truth value), built the ordinary way (the kinds guessed, a
model fitted by the first scan), and every segment rule it stores reads back to exactly its rows."""
import warnings

import numpy as np
import pandas as pd
import pytest

import vorq
from vorq import rule_text
from vorq.pipelines import BiasEDAPipeline

from helpers.tree_scans import PARAMS, model, tree_scans

pytestmark = pytest.mark.usefixtures("no_configuration")


def awkward_frame(seed, rows=900):
    rng = np.random.default_rng(seed)
    code = rng.choice([1.0, 2.0, 3.0, np.nan], rows)
    text = rng.choice(np.array(["north", "south", "east", None], dtype=object), rows)
    frame = pd.DataFrame({
        "big": rng.choice(np.array([0, 2**60, 2**60 + 1], dtype=np.int64), rows),
        "hash": rng.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, rows, dtype=np.int64, endpoint=True),
        "huge": rng.uniform(-1e300, 1e300, rows),
        "narrow": rng.integers(-100, 101, rows).astype(np.int8),
        "kind": pd.Categorical(rng.choice(["a", "b", "c"], rows)),
        "code": code,
        "text": text,
        "flag": rng.random(rows) < 0.4,
        "score": rng.normal(size=rows),
        "group": rng.choice(["p", "u"], rows),
    })
    logit = frame["score"] + (frame["text"] == "north") - 0.5 * (frame["code"] == 2.0) + 0.3 * frame["flag"]
    frame["label"] = (logit + rng.normal(scale=0.5, size=rows) > 0.3).astype(int)
    return frame


def dataset(frame):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="label", bias_params=PARAMS,
                                           register_creation=False)


SCANS = tree_scans(accuracy_floor=0.9)


@pytest.mark.parametrize("scan, arguments, part", SCANS, ids=[scan for scan, _, _ in SCANS])
def test_tree_scans_on_awkward_columns_write_rules_that_read_back(snapshot_of, stored, scan, arguments, part):
    base = dataset(awkward_frame(0))
    snapshot = snapshot_of(dataset=base, comparison_dataset=dataset(awkward_frame(1)), model=model(),
                           bias_params=PARAMS)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)})  # fits the model
        segments, _, _ = getattr(snapshot, scan)(**arguments)
    rows = getattr(base, part)
    rules = segments[segments["business_rule"] != "all"]
    for rule, size, mask in zip(rules["business_rule"], rules["number_of_samples"], rules["mask"]):
        selected = rule_text.evaluate(rows, rule)
        assert int(selected.sum()) == size, rule
        assert np.array_equal(selected, np.asarray(mask, dtype=bool)), rule


def test_exploratory_scan_on_awkward_columns_writes_names_that_read_back():
    base = dataset(awkward_frame(0, rows=400))
    pipeline = BiasEDAPipeline(dataset=base)
    pipeline.run()
    summary = pipeline.get_EDA_summary()
    assert len(summary.index)
    for name, size, mask in zip(summary["segment"], summary["sample_size"], summary["segment_mask"]):
        selected = rule_text.evaluate(base._all_data, name)
        assert int(selected.sum()) == size, name
        assert np.array_equal(selected, np.asarray(mask, dtype=bool)), name
