"""The snapshots the benchmark scripts scan the census-shaped table of `_text_table` with, built as the
README builds them: datasets by `vorq.SimpleDatasetBuilder.dataset` / `vorq.BiasDatasetBuilder.dataset`
with no column kinds given (the kinds judged from the data), then `snapshots.create`. The bias snapshot
audits precomputed predictions with no model, as a score is audited."""
from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd

import vorq
from vorq._object_codes import holds_objects
from _text_table import LABEL

PROJECT = "census"
# The bias scans' precomputed predictions: a score of the label's own drivers.
PREDICTION = "predicted"


def bias_params(race: pd.Series) -> Any:
    """The two largest races as the groups, by their text or, in the twin of codes, their codes."""
    first, second = ("race-00", "race-01") if holds_objects(race.dtype) else (0, 1)
    return vorq.BiasDatasetBuilder.bias_params(protected="race", privileged=first, unprivileged=second,
                                               positive_outcome_label=1, negative_outcome_label=0)


def with_predictions(frame: pd.DataFrame) -> pd.DataFrame:
    educated = frame["education_num"].to_numpy() > 12
    return frame.assign(**{PREDICTION: (educated | (frame["hours_per_week"].to_numpy() > 45)).astype(np.int64)})


def snapshot(base: pd.DataFrame, comparison: pd.DataFrame) -> Any:
    datasets = [vorq.SimpleDatasetBuilder.dataset(features=frame, label=LABEL, register_creation=False)
                for frame in (base, comparison)]
    return vorq.projects.open(PROJECT).snapshots.create(name="bench", dataset=datasets[0],
                                                        comparison_dataset=datasets[1], model=None)


def bias_snapshot(base: pd.DataFrame, comparison: pd.DataFrame) -> Any:
    """A snapshot of the base sample with precomputed predictions and no model (`comparison` is taken so
    that both snapshots are made alike, and not used)."""
    bias = bias_params(base["race"])
    dataset = vorq.BiasDatasetBuilder.dataset(features=with_predictions(base), label=LABEL, prediction=PREDICTION,
                                              bias_params=bias, register_creation=False)
    return vorq.projects.open(PROJECT).snapshots.create(name="bench bias", dataset=dataset, model=None,
                                                        bias_params=bias)
