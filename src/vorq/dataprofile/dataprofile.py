"""Data profile records: what a dataset holds, column by column."""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from enum import Enum
from typing import List, Optional

__all__ = ["FeatureDataProfile", "FeatureType", "DataProfile", "DatasetType"]


class FeatureType(Enum):
    """The kind of a profiled column."""

    Categorical = 1
    Continuous = 2
    ID = 3
    Date = 4


class DatasetType(Enum):
    """The role of a profiled dataset."""

    Base = 1
    Comparison = 2


@dataclass(frozen=True, eq=False)
class FeatureDataProfile:
    """The profile of one column over all rows of a dataset or over one group of its rows.

    A profile is keyed by its column and condition: two profiles with the same key are equal
    whatever their figures, so a data profile can hold only one of them."""

    feature: str
    type: FeatureType = FeatureType.Continuous
    distinct_values: int = 0
    minimum: float = math.nan
    maximum: float = math.nan
    missing_values: int = 0
    missing_values_percentage: float = 0.0
    condition: Optional[str] = None

    def __post_init__(self):
        if not self.feature.strip():
            raise ValueError("The feature data profile must have a non-empty feature name")

    def _key(self):
        return (self.feature, self.condition)

    def __eq__(self, other) -> bool:
        if isinstance(other, FeatureDataProfile):
            return self._key() == other._key()
        if isinstance(other, tuple):
            return len(other) == 2 and self._key() == other
        return False

    def __ne__(self, other) -> bool:
        return not self.__eq__(other)

    def __hash__(self) -> int:
        return hash(self._key())


@dataclass
class DataProfile:
    """A dataset's profile: its name, role, content hash and the profiles of its columns."""

    name: str
    type: DatasetType = DatasetType.Base
    hash: str = ""
    feature_profiles: List[FeatureDataProfile] = field(default_factory=list)

    def add_feature_profile(self, afeature_profile: FeatureDataProfile) -> None:
        """Append a feature profile; a second profile of the same column and condition is refused."""
        for existing in self.feature_profiles:
            if existing == afeature_profile:
                raise ValueError(f'A profile for "{afeature_profile.feature}" already exists.')
        self.feature_profiles.append(afeature_profile)
