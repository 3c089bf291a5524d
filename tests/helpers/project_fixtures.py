"""Fixtures of the tests of projects, snapshots and the scan frame: a database with its handlers, the
events raised, a small dataset and a model."""
import os
import sys
import tempfile

import numpy as np
import pandas as pd
import pytest

# Nothing here may reach the user's data directory: unless another area's tests got there first,
# the default database location is computed under a private folder before the session module loads.
if "vorq.db.models.session" not in sys.modules:
    os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="vorq-projects-xdg-")

from vorq.datasets.pandas import SimplePandasDataset  # noqa: E402
import vorq.saas as saas  # noqa: E402
from vorq.db import handlers as db_handlers  # noqa: E402
from helpers.dashboard_standin import DashboardStandIn  # noqa: E402


@pytest.fixture
def raised(bus):
    """Every event raised during the test, in order, as (event, arguments)."""
    seen = []

    def observe(event, *args):
        seen.append((event, args))

    bus.add_global_handler(observe)
    return seen


@pytest.fixture
def stored(bus, database):
    """The database handlers on an empty bus over an empty database; yields the session."""
    db_handlers.register_db_handlers()
    return database


@pytest.fixture(autouse=True)
def logged_out():
    saas.logout()
    yield
    saas.logout()


@pytest.fixture
def dashboard(stored):
    """A dashboard stand-in on 127.0.0.1, logged in to."""
    standin = DashboardStandIn()
    saas.login(standin.url, "good-token")
    yield standin
    saas.logout()
    standin.close()


class ThresholdModel:
    """A model wrapper around a logistic regression, with what snapshots read of a model."""

    NAME = "UserModel"

    def __init__(self, label="threshold model"):
        from sklearn.linear_model import LogisticRegression

        self.model_label = label
        self.model_architecture = LogisticRegression()
        self.model_fitted = None
        self.fit_calls = 0

    def fit(self, x, y):
        self.fit_calls += 1
        self.model_fitted = self.model_architecture.fit(x, y)
        return self

    def predict(self, x):
        return self.model_fitted.predict(x)

    def score(self, x, y):
        return float(np.mean(self.predict(x) == np.asarray(y)))


def _make_frame(rows=60, seed=0, features=("age", "income", "noise")):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({name: rng.normal(size=rows) for name in features})
    # The label follows the first feature closely and the second a little: the ranking has a clear order.
    frame["label"] = (3 * frame[features[0]] + 0.5 * frame[features[1]] > 0).astype(int)
    return frame


def _make_dataset(frame=None, name="loans", valid_share=0.5):
    frame = _make_frame() if frame is None else frame
    features = [column for column in frame.columns if column != "label"]
    cut = int(len(frame) * (1 - valid_share))
    return SimplePandasDataset(
        x_train=frame[features].iloc[:cut], y_train=frame["label"].iloc[:cut],
        x_valid=frame[features].iloc[cut:], y_valid=frame["label"].iloc[cut:],
        feature_names=features, continuous_features=features, target_name="label", name=name,
    )


@pytest.fixture
def make_frame():
    return _make_frame


@pytest.fixture
def make_dataset():
    return _make_dataset


@pytest.fixture
def dataset():
    return _make_dataset()


@pytest.fixture
def model():
    return ThresholdModel()
