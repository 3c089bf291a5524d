"""Every tree scan completes on a table holding the columns real tables hold (huge integer ids, random
64-bit hashes, floats near the ends of their range, a narrow integer, a pandas categorical, integer-coded
and text categories with missing values, a truth value), built the ordinary way (the kinds guessed, a
model fitted by the first scan), and every segment rule it stores reads back to exactly its rows."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer, make_column_selector
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OrdinalEncoder

import vorq
from vorq import rule_text
from vorq.pipelines import BiasEDAPipeline

PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="group", privileged="p", unprivileged="u",
                                             positive_outcome_label=1, negative_outcome_label=0)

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


def model():
    encode = ColumnTransformer(
        [("categories", OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1,
                                       encoded_missing_value=-2),
          make_column_selector(dtype_include=["object", "category", "bool"]))],
        remainder="passthrough")
    return vorq.Model(model_architecture=make_pipeline(encode, HistGradientBoostingClassifier(random_state=0)))


SCANS = [
    ("scan_accuracy_metrics_rca", {"metric_filter": ["accuracy"], "thresholds": {"accuracy": (0.9, 1.0)}},
     "_x_valid"),
    ("scan_bias_metrics_rca", {"metric_filter": ["demographic_parity"]}, "_x_valid"),
    ("scan_drift_metrics_rca", {}, "_all_data"),
    ("scan_target_drift_metrics_rca", {}, "_all_data"),
    ("scan_concept_drift_metrics_rca", {}, "_all_data"),
    ("scan_bias_sources", {"auto": True}, "_x_train"),
]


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
