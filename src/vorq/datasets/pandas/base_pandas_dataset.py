"""The data-frame implementation of the dataset interface that the concrete tabular datasets share."""
from __future__ import annotations

import inspect
import math
import uuid
from abc import abstractmethod
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq.dataprofile import DataProfile, FeatureDataProfile, FeatureType
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment, PredictionCache
from vorq.datasets.backend import DataBackend
from vorq.datasets.pandas._column_histogram import column_histogram
from vorq.datasets.pandas._violating_rows import ViolatingRows
from vorq.datasets.utils import Cache, hash_pandas_df
from vorq._memo import memoised_per_object
from vorq.utils import ensure_mutual_exclusion

__all__ = ["BasePandasDatasetMixin", "query_eval"]

_EPOCH = pd.Timestamp("1970-01-01")
_MEMO_SIZE = 128
_MASK_128 = (1 << 128) - 1
# Answers kept per prediction cache: the metric trees ask each segment several times.
_QUERY_MEMO_SIZE = 128


def query_eval(df: pd.DataFrame, aquery: str) -> Optional[np.ndarray]:
    """The rows of `df` that meet the rule text `aquery`, as a NumPy boolean array."""
    return rule_text.evaluate(df, aquery)


class BasePandasDatasetMixin:
    """Implementation of the Simple dataset class using pandas and numpy"""

    @abstractmethod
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
        history: Optional[List[Tuple[str, str, Dict[str, str]]]] = None,
        target_name: Optional[str] = None,
        prediction_name: Optional[str] = None,
        name: Optional[str] = None,
        target_categorical: bool = True,
        prediction_categorical: bool = True,
    ):
        if feature_names is None:
            raise ValueError("No feature names specified.")
        self._target_name = "target" if target_name is None else target_name
        self._prediction_name = prediction_name
        categorical_features = [] if categorical_features is None else categorical_features
        continuous_features = [] if continuous_features is None else continuous_features
        # Own copies: the role setters remove names from these lists in place.
        date_features = [] if date_features is None else list(date_features)
        id_features = [] if id_features is None else list(id_features)
        self._history = [] if history is None else history

        xs, ys, predictions = self._complete_parts(
            feature_names, (x_train, x_valid, x_test), (y_train, y_valid, y_test),
            (prediction_train, prediction_valid, prediction_test),
        )

        known = set(feature_names)
        for role, names in (
            ("Categorical feature ", categorical_features),
            ("Continuous feature ", continuous_features),
            ("Date feature ", date_features),
            ("ID feature", id_features),
        ):
            for feature in dict.fromkeys(names):
                if feature not in known:
                    separator = '" ' if role == "ID feature" else '"'
                    raise ValueError(f"{role}{separator}{feature}\" not present in features.")
        continuous_set = set(continuous_features)
        overlap = [feature for feature in dict.fromkeys(categorical_features) if feature in continuous_set]
        if overlap:
            raise ValueError(f"Features {overlap} are  both categorical and continuous.")
        excluded = set(id_features) | set(date_features)
        categorical = [feature for feature in dict.fromkeys(categorical_features) if feature not in excluded]
        continuous = [feature for feature in dict.fromkeys(continuous_features) if feature not in excluded]

        self._x_train, self._x_valid, self._x_test = (x.reset_index(drop=True) for x in xs)
        self._y_train, self._y_valid, self._y_test = (y.reset_index(drop=True) for y in ys)
        self._prediction_train, self._prediction_valid, self._prediction_test = (
            p.reset_index(drop=True) for p in predictions
        )
        self._feature_names = feature_names
        self._categorical_features = categorical
        self._continuous_features = continuous
        self._date_features = date_features
        self._id_features = id_features
        self._target_categorical = target_categorical
        self._prediction_categorical = prediction_categorical
        self._name = name
        self._id = str(uuid.uuid4())

        with_role = set(categorical) | set(continuous) | set(id_features) | set(date_features)
        without_role = {feature for feature in feature_names if feature not in with_role}
        if without_role:
            raise ValueError(f"Category of features {without_role}  are not specified.")
        n_columns = self._x_train.shape[1]
        if len(feature_names) != n_columns:
            raise ValueError(f"Expecting {n_columns} feature names  but you provided {len(feature_names)}.")
        if self._x_valid.shape[1] != n_columns:
            raise ValueError(
                f"Expecting {n_columns} features in validation data but you provided {self._x_valid.shape[1]}."
            )
        if self._x_test.shape[1] != n_columns:
            raise ValueError(f"Expecting {n_columns} features in test data but you provided {self._x_test.shape[1]}.")

        dates, ids = set(date_features), set(id_features)
        self._date_indices = [i for i, feature in enumerate(feature_names) if feature in dates]
        self._id_indices = [i for i, feature in enumerate(feature_names) if feature in ids]
        self._non_date_id_indices = [
            i for i, feature in enumerate(feature_names) if feature not in dates and feature not in ids
        ]

        self._all_features = _stack([self._x_train, self._x_valid, self._x_test])
        self._all_target = _stack([self._y_train, self._y_valid, self._y_test])
        self._all_prediction = _stack([self._prediction_train, self._prediction_valid, self._prediction_test])
        sides = [
            [self._all_features, self._all_target, self._all_prediction],
            [self._x_train, self._y_train, self._prediction_train],
            [self._x_valid, self._y_valid, self._prediction_valid],
            [self._x_test, self._y_test, self._prediction_test],
        ]
        n_sides = 3 if self.has_predictions else 2
        self._all_data, self._all_training, self._all_validation, self._all_testing = (
            pd.concat(side[:n_sides], axis=1) for side in sides
        )
        self._overall_checksum = ""
        self._checksum = {}
        self._eval_cache = {segment: Cache() for segment in DatasetSegment}

    def _complete_parts(self, feature_names, xs, ys, predictions):
        """Every part that was not given becomes empty, with the column types of a part that was,
        so that stacking the parts keeps numeric columns numeric."""
        x_model = _first_given(xs)
        if x_model is not None and x_model.shape[1] == len(feature_names):
            empty_x = x_model.iloc[:0].copy()
            empty_x.columns = list(feature_names)
        else:
            empty_x = pd.DataFrame(columns=list(feature_names))
        y_model = _first_given(ys)
        y_dtype = np.int64 if y_model is None else y_model.dtype
        ys = [pd.Series([], dtype=y_dtype, name=self._target_name) if y is None else y for y in ys]
        prediction_model = _first_given(predictions)
        predictions = [
            pd.Series([], dtype=y.dtype if prediction_model is None else prediction_model.dtype, name=self._prediction_name)
            if prediction is None
            else prediction
            for prediction, y in zip(predictions, ys)
        ]
        xs = [empty_x.copy() if x is None else x for x in xs]
        return xs, ys, predictions

    # ------------------------------------------------------------ identity, sizes and parts

    @property
    def data_backend(self) -> DataBackend:
        return DataBackend.PANDAS

    @property
    def overall_checksum(self) -> str:
        return self._overall_checksum

    @property
    def checksum(self) -> Dict[str, str]:
        return self._checksum

    @property
    def history(self) -> List[Tuple[str, str, Dict[str, str]]]:
        return self._history

    @property
    def id(self) -> str:
        return self._id

    @property
    def name(self) -> str:
        return self._name

    @property
    def number_of_features(self) -> int:
        return len(self._feature_names)

    @property
    def number_of_id_features(self) -> int:
        return len(self._id_features)

    @property
    def number_of_date_features(self) -> int:
        return len(self._date_features)

    @property
    def number_of_samples(self) -> int:
        return self._x_train.shape[0] + self._x_valid.shape[0] + self._x_test.shape[0]

    @property
    def number_of_training_samples(self) -> int:
        return self._x_train.shape[0]

    @property
    def number_of_validation_samples(self) -> int:
        return self._x_valid.shape[0]

    @property
    def number_of_testing_samples(self) -> int:
        return self._x_test.shape[0]

    @property
    def all_features(self) -> pd.DataFrame:
        return self._all_features

    @property
    def features(self) -> pd.DataFrame:
        return self._all_features.iloc[:, self._non_date_id_indices]

    @property
    def id_features(self) -> pd.DataFrame:
        return self._all_features.iloc[:, self._id_indices]

    @property
    def date_features(self) -> pd.DataFrame:
        return self._all_features.iloc[:, self._date_indices]

    @property
    def features_training(self) -> pd.DataFrame:
        return self._x_train.iloc[:, self._non_date_id_indices]

    @property
    def id_features_training(self) -> pd.DataFrame:
        return self._x_train.iloc[:, self._id_indices]

    @property
    def date_features_training(self) -> pd.DataFrame:
        return self._x_train.iloc[:, self._date_indices]

    @property
    def target_training(self) -> pd.Series:
        return self._y_train

    @property
    def features_validation(self) -> pd.DataFrame:
        return self._x_valid.iloc[:, self._non_date_id_indices]

    @property
    def id_features_validation(self) -> pd.DataFrame:
        return self._x_valid.iloc[:, self._id_indices]

    @property
    def date_features_validation(self) -> pd.DataFrame:
        return self._x_valid.iloc[:, self._date_indices]

    @property
    def target_validation(self) -> pd.Series:
        return self._y_valid

    @property
    def features_testing(self) -> pd.DataFrame:
        return self._x_test.iloc[:, self._non_date_id_indices]

    @property
    def id_features_testing(self) -> pd.DataFrame:
        return self._x_test.iloc[:, self._id_indices]

    @property
    def date_features_testing(self) -> pd.DataFrame:
        return self._x_test.iloc[:, self._date_indices]

    @property
    def target_testing(self) -> pd.Series:
        return self._y_test

    @property
    def target(self) -> pd.Series:
        return self._all_target

    @property
    def prediction(self) -> pd.Series:
        return self._all_prediction

    @property
    def prediction_training(self) -> pd.Series:
        return self._prediction_train

    @property
    def prediction_validation(self) -> pd.Series:
        return self._prediction_valid

    @property
    def prediction_testing(self) -> pd.Series:
        return self._prediction_test

    # ------------------------------------------------------------ roles

    @property
    def categorical_features(self) -> Tuple[str, ...]:
        return tuple(self._categorical_features)

    @categorical_features.setter
    def categorical_features(self, value: Sequence[str]) -> None:
        self._assign_role(value, "_categorical_features", "_continuous_features")

    @property
    def continuous_features(self) -> Tuple[str, ...]:
        return tuple(self._continuous_features)

    @continuous_features.setter
    def continuous_features(self, value: Sequence[str]) -> None:
        self._assign_role(value, "_continuous_features", "_categorical_features")

    def _assign_role(self, value: Sequence[str], assigned: str, complement: str) -> None:
        """Give `value` one role; every other feature proper takes the complementary role, and the
        assigned names stop being id or date features."""
        names = set(value)
        restricted = set(self.get_restricted_features())
        unknown = names - (set(self._feature_names) | restricted)
        if unknown:
            raise ValueError(f"Feature(s) {unknown} not in dataset features.")
        names -= restricted
        others = [
            feature
            for feature in self._feature_names
            if feature not in names and feature not in self._id_features and feature not in self._date_features
        ]
        setattr(self, assigned, list(names))
        setattr(self, complement, others)
        ensure_mutual_exclusion(getattr(self, assigned), [self._id_features, self._date_features])

    @property
    def all_feature_names(self) -> Tuple[str, ...]:
        return tuple(self._feature_names)

    @property
    def feature_names(self) -> Tuple[str, ...]:
        return tuple(
            feature
            for feature in self._feature_names
            if feature not in self._id_features and feature not in self._date_features
        )

    @property
    def id_feature_names(self) -> Tuple[str, ...]:
        return tuple(self._feature_names[i] for i in self._id_indices)

    @property
    def date_feature_names(self) -> Tuple[str, ...]:
        return tuple(self._feature_names[i] for i in self._date_indices)

    @property
    def target_categorical(self) -> bool:
        return self.is_target_categorical()

    @property
    def prediction_categorical(self) -> bool:
        return self._prediction_categorical if self.has_predictions else self.target_categorical

    @property
    def target_name(self) -> str:
        return self._target_name

    @property
    def prediction_name(self) -> Optional[str]:
        return self._prediction_name

    @property
    def has_predictions(self) -> bool:
        return self._prediction_name is not None

    # ------------------------------------------------------------ column access

    def feature(self, name: str, mask: str = "") -> pd.Series:
        return self._part_column(self._all_features, DatasetSegment.ALL, name, mask)

    def feature_training(self, name: str, mask: str = "") -> pd.Series:
        return self._part_column(self._x_train, DatasetSegment.TRAINING, name, mask)

    @memoised_per_object(maxsize=_MEMO_SIZE)
    def feature_validation(self, name: str, mask: str = "") -> pd.Series:
        return self._part_column(self._x_valid, DatasetSegment.VALIDATION, name, mask)

    def feature_testing(self, name: str, mask: str = "") -> pd.Series:
        return self._part_column(self._x_test, DatasetSegment.TESTING, name, mask)

    def _part_column(self, frame: pd.DataFrame, segment: DatasetSegment, name: str, mask: str) -> pd.Series:
        rows = None if mask == "" else self.get_eval(segment, mask).to_numpy()
        try:
            column = frame[name]
        except KeyError:
            raise ValueError(f"Unknown feature {name}") from None
        return column if rows is None else column[rows]

    # ------------------------------------------------------------ type tests

    def is_target_categorical(self) -> bool:
        return self._target_categorical

    def is_numerical(self, afeature: str) -> bool:
        return pd.api.types.is_numeric_dtype(self._all_data[afeature].dtype)

    def is_categorical_feature(self, afeature: str) -> bool:
        return afeature in self._categorical_features

    def is_continuous_feature(self, afeature: str) -> bool:
        return afeature in self._continuous_features

    def is_target_continuous(self) -> bool:
        return not self._target_categorical

    def is_id_feature(self, afeature: str) -> bool:
        return afeature in self._id_features

    def is_date_feature(self, afeature: str) -> bool:
        return afeature in self._date_features

    def get_restricted_features(self) -> Tuple[str, ...]:
        return (self._target_name,)

    def get_dataset_history(self):
        return self.history

    def get_dataset_checksum(self):
        return self._checksum

    def to_dataframe(self) -> pd.DataFrame:
        """Return this dataset as a Pandas Dataframe instance"""
        return self._all_data.convert_dtypes()

    # ------------------------------------------------------------ profiles and histograms

    def get_feature_profile(
        self, afeature: str, feature_vals: List[Any], atype: FeatureType, condition: Optional[str] = None
    ):
        n_samples = self.number_of_samples
        values = pd.Series(list(feature_vals), dtype=object)
        missing = values.isna()
        present = values[~missing].tolist()
        minimum = maximum = math.nan
        distinct = n_samples
        if atype != FeatureType.Continuous:
            distinct = len(pd.unique(np.asarray(present))) if present else 0
        if present and atype == FeatureType.Continuous:
            minimum, maximum = min(present), max(present)
        elif present and atype == FeatureType.Date:
            minimum, maximum = _date_range(afeature, present)
        missing_count = int(missing.sum())
        return FeatureDataProfile(
            feature=afeature,
            condition=condition,
            type=atype,
            minimum=minimum,
            maximum=maximum,
            distinct_values=int(distinct),
            missing_values=missing_count,
            missing_values_percentage=missing_count / n_samples if n_samples else 0.0,
        )

    def generate_data_profile(self, group_by: Optional[str] = None) -> DataProfile:
        profile = DataProfile(name="" if self._name is None else self._name, hash=self._overall_checksum)
        data = self._all_data
        if group_by is None:
            groups = [(None, data)]
        else:
            column = data[group_by]
            groups = [(_group_label(group_by, value), data[(column == value).to_numpy()]) for value in column.drop_duplicates().tolist()]
        for label, rows in groups:
            for position, column_name in enumerate(data.columns):
                values = rows.iloc[:, position].tolist()
                feature_profile = self.get_feature_profile(column_name, values, self._profile_type(column_name), label)
                profile.add_feature_profile(feature_profile)
        return profile

    def _profile_type(self, column_name) -> FeatureType:
        if column_name == self._target_name:
            return FeatureType.Categorical if self._target_categorical else FeatureType.Continuous
        if column_name == self._prediction_name:
            return FeatureType.Categorical if self._prediction_categorical else FeatureType.Continuous
        if self.is_categorical_feature(column_name):
            return FeatureType.Categorical
        if self.is_continuous_feature(column_name):
            return FeatureType.Continuous
        if self.is_id_feature(column_name):
            return FeatureType.ID
        return FeatureType.Date

    def histogram(self, feature_name: str, bins: int = 15):
        # Only the one column is read and converted: the summary of a wide table asks for every column.
        column = self._table_column(feature_name)
        if column is None:
            raise ValueError(f"No feature, protected feature, prediction or target {feature_name} in dataset.")
        return column_histogram(column, bins)

    def _table_column(self, name) -> Optional[pd.Series]:
        """The first column labelled `name` of the table `to_dataframe` gives, before its type conversion;
        None when there is none."""
        position = _first_position(self._all_data.columns, name)
        return None if position is None else self._all_data.iloc[:, position]

    # ------------------------------------------------------------ conditions

    def get_eval(self, segment: DatasetSegment, condition: str):
        cache = self._eval_cache[segment]
        if condition in cache:
            return cache[condition]
        if segment == DatasetSegment.ALL:
            frame = self._all_data
        elif segment == DatasetSegment.TRAINING:
            frame = self._x_train
        elif segment == DatasetSegment.VALIDATION:
            frame = self._x_valid
        else:
            frame = self._x_test
        split = rule_text.split_last_clause(condition)
        if split is None:
            values = rule_text.evaluate(frame, condition)
        else:
            # A segment tree asks for its parent's rule and one clause more, many times over: the
            # parent's mask comes from this cache (made once), and only the last clause is new. A
            # parent not asked before is evaluated whole, so that a long rule costs no call depth.
            parent, clause = split
            parent_mask = cache[parent] if parent in cache else _store_mask(cache, parent, frame,
                                                                               rule_text.evaluate(frame, parent))
            values = parent_mask.to_numpy() & rule_text.evaluate(frame, clause)
        return _store_mask(cache, condition, frame, values)

    @memoised_per_object(maxsize=_MEMO_SIZE)
    def get_segment_data(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""):
        rows = None if mask == "" else self.get_eval(dataset_segment, mask).to_numpy()
        if name == self._target_name:
            target = {
                DatasetSegment.TRAINING: self._y_train,
                DatasetSegment.VALIDATION: self._y_valid,
                DatasetSegment.TESTING: self._y_test,
            }.get(dataset_segment, self._all_target)
            return target if rows is None else target[rows]
        accessor = {
            DatasetSegment.TRAINING: self.feature_training,
            DatasetSegment.VALIDATION: self.feature_validation,
            DatasetSegment.TESTING: self.feature_testing,
        }.get(dataset_segment, self.feature)
        return accessor(name, mask)

    @memoised_per_object(maxsize=_MEMO_SIZE)
    def filter_count(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> int:
        if condition == "":
            if dataset_segment == DatasetSegment.ALL:
                return self.number_of_samples
            if dataset_segment == DatasetSegment.TRAINING:
                return self.number_of_training_samples
            if dataset_segment == DatasetSegment.VALIDATION:
                return self.number_of_validation_samples
            return self.number_of_testing_samples
        return int(np.count_nonzero(self.get_eval(dataset_segment, condition).to_numpy()))

    # ------------------------------------------------------------ statistics

    def _selected(self, name: str, dataset_segment: DatasetSegment, mask: str) -> pd.Series:
        return self.get_segment_data(name=name, dataset_segment=dataset_segment, mask=mask)

    def _present_numbers(self, name: str, dataset_segment: DatasetSegment, mask: str) -> np.ndarray:
        return self._selected(name, dataset_segment, mask).dropna().to_numpy(dtype=np.float64)

    def get_feature_categories(
        self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""
    ) -> Tuple[Any, ...]:
        if not self._is_feature_or_target(name):
            return ()
        return _sorted_distinct(self._selected(name, dataset_segment, mask))

    def all_identical(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> bool:
        if not self._is_feature_or_target(name):
            raise ValueError(f"Unknown feature {name}")
        return len(_sorted_distinct(self._selected(name, dataset_segment, mask))) == 1

    def _is_feature_or_target(self, name: str) -> bool:
        return name in self._feature_names or name == self._target_name

    def median(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""):
        values = self._present_numbers(name, dataset_segment, mask)
        return float(np.median(values)) if values.size else math.nan

    def mean(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""):
        values = self._present_numbers(name, dataset_segment, mask)
        return float(np.mean(values)) if values.size else math.nan

    def quantiles(
        self,
        name: str,
        quantile_vals: List[float],
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        mask: str = "",
    ) -> List[float]:
        values = self._present_numbers(name, dataset_segment, mask)
        if values.size == 0:
            return [math.nan] * len(quantile_vals)
        return np.quantile(values, list(quantile_vals)).tolist()

    def feature_min(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""):
        return _extreme(self._selected(name, dataset_segment, mask), "min")

    def feature_max(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""):
        return _extreme(self._selected(name, dataset_segment, mask), "max")

    def feature_combined_std(
        self,
        other_dataset: AbstractDataset[pd.DataFrame, pd.Series],
        name: str,
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        mask: str = "",
    ) -> float:
        if other_dataset.data_backend != self.data_backend:
            raise ValueError("Incompatible dataset backends")
        mine = self._selected(name, dataset_segment, mask)
        theirs = other_dataset.get_segment_data(name=name, dataset_segment=dataset_segment, mask=mask)
        pooled = pd.concat([mine, theirs], ignore_index=True).dropna().to_numpy(dtype=np.float64)
        return float(np.std(pooled)) if pooled.size else math.nan

    # ------------------------------------------------------------ row checks

    def check_column_ordering_violations(
        self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None
    ) -> Iterable:
        for feature in (gt_feature, lt_feature):
            if not self._is_feature_or_target(feature):
                raise ValueError(f"Feature or target {feature} does not exist.")
        frame = self._checked_frame()
        ids = self.id_feature_names if ids is None else ids
        self._check_id_features(ids)
        greater = rule_text.lookup_column(frame, lt_feature) > rule_text.lookup_column(frame, gt_feature)
        # A comparison with a missing value is no violation.
        violating = frame[greater.fillna(False).to_numpy(dtype=bool)]
        columns = ["order_violation_id", lt_feature, gt_feature]
        if ids:
            return ViolatingRows(violating, columns, "order_violation_id", lambda rows: _record_ids(rows, ids))
        violating = violating.copy()
        violating["order_violation_id"] = violating.index
        return ViolatingRows(violating, columns)

    def check_duplicate_row_violations(
        self, duplicate_features_subset: Optional[Tuple[str, ...]] = None, ids: Optional[Tuple[str, ...]] = None
    ) -> Iterable:
        ids = self.id_feature_names if ids is None else ids
        self._check_id_features(ids)
        subset = self._feature_names if duplicate_features_subset is None else duplicate_features_subset
        compared = sorted(set(subset))
        frame = self._checked_frame()
        group_sizes = frame.groupby(compared)[compared[0]].transform("count")
        duplicated = frame[(group_sizes > 1).to_numpy()]
        columns = list(frame.columns) + ["duplicate_record_id"]
        if ids:
            return ViolatingRows(duplicated, columns, "duplicate_record_id", lambda rows: _record_ids(rows, ids))
        duplicated = duplicated.copy()
        duplicated["duplicate_record_id"] = range(len(duplicated.index))
        return ViolatingRows(duplicated, columns)

    def check_missing_ids(self, id_feature: str, primary_ids: Optional[List[str]] = None) -> Iterable:
        if primary_ids is None:
            primary_ids = [feature for feature in dict.fromkeys(self.id_feature_names) if feature != id_feature]
        frame = self._all_features
        empty = frame[id_feature].isna().to_numpy()
        columns = list(frame.columns) + ["missing_record_id"]
        if primary_ids:
            for name in primary_ids:
                # A primary id that is no column fails here, not only once a row's identifier is written.
                frame.columns.get_loc(name)
            return ViolatingRows(frame[empty], columns, "missing_record_id", lambda rows: _record_ids(rows, primary_ids))
        missing = frame[empty].copy()
        missing["missing_record_id"] = np.flatnonzero(empty)
        return ViolatingRows(missing, columns)

    def _checked_frame(self) -> pd.DataFrame:
        return pd.concat([self._all_features, self._all_target], axis=1)

    def _check_id_features(self, ids: Sequence[str]) -> None:
        known = self.id_feature_names
        for feature in ids:
            if feature not in known:
                raise ValueError(f"{feature} is not a valid id feature.")

    # ------------------------------------------------------------ metric inputs

    def get_metric_calculation_params(self, mask: str = "") -> Tuple:
        if mask == "":
            features, rows = self.features_validation, slice(None)
        else:
            # The rule's rows first, then the feature columns: a segment tree asks this for every
            # side it scores, so the part is never copied whole.
            rows = np.flatnonzero(self.get_eval(DatasetSegment.VALIDATION, mask).to_numpy())
            features = self._x_valid.take(rows)
            if len(self._non_date_id_indices) < features.shape[1]:
                features = features.iloc[:, self._non_date_id_indices]
        predictions = self._prediction_valid.iloc[rows].copy() if self.has_predictions else None
        return (
            _renumbered(features),
            None if predictions is None else _renumbered(predictions),
            _renumbered(self._y_valid.iloc[rows].copy()),
            None,
        )


def checksum_text(value: int) -> str:
    """A checksum as lowercase hexadecimal digits without prefix or leading zeros ("0" for zero)."""
    return format(value, "x")


def part_checksum(part: Union[pd.DataFrame, pd.Series], skip: bool) -> int:
    """The checksum value of one stored part; a series is hashed as a one-column frame."""
    if skip:
        return 0
    if isinstance(part, pd.Series):
        part = part.to_frame()
    return hash_pandas_df(part)


def columns_equal(left, right) -> bool:
    """Whether two columns hold equal values position by position (labels ignored, NaN unequal)."""
    left = np.asarray(left)
    right = np.asarray(right)
    if left.shape != right.shape:
        return False
    equal = np.equal(left, right)
    if equal.dtype == object:
        # Element-wise comparison of objects can answer pandas' NA, which is not a yes.
        return all(value is True or value is np.True_ for value in equal)
    return bool(np.all(equal))


def filter_parts(condition: str, dataset_segment: DatasetSegment, dataset, prefixes: Sequence[str]) -> List[list]:
    """Per part (training, validation, testing), the dataset's stored pieces named by `prefixes`
    ("x", "y", ...), restricted to the rows meeting `condition` in the parts that `dataset_segment`
    chooses; the other parts stay whole. The condition is evaluated on each part's whole frame."""
    segments = (DatasetSegment.TRAINING, DatasetSegment.VALIDATION, DatasetSegment.TESTING)
    wholes = (dataset._all_training, dataset._all_validation, dataset._all_testing)
    pieces_by_part = zip(*[[piece for _, piece in named_parts(dataset, prefix)] for prefix in prefixes])
    result = []
    for segment, whole, pieces in zip(segments, wholes, pieces_by_part):
        if dataset_segment == DatasetSegment.ALL or dataset_segment == segment:
            mask = rule_text.evaluate(whole, condition)
            pieces = [piece[mask] for piece in pieces]
        result.append(list(pieces))
    return result


def named_parts(dataset, prefix: str) -> List[Tuple[str, Any]]:
    """The stored parts "<prefix>_train", "<prefix>_valid" and "<prefix>_test" (held as attributes
    of those names with a leading underscore), each with its name."""
    names = [prefix + "_" + part for part in ("train", "valid", "test")]
    return [(name, getattr(dataset, "_" + name)) for name in names]


def prediction_parts(dataset) -> List[Tuple[str, Any]]:
    """The named prediction parts of a dataset that has predictions, else none."""
    return named_parts(dataset, "prediction") if dataset.has_predictions else []


def record_checksums(checksums: Dict[str, str], parts: Iterable[Tuple[str, Any]], skip: bool) -> int:
    """Write the checksum text of every named part into `checksums`; answers the sum of their values."""
    total = 0
    for part_name, part in parts:
        value = part_checksum(part, skip)
        total += value
        checksums[part_name] = checksum_text(value)
    return total


def overall_checksum_text(total: int) -> str:
    """The overall checksum: the sum of the part values modulo 2^128."""
    return checksum_text(total & _MASK_128)


def base_arguments(arguments: Dict[str, Any]) -> Dict[str, Any]:
    """The arguments of a concrete dataset's constructor (its `locals()`) that the shared constructor takes."""
    return {name: arguments[name] for name in _BASE_PARAMETERS if name in arguments}


def compare_columns(dataset, other_dataset, afeature: str) -> bool:
    """Whether the target or feature `afeature` holds the same values in both datasets, which must
    have as many rows."""
    if dataset.number_of_samples != other_dataset.number_of_samples:
        return False
    if afeature != dataset.target_name:
        return columns_equal(dataset.feature(afeature), other_dataset.feature(afeature))
    return columns_equal(dataset.target, other_dataset.target)


def store_predictions(dataset, predictions: pd.DataFrame, condition: str, cache_class, labels: tuple) -> None:
    """Keep the prediction rows meeting `condition` (all for the empty text): create the dataset's
    prediction cache on first use, sharing its validation masks, or refresh the cache it has with
    the new rows and labels."""
    if condition != "":
        predictions = predictions[query_eval(predictions, condition)]
    if dataset._prediction_cache is None:
        dataset._prediction_cache = cache_class(predictions, *labels)
        dataset._prediction_cache.set_eval_cache(dataset._eval_cache[DatasetSegment.VALIDATION])
    else:
        dataset._prediction_cache.set_cache(predictions, *labels)


class FramePredictionCache(PredictionCache[pd.DataFrame, pd.Series]):
    """The validation rows of a dataset with a model's predictions, answered per condition.

    Conditions whose mask the dataset already holds for its validation part are answered from
    that mask; others are evaluated on the cached frame. Answers are memoised per cache and
    dropped whenever the frame is replaced, so a refreshed cache never serves old rows."""

    _eval_cache = None

    def _store_frame(self, df: pd.DataFrame) -> None:
        self._cache = df.reset_index(drop=True)
        self._query_memo = Cache(maxlen=_QUERY_MEMO_SIZE)

    def set_eval_cache(self, eval_cache) -> None:
        self._eval_cache = eval_cache

    def get_cache_query(self, condition: str) -> pd.DataFrame:
        if condition in self._query_memo:
            return self._query_memo[condition]
        result = self._cache[self._rows(condition)]
        self._query_memo[condition] = result
        return result

    def _rows(self, condition: str) -> np.ndarray:
        if self._eval_cache is not None and condition in self._eval_cache:
            return self._eval_cache[condition].to_numpy()
        return self._evaluate(condition)

    def _evaluate(self, condition: str) -> np.ndarray:
        return query_eval(self._cache, condition)

    def _column(self, label: str, condition: str) -> pd.Series:
        """One cached column on a condition's rows. A tree reads the target, the predictions
        and the protected values of every rule it scores: only those columns are taken, unless
        the rule's rows were already answered whole."""
        if condition == "":
            return self._cache[label]
        key = (condition, label)
        if key in self._query_memo:
            return self._query_memo[key]
        if condition in self._query_memo:
            result = self._query_memo[condition][label]
        else:
            result = self._cache[label].take(self._positions(condition))
        self._query_memo[key] = result
        return result

    def _positions(self, condition: str) -> np.ndarray:
        key = (condition, None)
        if key not in self._query_memo:
            self._query_memo[key] = np.flatnonzero(self._rows(condition))
        return self._query_memo[key]

    def get_data(self, condition: str = "") -> pd.DataFrame:
        if condition == "":
            return self._cache
        return self.get_cache_query(condition)

    def get_target(self, condition: str = "") -> pd.Series:
        return self._column(self._target_label, condition)

    def get_predicted(self, condition: str = "") -> pd.Series:
        return self._column(self._predicted_label, condition)


# The shared constructor's parameters, in its order (the concrete constructors hand these on).
_BASE_PARAMETERS = tuple(inspect.signature(BasePandasDatasetMixin.__init__).parameters)[1:]


def _first_position(columns: pd.Index, name) -> Optional[int]:
    """The position of the first column labelled `name`, or None."""
    try:
        location = columns.get_loc(name)
    except (KeyError, TypeError, pd.errors.InvalidIndexError):
        return None
    if isinstance(location, slice):
        return location.start
    if isinstance(location, np.ndarray):
        return int(np.flatnonzero(location)[0])
    return int(location)


def _first_given(parts):
    return next((part for part in parts if part is not None), None)


def _renumbered(data):
    """A copy of a part's rows numbered from 0, without copying it again."""
    data.index = pd.RangeIndex(len(data.index))
    return data


def _stack(parts) -> pd.DataFrame:
    # A new frame already: renumbering it in place of a copy saves a pass over every column.
    return pd.concat(parts, ignore_index=True)


def _store_mask(cache, condition: str, frame: pd.DataFrame, values: np.ndarray) -> pd.Series:
    mask = pd.Series(values, index=frame.index)
    cache[condition] = mask
    return mask


def _group_label(column: str, value) -> str:
    # The condition is written into row conditions of expectations: quotes inside the name or a text
    # value are escaped, so that they cannot end the quoted text early.
    shown = rule_text.quote_text(value) if isinstance(value, str) else str(value)
    return rule_text.quote_text(str(column)) + " = " + shown


def _date_range(feature: str, present: List[Any]) -> Tuple[int, int]:
    """The earliest and the latest date as nanoseconds since 1970. Dates read from text stay text
    unless the dataset was built to parse them: such a column is named, with the remedy."""
    try:
        return _nanoseconds_since_epoch(min(present)), _nanoseconds_since_epoch(max(present))
    except TypeError as error:
        raise TypeError(
            "The date column '" + str(feature) + "' holds values that are not dates: build the dataset with "
            "convert_date_cols=True to read them as dates."
        ) from error


def _nanoseconds_since_epoch(moment) -> int:
    epoch = _EPOCH if getattr(moment, "tzinfo", None) is None else _EPOCH.tz_localize("UTC")
    return (moment - epoch).value


def _sorted_distinct(values: pd.Series) -> Tuple[Any, ...]:
    """The distinct values in ascending order; a missing value counts as one, listed last."""
    distinct = values.drop_duplicates()
    missing = distinct.isna().to_numpy()
    ordered = sorted(distinct[~missing].tolist())
    if missing.any():
        ordered.append(distinct[missing].iloc[0])
    return tuple(ordered)


def _extreme(values: pd.Series, which: str):
    """The smallest or largest present value, in the column's own type; NaN when none is present."""
    present = values.dropna()
    if len(present.index) == 0:
        return math.nan
    if isinstance(present.dtype, np.dtype) and present.dtype != object:
        array = present.to_numpy()
        return array.min() if which == "min" else array.max()
    return present.min() if which == "min" else present.max()


def _record_ids(frame: pd.DataFrame, ids: Sequence[str]) -> pd.Series:
    """Each row's identifier text "name=value|..." over the id columns, values as the row shows them."""
    if len(frame.index) == 0:
        return pd.Series([], index=frame.index, dtype=object)
    return frame.apply(lambda row: "|".join("{}={}".format(name, row[name]) for name in ids), axis=1)
