from __future__ import annotations

from typing import Any, Dict, Optional, Sequence

import pandas as pd

from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment
from vorq.datasets.pandas.base_pandas_dataset import (
    BasePandasDatasetMixin,
    base_arguments,
    overall_checksum_text,
    record_checksums,
    role_checksums,
)
from vorq.datasets.pandas._parts import compare_columns, filter_parts, named_parts, prediction_parts
from vorq.datasets.pandas._prediction_cache import FramePredictionCache, store_predictions
from vorq.datasets.simple_dataset import SimpleDataset

class SimplePandasPredictionCache(FramePredictionCache):
    def __init__(self, df: pd.DataFrame, target_label: str, predicted_label: str):
        self._eval_cache = None
        self.set_cache(df, target_label, predicted_label)

    def set_cache(self, df: pd.DataFrame, target_label: str, predicted_label: str) -> None:
        self._store_frame(df)
        self._target_label = target_label
        self._predicted_label = predicted_label

    def get_protected(self, condition: str = "") -> Optional[pd.Series]:
        return None


class SimplePandasDataset(BasePandasDatasetMixin, SimpleDataset[pd.DataFrame, pd.Series]):
    """Implementation of the Simple dataset class using pandas and numpy"""

    def __init__(
        self,
        x_train: Optional[pd.DataFrame] = None,
        y_train: Optional[pd.Series] = None,
        prediction_train: Optional[pd.Series] = None,
        x_valid: Optional[pd.DataFrame] = None,
        y_valid: Optional[pd.Series] = None,
        prediction_valid: Optional[pd.Series] = None,
        x_test: Optional[pd.DataFrame] = None,
        y_test: Optional[pd.Series] = None,
        prediction_test: Optional[pd.Series] = None,
        feature_names: Optional[Sequence[str]] = None,
        categorical_features: Optional[Sequence[str]] = None,
        continuous_features: Optional[Sequence[str]] = None,
        date_features: Optional[Sequence[str]] = None,
        id_features: Optional[Sequence[str]] = None,
        history: Optional[list] = None,
        target_name: Optional[str] = None,
        prediction_name: Optional[str] = None,
        name: Optional[str] = None,
        target_categorical: bool = True,
        prediction_categorical: bool = True,
        is_algorithmic: bool = False,
        stacks: Optional[Dict[str, Any]] = None,
    ):
        super().__init__(**base_arguments(locals()))
        values = role_checksums(self._all_features, named_parts(self, "x"), is_algorithmic, self._feature_text_codes)
        values += role_checksums(self._all_target, named_parts(self, "y"), is_algorithmic)
        values += role_checksums(self._all_prediction, prediction_parts(self), is_algorithmic)
        self._overall_checksum = overall_checksum_text(record_checksums(self._checksum, values))
        self._prediction_cache: Optional[SimplePandasPredictionCache] = None

    def compare_feature(self, other_dataset: AbstractDataset, afeature: str) -> bool:
        return compare_columns(self, other_dataset, afeature)

    def filter(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> "SimplePandasDataset":
        (x_train, y_train), (x_valid, y_valid), (x_test, y_test) = filter_parts(
            condition, dataset_segment, self, ("x", "y")
        )
        return SimplePandasDataset(
            x_train=x_train,
            y_train=y_train,
            x_valid=x_valid,
            y_valid=y_valid,
            x_test=x_test,
            y_test=y_test,
            feature_names=self.all_feature_names,
            categorical_features=self.categorical_features,
            continuous_features=self.continuous_features,
            date_features=self.date_feature_names,
            id_features=self.id_feature_names,
            history=self.history,
            name=str(self.name) + "|" + str(condition),
            target_name=self.target_name,
            target_categorical=self.target_categorical,
            is_algorithmic=True,
        )

    def cache_predictions(self, predictions: pd.DataFrame, prediction_name: str, condition: str) -> None:
        labels = (self.target_name, prediction_name)
        store_predictions(self, predictions, condition, SimplePandasPredictionCache, labels)

    def get_predictions_cache(self) -> Optional[SimplePandasPredictionCache]:
        return self._prediction_cache
