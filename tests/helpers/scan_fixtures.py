import logging
import os
import sys
import tempfile
import types

import numpy as np
import pandas as pd
import pytest

# Nothing here may reach the user's data directory: unless another area's tests got there first,
# the default database location is computed under a private folder before the session module loads.
if "vorq.db.models.session" not in sys.modules:
    os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="vorq-scans-xdg-")

from vorq.biasparams import BiasParams  # noqa: E402
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder  # noqa: E402
from vorq.pipeline import Pipeline  # noqa: E402
from vorq.store import Store  # noqa: E402

CATEGORICAL = ["region", "plan"]


def make_frame(rows=200, seed=0, shift=0.0):
    """Loan-like rows: two continuous and two categorical features, a text protected attribute and a
    0/1 target that depends on income (and on the protected attribute a little)."""
    rng = np.random.default_rng(seed)
    gender = rng.choice(["male", "female"], size=rows)
    income = rng.normal(50 + shift * 20, 10, size=rows)
    frame = pd.DataFrame({
        "age": rng.integers(20, 70, size=rows).astype(float) + shift * 10,
        "income": income,
        "region": rng.choice([0, 1, 2], size=rows, p=[0.5 - shift / 4, 0.3, 0.2 + shift / 4]),
        "plan": rng.choice([0, 1], size=rows),
        "gender": gender,
    })
    score = (income - 50) / 10 + np.where(gender == "male", 0.5, -0.5) + rng.normal(0, 0.5, size=rows)
    frame["approved"] = (score > 0).astype(int)
    return frame


def make_bias_dataset(frame, predictions=False):
    frame = frame.copy()
    prediction = None
    if predictions:
        # A fixed rule stands in for a model: approve on income alone.
        frame["predicted"] = (frame["income"] > 50).astype(int)
        prediction = "predicted"
    return BiasDatasetBuilder.from_dataframe(
        x=frame, target_feature="approved", prediction_feature=prediction,
        cat_features=[name for name in CATEGORICAL if name in frame.columns],
        protected_feature="gender", train_valid_test_splits=(0.6, 0.4, 0.0),
    ).set_categorical_target().build()


def only_scan(session):
    """The one scan record the session holds; fails unless there is exactly one."""
    from vorq.db.models import Scan as ScanRecord

    (record,) = session.query(ScanRecord).all()
    return record


def make_simple_dataset(frame):
    return SimpleDatasetBuilder.from_dataframe(
        x=frame.drop(columns=["gender"]), target_feature="approved", cat_features=list(CATEGORICAL),
        train_valid_test_splits=(0.6, 0.4, 0.0),
    ).set_categorical_target().build()




class FakeModel:
    """A model wrapper with what the steps read: `model_fitted`, `fit` and `predict`."""

    def __init__(self, fitted=None, prediction=None):
        self.model_fitted = fitted
        self.model_architecture = "architecture"
        self.fit_calls = []
        self.predict_calls = []
        self.prediction = prediction

    def fit(self, x, y):
        self.fit_calls.append((x, y))
        self.model_fitted = "fitted"
        return self

    def predict(self, x):
        self.predict_calls.append(x)
        if self.model_fitted is None:
            return None
        if self.prediction is not None:
            return self.prediction
        return (x["income"] > 50).astype(int).to_numpy()


class StorePipeline(Pipeline):
    """A pipeline that runs the given steps over a store seeded with the given entries."""

    TYPE = "test"

    def __init__(self, steps, model=None, name="test pipeline", **entries):
        self.model = model
        store = Store()
        for key, value in entries.items():
            setattr(store, key, value)
        super().__init__(name=name, steps=steps, store=store)

    def get_model(self):
        return self.model


@pytest.fixture
def bias_params():
    return BiasParams(protected="gender", privileged=["male"], unprivileged=["female"],
                      positive_outcome_label=1, negative_outcome_label=0)


@pytest.fixture
def fake_model():
    return FakeModel


@pytest.fixture
def store_pipeline():
    return StorePipeline


@pytest.fixture
def datasets():
    """Makers of test datasets: `frame(rows, seed, shift)`, `bias(frame, predictions)`, `simple(frame)`."""
    return types.SimpleNamespace(frame=make_frame, bias=make_bias_dataset, simple=make_simple_dataset)


@pytest.fixture
def frame():
    return make_frame()


@pytest.fixture
def bias_dataset(frame):
    return make_bias_dataset(frame)


@pytest.fixture
def predicted_dataset(frame):
    return make_bias_dataset(frame, predictions=True)


@pytest.fixture
def shifted_dataset():
    return make_bias_dataset(make_frame(rows=150, seed=1, shift=1.0))


@pytest.fixture
def messages(caplog):
    """The texts logged at INFO and above during the test, in order."""
    caplog.set_level(logging.INFO)
    return lambda: [record.getMessage() for record in caplog.records]


@pytest.fixture
def stored(bus, database):
    """The database handlers alone on the event bus, over an empty database; yields the session."""
    from vorq.db import handlers

    handlers.register_db_handlers()
    return database


@pytest.fixture
def snapshot_of(stored):
    """Makes a stored snapshot of a new project from the given fields."""
    import vorq.projects

    def make(**fields):
        project = vorq.projects.open("scan tests")
        fields.setdefault("name", "snapshot")
        return project.snapshots.create(**fields)

    return make


@pytest.fixture
def no_configuration():
    """No configuration document in effect before or after the test: the scans take their own defaults."""
    from vorq.config import clear_config

    clear_config()
    yield
    clear_config()
