import logging

import pandas as pd
import pytest

from helpers.eda_trees import ScriptedTree, constant_metric


@pytest.fixture
def frame():
    return pd.DataFrame({
        "age": [20.0, 30.0, 41.5, 45.0, 50.0, 60.0, 25.0, 35.0],
        "region": ["north", "south", "north", "east", "north", "west", "south", "north"],
    })


@pytest.fixture
def target():
    return pd.Series([0, 1, 0, 1, 1, 0, 1, 0])


@pytest.fixture
def scripted(frame, target):
    def grow(splits, x=None, y=None, **config):
        config.setdefault("categorical", ["region"])
        config.setdefault("continuous", ["age"])
        config.setdefault("distance_metric", constant_metric)
        tree_class = type("Scripted", (ScriptedTree,), {"SPLITS": splits})
        return tree_class(x=frame if x is None else x, y=target if y is None else y, min_samples=1, **config)

    return grow


@pytest.fixture
def debug_records(caplog):
    caplog.set_level(logging.DEBUG)
    return lambda: [record.getMessage() for record in caplog.records if record.name == "root"]
