"""Define Abstract Dataset class"""
from abc import ABC, abstractmethod
from enum import Enum
from typing import Any, Collection, Dict, Generic, Iterable, List, Optional, Sequence, Tuple, TypeVar, Union

from vorq.dataprofile import DataProfile, FeatureDataProfile, FeatureType
from vorq.datasets.backend import DataBackend

T = TypeVar("T")
S = TypeVar("S")


class DatasetSegment(Enum):
    ALL = 0
    TRAINING = 1
    VALIDATION = 2
    TESTING = 3


class PredictionCache(ABC, Generic[T, S]):
    @abstractmethod
    def get_data(self, condition: str) -> T:
        pass

    @abstractmethod
    def get_target(self, condition: str = "") -> Union[S, str]:
        pass

    @abstractmethod
    def get_protected(self, condition: str = "") -> Union[S, str, None]:
        pass

    @abstractmethod
    def get_predicted(self, condition: str = "") -> Union[S, str]:
        pass


class AbstractDataset(ABC, Generic[T, S]):
    """Abstract dataset class"""

    # Identity, sizes and data parts.

    @property
    @abstractmethod
    def data_backend(self) -> DataBackend:
        pass

    @property
    @abstractmethod
    def overall_checksum(self) -> str:
        pass

    @property
    @abstractmethod
    def checksum(self) -> Dict[str, str]:
        pass

    @property
    @abstractmethod
    def history(self) -> List[Tuple[str, str, Dict[str, str]]]:
        pass

    @property
    @abstractmethod
    def id(self) -> str:
        pass

    @property
    @abstractmethod
    def name(self) -> Optional[str]:
        pass

    @property
    @abstractmethod
    def number_of_features(self) -> int:
        pass

    @property
    @abstractmethod
    def number_of_id_features(self) -> int:
        pass

    @property
    @abstractmethod
    def number_of_date_features(self) -> int:
        pass

    @property
    @abstractmethod
    def number_of_samples(self) -> int:
        pass

    @property
    @abstractmethod
    def number_of_training_samples(self) -> int:
        pass

    @property
    @abstractmethod
    def number_of_validation_samples(self) -> int:
        pass

    @property
    @abstractmethod
    def number_of_testing_samples(self) -> int:
        pass

    @property
    @abstractmethod
    def all_features(self) -> T:
        pass

    @property
    @abstractmethod
    def features(self) -> T:
        pass

    @property
    @abstractmethod
    def id_features(self) -> T:
        pass

    @property
    @abstractmethod
    def date_features(self) -> T:
        pass

    @property
    @abstractmethod
    def features_training(self) -> T:
        pass

    @property
    @abstractmethod
    def id_features_training(self) -> T:
        pass

    @property
    @abstractmethod
    def date_features_training(self) -> T:
        pass

    @property
    @abstractmethod
    def target_training(self) -> S:
        pass

    @property
    @abstractmethod
    def features_validation(self) -> T:
        pass

    @property
    @abstractmethod
    def id_features_validation(self) -> T:
        pass

    @property
    @abstractmethod
    def date_features_validation(self) -> T:
        pass

    @property
    @abstractmethod
    def target_validation(self) -> S:
        pass

    @property
    @abstractmethod
    def features_testing(self) -> T:
        pass

    @property
    @abstractmethod
    def id_features_testing(self) -> T:
        pass

    @property
    @abstractmethod
    def date_features_testing(self) -> T:
        pass

    @property
    @abstractmethod
    def target_testing(self) -> S:
        pass

    @property
    @abstractmethod
    def target(self) -> S:
        pass

    @property
    @abstractmethod
    def prediction_name(self) -> Optional[str]:
        pass

    @property
    @abstractmethod
    def has_predictions(self) -> bool:
        pass

    @property
    @abstractmethod
    def prediction(self) -> S:
        pass

    @property
    @abstractmethod
    def prediction_training(self) -> S:
        pass

    @property
    @abstractmethod
    def prediction_validation(self) -> S:
        pass

    @property
    @abstractmethod
    def prediction_testing(self) -> S:
        pass

    @property
    @abstractmethod
    def target_categorical(self) -> bool:
        pass

    @property
    @abstractmethod
    def prediction_categorical(self) -> bool:
        pass

    # Column roles, feature access, filtering and type tests.

    @property
    @abstractmethod
    def categorical_features(self) -> Tuple[str, ...]:
        """The names of the categorical features."""

    @categorical_features.setter
    @abstractmethod
    def categorical_features(self, value: Sequence[str]) -> None:
        pass

    @property
    @abstractmethod
    def continuous_features(self) -> Tuple[str, ...]:
        """The names of the continuous features."""

    @continuous_features.setter
    @abstractmethod
    def continuous_features(self, value: Sequence[str]) -> None:
        pass

    @property
    @abstractmethod
    def target_name(self) -> str:
        """The name of the target column."""

    @property
    @abstractmethod
    def all_feature_names(self) -> Tuple[str, ...]:
        """The names of all features, id and date features included."""

    @property
    @abstractmethod
    def feature_names(self) -> Tuple[str, ...]:
        """The names of the features that are neither id nor date features, in feature order."""

    @property
    @abstractmethod
    def id_feature_names(self) -> Tuple[str, ...]:
        """The names of the features that hold ids, as settled when the dataset was made."""

    @property
    @abstractmethod
    def date_feature_names(self) -> Tuple[str, ...]:
        """The names of the features that hold dates, as settled when the dataset was made."""

    @abstractmethod
    def feature(self, name: str, mask: str = "") -> S:
        """The named feature over all parts (training, validation, testing rows), restricted to
        the rows that meet `mask` unless it is empty."""

    @abstractmethod
    def feature_training(self, name: str, mask: str = "") -> S:
        """The named feature over the training part, restricted to the rows that meet `mask`."""

    @abstractmethod
    def feature_validation(self, name: str, mask: str = "") -> S:
        """The named feature over the validation part, restricted to the rows that meet `mask`."""

    @abstractmethod
    def feature_testing(self, name: str, mask: str = "") -> S:
        """The named feature over the testing part, restricted to the rows that meet `mask`."""

    @abstractmethod
    def filter(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> "AbstractDataset[T,S]":
        pass

    @abstractmethod
    def filter_count(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> int:
        pass

    @abstractmethod
    def is_target_categorical(self) -> bool:
        pass

    @abstractmethod
    def is_numerical(self, afeature: str) -> bool:
        pass

    @abstractmethod
    def is_categorical_feature(self, afeature: str) -> bool:
        pass

    @abstractmethod
    def is_continuous_feature(self, afeature: str) -> bool:
        pass

    @abstractmethod
    def is_target_continuous(self) -> bool:
        pass

    @abstractmethod
    def is_id_feature(self, afeature: str) -> bool:
        pass

    @abstractmethod
    def is_date_feature(self, afeature: str) -> bool:
        pass

    @abstractmethod
    def get_restricted_features(self) -> Tuple[str, ...]:
        pass

    # Profiles, statistics, checks and prediction caching.

    @abstractmethod
    def get_feature_profile(self, afeature: str, feature_vals: List[Any], atype: FeatureType) -> FeatureDataProfile:
        pass

    @abstractmethod
    def generate_data_profile(self, group_by: Optional[str] = None) -> DataProfile:
        pass

    @abstractmethod
    def histogram(self, feature_name: str, bins: int = 15) -> List[List[Any]]:
        pass

    @abstractmethod
    def get_feature_categories(
        self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""
    ) -> Tuple[Any, ...]:
        pass

    @abstractmethod
    def get_segment_data(
        self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""
    ) -> Union[T, S]:
        pass

    @abstractmethod
    def all_identical(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> bool:
        pass

    @abstractmethod
    def median(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> float:
        pass

    @abstractmethod
    def mean(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> float:
        pass

    @abstractmethod
    def quantiles(
        self,
        name: str,
        quantile_vals: List[float],
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        mask: str = "",
    ) -> List[float]:
        pass

    @abstractmethod
    def feature_min(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> Any:
        pass

    @abstractmethod
    def feature_max(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> Any:
        pass

    @abstractmethod
    def feature_combined_std(
        self,
        other_dataset: "AbstractDataset[T, S]",
        name: str,
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        mask: str = "",
    ) -> float:
        pass

    @abstractmethod
    def compare_feature(self, other_dataset: "AbstractDataset[T, S]", afeature: str) -> bool:
        pass

    @abstractmethod
    def check_column_ordering_violations(
        self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None
    ) -> Iterable:
        pass

    @abstractmethod
    def check_duplicate_row_violations(
        self, duplicate_features_subset: Optional[Collection[str]] = None, ids: Optional[Sequence[str]] = None
    ) -> Iterable:
        pass

    @abstractmethod
    def check_missing_ids(self, id_feature: str, primary_ids: Optional[List[str]] = None) -> Iterable:
        pass

    @abstractmethod
    def get_metric_calculation_params(self, mask: str = "") -> Tuple:
        pass

    @abstractmethod
    def cache_predictions(self, predictions: T, prediction_name: str, condition: str) -> None:
        pass

    def get_predictions_cache(self) -> Optional[PredictionCache[T, S]]:
        return None
