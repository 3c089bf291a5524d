"""The clustered scans complete on a table with missing values (text and numeric columns, integer
codes), built the ordinary way (the kinds guessed, a model fitted by the first scan): the clustering
counts a missing number as its column's median and says so once, naming the columns."""
import logging
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer, make_column_selector
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OrdinalEncoder

import vorq

PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="group", privileged="p", unprivileged="u",
                                             positive_outcome_label=1, negative_outcome_label=0)
WARNING = ("Missing or infinite values in the numeric features 'age', 'children' are clustered as the median of "
           "their column's finite values (0 in a column without one); the data itself is not changed.")

pytestmark = pytest.mark.usefixtures("no_configuration")


def missing_frame(rows=120, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "age": rng.integers(20, 70, rows).astype(float),
        "children": rng.integers(0, 4, rows).astype(float),  # an integer code, missing here and there
        "income": rng.normal(50, 10, rows),
        "rooms": rng.integers(1, 6, rows),
        "city": rng.choice(np.array(["north", "south", None], dtype=object), rows),
        "group": rng.choice(["p", "u"], rows),
    })
    frame.loc[::7, "age"] = np.nan
    frame.loc[3::11, "children"] = np.nan
    frame["label"] = ((frame["income"] - 50) / 10 + rng.normal(0, 0.5, rows) > 0).astype(int)
    return frame


def model():
    """A forest behind an encoding of the text and an imputation of the numbers: the model takes the
    table as it is."""
    encode = ColumnTransformer(
        [("text", OrdinalEncoder(encoded_missing_value=-1), make_column_selector(dtype_include=object)),
         ("numbers", SimpleImputer(strategy="median"), make_column_selector(dtype_exclude=object))])
    return vorq.Model(model_architecture=make_pipeline(encode, RandomForestClassifier(n_estimators=10,
                                                                                      random_state=0)))


SCANS = [
    ("scan_bias_sources", {"nr_groups": 4}),
    ("scan_leakage", {}),
    ("scan_target_leakage", {}),
    ("scan_demographic_leakage", {}),
]


@pytest.mark.parametrize("scan, arguments", SCANS, ids=[scan for scan, _ in SCANS])
def test_clustered_scans_complete_on_missing_values(snapshot_of, stored, caplog, scan, arguments):
    dataset = vorq.BiasDatasetBuilder.dataset(features=missing_frame(), label="label", bias_params=PARAMS,
                                              register_creation=False)
    snapshot = snapshot_of(dataset=dataset, model=model(), bias_params=PARAMS)
    caplog.set_level(logging.WARNING)
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        segments, _, _ = getattr(snapshot, scan)(**arguments)
    clusters = segments[segments["business_rule"].str.startswith("kmeans segment ")]
    assert len(clusters) > 0
    # Every training row, those with missing values too, is in exactly one cluster.
    masks = np.array([np.asarray(mask, dtype=bool) for mask in clusters["mask"]])
    assert (masks.sum(axis=0) == 1).all() and masks.shape[1] == dataset.number_of_training_samples
    assert [record.getMessage() for record in caplog.records].count(WARNING) == 1
