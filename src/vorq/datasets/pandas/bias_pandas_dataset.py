from __future__ import annotations

import warnings
from typing import Any, Dict, Iterator, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq.dataprofile import DataProfile, FeatureType
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment
from vorq.datasets.bias_dataset import BiasDataset
from vorq.datasets.pandas.base_pandas_dataset import (
    BasePandasDatasetMixin,
    base_arguments,
    overall_checksum_text,
    query_eval,
    record_checksums,
    role_checksums,
)
from vorq._object_codes import value_texts
from vorq.datasets.pandas._parts import columns_equal, compare_columns, filter_parts, named_parts, prediction_parts
from vorq.datasets.pandas._prediction_cache import FramePredictionCache, store_predictions
from vorq.datasets.pandas.violating_rows import ViolatingRows
from vorq._memo import memoised_per_object


class BiasPandasPredictionCache(FramePredictionCache):
    def __init__(self, df: pd.DataFrame, target_label: str, protected_label: str, predicted_label: str):
        self._eval_cache = None
        self.set_cache(df, target_label, protected_label, predicted_label)

    def set_cache(self, df: pd.DataFrame, target_label: str, protected_label: str, predicted_label: str) -> None:
        self._store_frame(df)
        self._target_label = target_label
        self._protected_label = protected_label
        self._predicted_label = predicted_label

    def get_protected(self, condition: str = "") -> pd.Series:
        return self._column(self._protected_label, condition)


