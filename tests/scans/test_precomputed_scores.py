"""A score audited the way it is handed over: a dataset that carries its predictions and no model. The scans
that refit a model per segment fit their default forest instead; they say so, and refuse before their scan
record opens the features that forest cannot take."""
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

import vorq
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus

BIAS_PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="sex", privileged="Male", unprivileged="Female",
                                                  positive_outcome_label=1, negative_outcome_label=0)

# The scans that fit a model of their own on the snapshot's dataset.
REFITTING_SCANS = [("scan_bias_sources", {"nr_groups": 4}), ("scan_bias_sources", {"auto": True}),
                   ("scan_leakage", {})]

WARNING = ("The dataset carries the precomputed predictions 'high_risk', which cannot be refitted per segment: "
           "without a model the default random forest is fitted on the training part and measured in their "
           "place. Give a vorq.Model to measure a model of your own.")


def applicants(rows=160, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"age": rng.integers(20, 70, rows).astype(float), "income": rng.normal(50, 10, rows),
                          "job": rng.choice(["clerk", "chef", "pilot"], rows),
                          "sex": rng.choice(["Male", "Female"], rows)})
    frame["y"] = (frame["income"] + rng.normal(0, 5, rows) > 50).astype(int)
    frame["high_risk"] = (frame["age"] > 45).astype(int)
    return frame


def dataset_of(frame, predictions=True, **options):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="y", prediction="high_risk" if predictions else None,
                                           bias_params=BIAS_PARAMS, **options)


def scans(session, status=None):
    session.expire_all()
    query = session.query(ScanRecord)
    return query.count() if status is None else query.filter_by(status=status).count()


@pytest.mark.parametrize("predictions, why", [
    (True, ", since the precomputed predictions 'high_risk' cannot be refitted per segment"),
    (False, ""),
], ids=["scores", "no predictions"])
@pytest.mark.parametrize("scan, arguments", REFITTING_SCANS)
def test_text_features_for_the_default_forest_are_refused_before_the_row_opens(snapshot_of, stored, scan,
                                                                                arguments, predictions, why):
    dataset = dataset_of(applicants(), predictions=predictions, cat_col=["job"])
    snapshot = snapshot_of(dataset=dataset, model=None, bias_params=BIAS_PARAMS)
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**arguments)
    assert str(error.value) == (
        "Without a model the default random forest is fitted" + why + ", and it takes numbers only: the feature "
        "'job' holds text. Give a vorq.Model whose estimator encodes it, for example "
        "vorq.Model(model_architecture=...) with a scikit-learn Pipeline that one-hot encodes it before its "
        "classifier.")
    assert scans(stored) == 0


def test_every_text_feature_is_named_the_protected_one_too_when_it_is_kept(snapshot_of, stored):
    dataset = dataset_of(applicants(), cat_col=["job", "sex"], remove_protected_from_features=False)
    snapshot = snapshot_of(dataset=dataset, model=None, bias_params=BIAS_PARAMS)
    with pytest.raises(ValueError, match="the features 'job', 'sex' hold text. Give a vorq.Model whose estimator "
                                         "encodes them"):
        snapshot.scan_leakage()
    assert scans(stored) == 0


@pytest.mark.parametrize("predictions", [True, False], ids=["scores", "no predictions"])
@pytest.mark.parametrize("scan, arguments", REFITTING_SCANS)
def test_numeric_scores_are_scanned_on_the_default_forest_saying_so_once(snapshot_of, stored, caplog, scan,
                                                                          arguments, predictions):
    dataset = dataset_of(applicants().drop(columns=["job"]), predictions=predictions)
    snapshot = snapshot_of(dataset=dataset, model=None, bias_params=BIAS_PARAMS)
    with caplog.at_level(logging.WARNING):
        getattr(snapshot, scan)(**arguments)
    said = [record for record in caplog.records if record.getMessage() == WARNING]
    assert len(said) == (1 if predictions else 0)
    assert scans(stored, ScanStatus.COMPLETED) == 1


def test_a_model_that_encodes_the_text_features_is_scanned(snapshot_of, stored):
    encoding = make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["job"]), remainder="passthrough")
    model = vorq.Model(model_architecture=make_pipeline(encoding, LogisticRegression(max_iter=500)))
    snapshot = snapshot_of(dataset=dataset_of(applicants(), cat_col=["job"]), model=model, bias_params=BIAS_PARAMS)
    snapshot.scan_leakage()
    assert model.isfitted and scans(stored, ScanStatus.COMPLETED) == 1
