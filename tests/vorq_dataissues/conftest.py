"""A small frame-backed stand-in for the dataset interface, answering only what the comparisons read."""
from __future__ import annotations

from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
import pytest

from vorq.vorq_dataissues import DataIssue


class StandInDataset:
    """Features and a target held as frames, with the column roles fixed at construction.

    Calls to the statistics and the comparison are logged so tests can see how they were asked.
    """

    def __init__(
        self,
        features: pd.DataFrame,
        target: Sequence[Any],
        target_name: str = "target",
        categorical: Sequence[str] = (),
        continuous: Sequence[str] = (),
        target_categorical: bool = True,
        id_features: Sequence[str] = (),
    ) -> None:
        self._features = features.reset_index(drop=True)
        self._target = pd.Series(list(target), name=target_name)
        self._target_name = target_name
        self._categorical = tuple(categorical)
        self._continuous = tuple(continuous)
        self._target_categorical = target_categorical
        self._id_features = tuple(id_features)
        self.calls: List[Tuple[Any, ...]] = []

    @property
    def all_feature_names(self) -> List[str]:
        return list(self._features.columns)

    @property
    def id_feature_names(self) -> List[str]:
        return list(self._id_features)

    @property
    def target_name(self) -> str:
        return self._target_name

    @property
    def categorical_features(self) -> Tuple[str, ...]:
        return self._categorical

    @property
    def continuous_features(self) -> Tuple[str, ...]:
        return self._continuous

    @property
    def target_categorical(self) -> bool:
        return self._target_categorical

    @property
    def number_of_samples(self) -> int:
        return len(self._features.index)

    def _column(self, name: str) -> pd.Series:
        return self._target if name == self._target_name else self._features[name]

    def get_feature_categories(self, name: str, *args: Any, **kwargs: Any) -> Tuple[Any, ...]:
        self.calls.append(("get_feature_categories", name, args, kwargs))
        if name != self._target_name and name not in self._features.columns:
            return ()
        return tuple(sorted(self._column(name).drop_duplicates().tolist()))

    def feature_min(self, name: str, *args: Any, **kwargs: Any) -> Any:
        self.calls.append(("feature_min", name, args, kwargs))
        return np.min(self._column(name).to_numpy())

    def feature_max(self, name: str, *args: Any, **kwargs: Any) -> Any:
        self.calls.append(("feature_max", name, args, kwargs))
        return np.max(self._column(name).to_numpy())

    def compare_feature(self, other_dataset: "StandInDataset", afeature: str) -> bool:
        self.calls.append(("compare_feature", other_dataset, afeature))
        if self.number_of_samples != other_dataset.number_of_samples:
            return False
        return bool(np.all(np.equal(self._column(afeature).to_numpy(), other_dataset._column(afeature).to_numpy())))


@pytest.fixture
def make_dataset():
    def make(features: dict, target: Sequence[Any], **roles: Any) -> StandInDataset:
        return StandInDataset(pd.DataFrame(features), target, **roles)

    return make


@pytest.fixture
def differing_frames() -> Tuple[pd.DataFrame, pd.DataFrame]:
    """Two frames that differ in every way a frame comparison reports.

    The comparison frame orders its columns differently and carries other row labels.
    """
    base = pd.DataFrame(
        {
            "id": [10, 11, 12, 13],
            "colour": ["red", "green", "blue", "red"],
            "size": [1, 2, 3, 4],
            "weight": [1.5, 2.5, 3.5, 4.5],
            "code": ["a", "b", "c", "d"],
            "gone": [0, 0, 0, 0],
        }
    )
    comparison = pd.DataFrame(
        {
            "new": [1, 2, 3, 4],
            "weight": [2.0, 2.5, 3.0, 4.0],
            "size": [0, 2, 3, 5],
            "colour": ["red", "blue", "pink", "red"],
            "id": [10, 11, 12, 13],
            "code": ["a", "b", "c", "d"],
            "Extra": [1, 1, 1, 1],
        },
        index=[100, 101, 102, 103],
    )
    return base, comparison


@pytest.fixture
def frame_kinds() -> dict:
    return {"categorical_features": ["colour", "code"], "continuous_features": ["size", "weight"]}


@pytest.fixture
def differing_datasets(make_dataset) -> Tuple[StandInDataset, StandInDataset]:
    """Two datasets that differ in every way a dataset comparison reports."""
    base = make_dataset(
        {
            "id": [10, 11, 12, 13],
            "colour": ["red", "green", "blue", "red"],
            "size": [1, 2, 3, 4],
            "kind_changes": ["p", "q", "p", "q"],
            "gone": [0, 0, 0, 0],
        },
        [0, 1, 0, 1],
        target_name="label",
        categorical=["colour", "kind_changes"],
        continuous=["size"],
        id_features=["id"],
    )
    comparison = make_dataset(
        {
            "size": [0, 2, 3, 5],
            "id": [10, 11, 12, 13],
            "colour": ["red", "blue", "pink", "red"],
            "kind_changes": [1.0, 2.0, 3.0, 4.0],
            "new": [1, 2, 3, 4],
        },
        [0, 1, 2, 1],
        target_name="label",
        categorical=["colour"],
        continuous=["size", "kind_changes"],
        id_features=["id"],
    )
    return base, comparison


@pytest.fixture
def records():
    """Expected records from (name, feature, value) rows; every comparison reports on the segment "all"."""

    def make(*rows: Tuple[str, Optional[str], Any]) -> List[DataIssue]:
        return [DataIssue(name, feature, value, "all") for name, feature, value in rows]

    return make
