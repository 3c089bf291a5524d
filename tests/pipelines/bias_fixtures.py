"""Small bias datasets and a bare pipeline to run single steps in."""
import logging

import numpy as np
import pandas as pd

from vorq.biasparams import BiasParams
from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasDataset
from vorq.pipeline import Pipeline
from vorq.store import Store

PARAMS = BiasParams(protected="group", privileged="m", unprivileged="f", positive_outcome_label=1,
                    negative_outcome_label=0)


def bias_dataset(train, valid=None, test=None, continuous=("x",), categorical=(), name=None, **kwargs):
    """A dataset from frames holding the features, "y" and "group" of each part."""
    parts = {}
    for key, frame in (("train", train), ("valid", valid), ("test", test)):
        if frame is None:
            continue
        parts["x_" + key] = frame.drop(columns=["y", "group"])
        parts["y_" + key] = frame["y"].rename("y")
        parts["protected_" + key] = frame["group"].rename("group")
    features = [column for column in train.columns if column not in ("y", "group")]
    col = {"features_col": features, "cat_col": list(categorical), "cont_col": list(continuous)}
    return BiasPandasDataset(col=col, target_name="y", protected_name="group", name=name, **parts, **kwargs)


def frame(x, y, group, **columns):
    return pd.DataFrame({"x": x, **columns, "y": y, "group": group})


class Model:
    """A stand-in model: fitted on request, predicting a fixed array (or a rule of the rows)."""

    def __init__(self, predictions=None, fitted=True, rule=None):
        self.predictions = predictions
        self.rule = rule
        self.model_fitted = object() if fitted else None
        self.fits = []

    def fit(self, x, y):
        self.fits.append((x, y))
        self.model_fitted = object()
        return self

    def predict(self, x):
        if self.rule is not None:
            return self.rule(x)
        return np.asarray(self.predictions)


class StepPipeline(Pipeline):
    """A pipeline to execute one step in, with the attributes the steps read."""

    def __init__(self, dataset=None, params=PARAMS, model=None, random_seed=4, store=None, **entries):
        store = store if store is not None else Store()
        if dataset is not None:
            store.dataset = dataset
        if params is not None:
            store.bias_params = params
        for key, value in entries.items():
            setattr(store, key, value)
        self.model = model
        self.random_seed = random_seed
        super().__init__(name="StepPipeline", steps=[], store=store, record_to_db=False)

    def get_model(self):
        return self.model

    def execute(self, step):
        step.execute(self.log, self)


def log_records(caplog, level=logging.DEBUG):
    return [(record.levelname, record.getMessage()) for record in caplog.records if record.levelno >= level]
