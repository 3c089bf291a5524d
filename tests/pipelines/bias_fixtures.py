"""Small bias datasets and a bare pipeline to run single steps in."""
import logging

import numpy as np
import pandas as pd

import vorq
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


class ZoneArchitecture:
    """Approves on income, except for the unprivileged rows of zone 3, which it always refuses. It knows
    each row's group by its income (unique here), as a model may learn a group from its features."""

    def __init__(self, groups_by_income):
        self.groups_by_income = groups_by_income

    def fit(self, x, y):
        return self

    def predict(self, x):
        rows = np.asarray(x, dtype=float)
        unprivileged = np.array([self.groups_by_income[income] == "f" for income in rows[:, 1]], dtype=bool)
        return np.where((rows[:, 0] == 3000) & unprivileged, 0, (rows[:, 1] > 50).astype(int))


def planted(rows=2000, seed=0):
    """Four zones far apart; in zone 3 the unprivileged rows were approved less often (a skew of the
    labels), and the model refuses them all."""
    rng = np.random.default_rng(seed)
    zone = rng.integers(0, 4, size=rows) * 1000.0
    income = rng.normal(50, 10, size=rows)
    group = rng.choice(["m", "f"], size=rows)
    approved = np.where((zone == 3000) & (group == "f"), income > 60, income > 50).astype(int)
    table = pd.DataFrame({"zone": zone, "income": income, "y": approved, "group": group})
    dataset = bias_dataset(table, valid=table.iloc[:200], continuous=("zone", "income"))
    return dataset, vorq.Model(model_architecture=ZoneArchitecture(dict(zip(income, group))))