class BiasPandasDataset(BasePandasDatasetMixin, BiasDataset[pd.DataFrame, pd.Series]):
    def __init__(
        self,
        x_train: Optional[pd.DataFrame] = None,
        y_train: Optional[pd.Series] = None,
        protected_train: Optional[pd.Series] = None,
        prediction_train: Optional[pd.Series] = None,
        x_valid: Optional[pd.DataFrame] = None,
        y_valid: Optional[pd.Series] = None,
        protected_valid: Optional[pd.Series] = None,
        prediction_valid: Optional[pd.Series] = None,
        x_test: Optional[pd.DataFrame] = None,
        y_test: Optional[pd.Series] = None,
        protected_test: Optional[pd.Series] = None,
        prediction_test: Optional[pd.Series] = None,
        col: Optional[Dict[str, list]] = None,
        distances_train: Optional[np.ndarray] = None,
        indices_train: Optional[np.ndarray] = None,
        distances_valid: Optional[np.ndarray] = None,
        indices_valid: Optional[np.ndarray] = None,
        history: Optional[list] = None,
        target_name: Optional[str] = None,
        target_categorical: bool = True,
        protected_name: Optional[str] = None,
        prediction_name: Optional[str] = None,
        prediction_categorical: bool = True,
        id_features: Optional[List[str]] = None,
        date_features: Optional[List[str]] = None,
        name: Optional[str] = None,
        is_algorithmic: bool = False,
        stacks: Optional[Dict[str, Any]] = None,
    ):
        """A pandas dataset with a protected attribute per part.

        `distances_train` holds, for each row of `x_train`, the distances to its 100 closest
        nearest neighbours and `indices_train` the indices of those neighbours;
        `distances_valid` and `indices_valid` hold the same for the rows of `x_valid`."""
        if col is None:
            raise ValueError("col must not be None")
        history = [] if history is None else history
        feature_names, categorical_features, continuous_features = col["features_col"], col["cat_col"], col["cont_col"]
        super().__init__(**base_arguments(locals()))
        self._protected_name = "protected" if protected_name is None else protected_name
        self._store_protected(protected_train, protected_valid, protected_test)
        self.col = col
        self.distances_train, self.indices_train = distances_train, indices_train
        self.distances_valid, self.indices_valid = distances_valid, indices_valid
        self._checksum = {}
        self._overall_checksum = overall_checksum_text(record_checksums(self._checksum, self._part_checksums(is_algorithmic)))
        self._history = list(history) + [(self.id, "" if self.name is None else self.name, self._checksum)]
        self._prediction_cache: Optional[BiasPandasPredictionCache] = None

    def _store_protected(self, *parts: Optional[pd.Series]) -> None:
        """The protected values of the training, validation and testing part, each also set as a
        column of its part's whole frame."""
        self._protected_train, self._protected_valid, self._protected_test = (
            self._stored_protected(part) for part in parts
        )
        with warnings.catch_warnings():
            # A wide part's frame keeps the blocks of its stored features; joining them would copy every column.
            warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
            # Aligned on row labels: both sides are numbered from 0 within the part.
            self._all_training[self._protected_name] = self._protected_train
            self._all_validation[self._protected_name] = self._protected_valid
            self._all_testing[self._protected_name] = self._protected_test

    def _part_checksums(self, is_algorithmic: bool) -> List[Tuple[str, int]]:
        """(part name, checksum value) of the features, then of the target and protected values part
        by part and the predictions; a dataset the library derives keeps the features' zeros only."""
        values = role_checksums(self._all_features, named_parts(self, "x"), is_algorithmic, self._feature_text_codes)
        if not is_algorithmic:
            # The protected parts are kept apart, without a stack.
            pairs = zip(role_checksums(self._all_target, named_parts(self, "y"), False),
                        role_checksums(None, named_parts(self, "protected"), False))
            values += [value for pair in pairs for value in pair]
            values += role_checksums(self._all_prediction, prediction_parts(self), False)
        return values

    def _stored_protected(self, values: Optional[pd.Series]) -> pd.Series:
        if values is None:
            return pd.Series([], name=self._protected_name, dtype=np.int64)
        return values.reset_index(drop=True)

    # ------------------------------------------------------------ the protected attribute

    @property
    def protected_name(self) -> str:
        return self._protected_name

    @property
    def protected_training(self) -> pd.Series:
        return self._protected_train

    @property
    def protected_validation(self) -> pd.Series:
        return self._protected_valid

    @property
    def protected_testing(self) -> pd.Series:
        return self._protected_test

    @property
    def protected(self) -> pd.Series:
        return pd.concat([self._protected_train, self._protected_valid, self._protected_test])

    def _protected_values(self) -> np.ndarray:
        """The protected values of all rows by position, training first."""
        return np.concatenate([self.protected_training, self.protected_validation, self.protected_testing])

    def get_protected_metric_calculation_params(self, mask: str = "") -> pd.Series:
        if mask == "":
            return self.protected_validation.reset_index(drop=True)
        rows = query_eval(self._x_valid, mask)
        return self.protected_validation[rows].reset_index(drop=True)

    # ------------------------------------------------------------ column access and statistics

    @memoised_per_object(maxsize=128)
    def get_segment_data(
        self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""
    ) -> pd.Series:
        if name != self.protected_name:
            return super().get_segment_data(name=name, dataset_segment=dataset_segment, mask=mask)
        rows = self.get_eval(dataset_segment, mask) if mask != "" else None
        if dataset_segment == DatasetSegment.TRAINING:
            values = self.protected_training
        elif dataset_segment == DatasetSegment.VALIDATION:
            values = self.protected_validation
        elif dataset_segment == DatasetSegment.TESTING:
            values = self.protected_testing
        else:
            values = self.protected
        if rows is None:
            return values
        if dataset_segment in (DatasetSegment.TRAINING, DatasetSegment.VALIDATION, DatasetSegment.TESTING):
            return values[rows]
        # The combined values repeat labels per part: the i-th mask entry decides the i-th value.
        return values[np.asarray(rows, dtype=bool)]

    def _is_feature_or_target(self, name: str) -> bool:
        # The protected attribute is a column of its own: its categories and whether it holds
        # one value only are asked for like those of a feature.
        return name == self.protected_name or super()._is_feature_or_target(name)

    def compare_feature(self, other_dataset: AbstractDataset, afeature: str) -> bool:
        if afeature != self.protected_name:
            return compare_columns(self, other_dataset, afeature)
        if self.number_of_samples != other_dataset.number_of_samples or not isinstance(other_dataset, BiasDataset):
            return False
        return columns_equal(self.protected, other_dataset.protected)

    # ------------------------------------------------------------ derived datasets and caches

    def filter(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> "BiasPandasDataset":
        training, validation, testing = filter_parts(condition, dataset_segment, self, ("x", "y", "protected"))
        return BiasPandasDataset(
            x_train=training[0],
            y_train=training[1],
            protected_train=training[2],
            x_valid=validation[0],
            y_valid=validation[1],
            protected_valid=validation[2],
            x_test=testing[0],
            y_test=testing[1],
            protected_test=testing[2],
            col={
                "features_col": list(self.all_feature_names),
                "cat_col": list(self.categorical_features),
                "cont_col": list(self.continuous_features),
            },
            date_features=list(self.date_feature_names),
            id_features=list(self.id_feature_names),
            history=self.history,
            name=str(self.name) + "|" + str(condition),
            protected_name=self.protected_name,
            target_name=self.target_name,
            target_categorical=self.target_categorical,
            is_algorithmic=True,
        )

    def cache_predictions(self, predictions: pd.DataFrame, prediction_name: str, condition: str = "") -> None:
        labels = (self.target_name, self.protected_name, prediction_name)
        store_predictions(self, predictions, condition, BiasPandasPredictionCache, labels)

    def get_predictions_cache(self) -> Optional[BiasPandasPredictionCache]:
        return self._prediction_cache

    # ------------------------------------------------------------ export, profile and row checks

    def to_dataframe(self) -> pd.DataFrame:
        frame = super().to_dataframe()
        frame[self.protected_name] = self._protected_values()
        return frame.convert_dtypes()

    def _table_column(self, name: str) -> Optional[pd.Series]:
        # The table's protected column holds the protected values, also over a feature of that name.
        if name == self.protected_name:
            return pd.Series(self._protected_values())
        return super()._table_column(name)

    def generate_data_profile(self, group_by: Optional[str] = None) -> DataProfile:
        profile = super().generate_data_profile(group_by)
        protected_profile = self.get_feature_profile(
            self.protected_name, self.protected.tolist(), FeatureType.Categorical
        )
        # A protected attribute kept among the features is already profiled under its name.
        if protected_profile not in profile.feature_profiles:
            profile.add_feature_profile(protected_profile)
        return profile

    def check_column_ordering_violations(
        self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None
    ) -> Iterator[Tuple[int, pd.Series]]:
        for compared in (gt_feature, lt_feature):
            if not self._is_feature_or_target(compared):
                raise ValueError("Feature or target " + str(compared) + " does not exist.")
        frame = self.all_features[list(self.all_feature_names)].copy()
        frame[self.target_name] = self.target
        frame[self.protected_name] = self._protected_values()
        if ids is None:
            ids = tuple(self.id_feature_names)
        for id_name in ids:
            if id_name not in self.id_feature_names:
                raise ValueError(str(id_name) + " is not a valid id feature.")
        if len(ids) == 0:
            frame["order_violation_id"] = np.arange(len(frame.index))
        # Missing values compare false, so a row with either value missing never violates.
        violating = (frame[lt_feature] > frame[gt_feature]).fillna(False).to_numpy(dtype=bool)
        columns = [lt_feature, gt_feature, "order_violation_id"]
        if len(ids) == 0:
            return ViolatingRows(frame.loc[violating, columns], columns)
        return ViolatingRows(frame.loc[violating], columns, "order_violation_id", lambda rows: _joined_ids(rows, ids))


def _joined_ids(rows: pd.DataFrame, ids: Tuple[str, ...]) -> pd.Series:
    """Each row's identifier: the texts of its id values joined by "-"."""
    texts = [value_texts(rows[id_name]) for id_name in ids]
    joined = texts[0]
    for more in texts[1:]:
        joined = joined + "-" + more
    return joined
