import json

import numpy as np
import pandas as pd
import pytest

from vorq import config
from vorq.db import events


@pytest.fixture(autouse=True)
def fresh_config_state(monkeypatch):
    """Each test starts without configuration documents or records and leaves none behind."""
    monkeypatch.setattr(config, "_current_config", [])
    monkeypatch.setattr(config, "_current_overriden_config", {})
    monkeypatch.setattr(config, "_current_scan_names", [])
    return config


@pytest.fixture
def load_section(tmp_path):
    """Load a configuration document whose section "dataset" is the given mapping."""

    def load(section):
        path = tmp_path / "config.json"
        path.write_text(json.dumps({"dataset": section}), encoding="utf-8")
        config.load_config(path)

    return load


@pytest.fixture
def created():
    """The datasets announced as created, each with the configuration record seen by the handler."""
    seen = []

    def handler(dataset):
        seen.append((dataset, config.get_function_config()))

    events.register_handler(events.Events.DATASET_CREATED, handler)
    yield seen
    events.EVENT_HANDLERS[events.Events.DATASET_CREATED].discard(handler)


@pytest.fixture
def frame():
    """Ten rows: an integer feature, a text feature, a float feature, a protected column and a 0/1 label."""
    return pd.DataFrame(
        {
            "age": [23, 35, 47, 51, 62, 29, 33, 41, 58, 66],
            "city": ["a", "b", "a", "c", "b", "a", "c", "b", "a", "c"],
            "score": np.linspace(0.5, 9.5, 10),
            "sex": [0, 1, 0, 1, 1, 0, 1, 0, 0, 1],
            "label": [0, 1, 1, 0, 1, 0, 0, 1, 1, 0],
        },
        index=[100 + i for i in range(10)],
    )
