"""The records the library stores through its public calls, submitted while logged in to a dashboard:
what reaches the dashboard is what the store holds, for every kind of dataset and snapshot."""
import json

import numpy as np
import pandas as pd
import pytest
from helpers.dashboard_standin import DashboardStandIn
from helpers.project_fixtures import ThresholdModel
from helpers.shared_state import empty_bus, session_module_at
from sqlalchemy import create_engine, text

import vorq
import vorq.saas as saas
from vorq.db import handlers as db_handlers


@pytest.fixture
def store_url(monkeypatch, tmp_path):
    """The library's store on an empty SQLite file, with the database handlers on an empty bus."""
    url = "sqlite:///" + str(tmp_path / "vorqcore.db")
    empty_bus(monkeypatch)
    with session_module_at(monkeypatch, url) as session_module:
        session_module.get_session()
        db_handlers.register_db_handlers()
        yield url


@pytest.fixture
def logged_in(store_url):
    standin = DashboardStandIn()
    saas.login(standin.url, "good-token")
    standin.received.clear()
    yield standin
    saas.logout()
    standin.close()


def _frame(rows=100):
    rng = np.random.default_rng(3)
    return pd.DataFrame({
        "age": rng.normal(size=rows),
        "income": rng.integers(0, 9, size=rows),
        "gender": np.where(np.arange(rows) % 2 == 0, "male", "female"),
        "target": np.arange(rows) % 2,
    })


def _bias_params():
    return vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                               positive_outcome_label=1, negative_outcome_label=0)


def _parts(frame):
    cut = len(frame) // 2
    return {"training_features": frame.drop(columns="target").iloc[:cut],
            "training_target": frame["target"].iloc[:cut],
            "validation_features": frame.drop(columns="target").iloc[cut:],
            "validation_target": frame["target"].iloc[cut:]}


ONE_FRAME = {"train_valid_test_splits": (0.5, 0.5, 0.0)}

DATASETS = {
    "simple, one frame": lambda frame: vorq.SimpleDatasetBuilder.dataset(features=frame, label="target", **ONE_FRAME),
    "simple, split frames": lambda frame: vorq.SimpleDatasetBuilder.datasets(**_parts(frame)),
    "bias, one frame": lambda frame: vorq.BiasDatasetBuilder.dataset(
        features=frame, label="target", bias_params=_bias_params(), **ONE_FRAME),
    "bias, split frames": lambda frame: vorq.BiasDatasetBuilder.datasets(**_parts(frame),
                                                                       bias_params=_bias_params()),
}


def _stored_data_configs(url):
    engine = create_engine(url)
    with engine.connect() as connection:
        rows = connection.execute(text("SELECT data_id, config_details FROM dataconfig")).all()
    engine.dispose()
    return {data_id: json.loads(details) for data_id, details in rows}


@pytest.mark.parametrize("build", DATASETS.values(), ids=list(DATASETS))
def test_every_dataset_and_its_snapshots_reach_the_dashboard_as_stored(logged_in, store_url, build):
    dataset = build(_frame())
    comparison = build(_frame(80))
    project = vorq.projects.open("Loans")
    project.snapshots.create(name="plain", dataset=dataset, model=ThresholdModel())
    project.snapshots.create(name="compared", dataset=dataset, model=ThresholdModel(), comparison_dataset=comparison,
                             generate_data_profiles=True)

    bodies = logged_in.bodies("/api/submit")
    submitted = [table for body in bodies for table in body["record"]]
    assert {"data", "project", "snapshot", "chartsubmission"} <= set(submitted)
    stored = _stored_data_configs(store_url)
    sent = {}
    for body in bodies:
        for details in body["record"].get("dataconfig", {}).values():
            sent[details["data_id"]] = details["config_details"]
    assert stored and sent == stored
