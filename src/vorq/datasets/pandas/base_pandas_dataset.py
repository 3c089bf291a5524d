"""The data-frame implementation of the dataset interface that the concrete tabular datasets share.

The class keeps the interface; the work of each of its sections lives in a private module beside it."""
from __future__ import annotations

import inspect
import uuid
from abc import abstractmethod
from typing import Any, Collection, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq.dataprofile import DataProfile, FeatureDataProfile, FeatureType
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment
from vorq.datasets.backend import DataBackend
from vorq.datasets.pandas import _conditions, _construction, _metric_inputs, _profiles, _row_checks, _statistics
from vorq.datasets.pandas._column_histogram import column_histogram
from vorq.datasets.utils import hash_pandas_df, hash_pandas_df_parts
from vorq._memo import memoised_per_object
from vorq._object_codes import TextCodes
from vorq.utils import ensure_mutual_exclusion

__all__ = ["BasePandasDatasetMixin", "query_eval"]

_MEMO_SIZE = 128
_MASK_128 = (1 << 128) - 1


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
        stacks: Optional[Dict[str, Any]] = None,
    ):
        """`stacks` may hold the features ("x"), the target ("y") and the predictions
        ("prediction") of all parts already stacked by rows, each given part being its slice of
        rows in turn, as a builder's random split of whole data cuts them: the dataset then
        answers from them as they are rather than stacking the parts again."""
        if feature_names is None:
            raise ValueError("No feature names specified.")
        self._target_name = "target" if target_name is None else target_name
        self._prediction_name = prediction_name
        self._history = [] if history is None else history
        xs, ys, predictions = _construction.completed_parts(
            feature_names, self._target_name, prediction_name, (x_train, x_valid, x_test),
            (y_train, y_valid, y_test), (prediction_train, prediction_valid, prediction_test),
        )
        roles = _construction.feature_roles(
            feature_names, categorical_features, continuous_features, date_features, id_features, xs
        )
        self._store_parts(xs, ys, predictions, {} if stacks is None else stacks)
        self._store_roles(feature_names, roles)
        self._target_categorical = target_categorical
        self._prediction_categorical = prediction_categorical
        self._name = name
        self._id = str(uuid.uuid4())
        self._store_side_frames()
        self._overall_checksum = ""
        self._checksum: Dict[str, str] = {}
        # By position in the features: the codes of the text columns the checksums wrote them from.
        self._feature_text_codes: Dict[int, TextCodes] = {}
        self._eval_cache = _conditions.eval_caches()

    def _store_parts(self, xs: Sequence[Any], ys: Sequence[Any], predictions: Sequence[Any], stacks: Dict[str, Any]) -> None:
        """Each role's parts renumbered, and stacked by rows into the frame of all parts."""
        self._all_features, (self._x_train, self._x_valid, self._x_test) = _construction.stacked_parts(
            xs, stacks.get("x")
        )
        self._all_target, (self._y_train, self._y_valid, self._y_test) = _construction.stacked_parts(
            ys, stacks.get("y")
        )
        self._all_prediction, (self._prediction_train, self._prediction_valid, self._prediction_test) = (
            _construction.stacked_parts(predictions, stacks.get("prediction"))
        )

    def _store_roles(self, feature_names: Sequence[str], roles: _construction.FeatureRoles) -> None:
        """The feature names, the names of each role and the column positions of the id, date and model features."""
        self._feature_names = feature_names
        self._categorical_features = roles.categorical
        self._continuous_features = roles.continuous
        self._date_features = roles.date
        self._id_features = roles.id
        self._date_indices, self._id_indices, self._non_date_id_indices = _construction.column_positions(
            feature_names, roles.date, roles.id
        )

    def _store_side_frames(self) -> None:
        """The frames of all rows and of each part: features, target and, with a prediction name, predictions side by side."""
        self._all_data, self._all_training, self._all_validation, self._all_testing = _construction.side_frames(
            [
                [self._all_features, self._all_target, self._all_prediction],
                [self._x_train, self._y_train, self._prediction_train],
                [self._x_valid, self._y_valid, self._prediction_valid],
                [self._x_test, self._y_test, self._prediction_test],
            ],
            self.has_predictions,
        )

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
    def name(self) -> Optional[str]:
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
        return _conditions.column_on_condition(self, frame, segment, name, mask)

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

    def get_dataset_history(self) -> List[Tuple[str, str, Dict[str, str]]]:
        return self.history

    def get_dataset_checksum(self) -> Dict[str, str]:
        return self._checksum

    def to_dataframe(self) -> pd.DataFrame:
        """Return this dataset as a Pandas Dataframe instance"""
        # The library tries each float column as integers by a cast that an infinity or NaN makes NumPy
        # warn about; such a column simply stays float.
        with np.errstate(invalid="ignore"):
            return self._all_data.convert_dtypes()

    # ------------------------------------------------------------ profiles and histograms

    def get_feature_profile(
        self, afeature: str, feature_vals: List[Any], atype: FeatureType, condition: Optional[str] = None
    ) -> FeatureDataProfile:
        return _profiles.feature_profile(self.number_of_samples, afeature, feature_vals, atype, condition)

    def generate_data_profile(self, group_by: Optional[str] = None) -> DataProfile:
        return _profiles.data_profile(self, group_by)

    def histogram(self, feature_name: str, bins: int = 15) -> List[List[Any]]:
        # Only the one column is read and converted: the summary of a wide table asks for every column.
        column = self._table_column(feature_name)
        if column is None:
            raise ValueError(f"No feature, protected feature, prediction or target {feature_name} in dataset.")
        return column_histogram(column, bins, self._checksum_text_codes(feature_name, column))

    def _checksum_text_codes(self, name: str, column: pd.Series) -> Optional[TextCodes]:
        """The text codes a feature column was written from for its checksum, when `column` is that
        column of the table: they serve its first histogram (the summary's) and go."""
        position = _profiles.first_position(self._all_data.columns, name)
        if position is None or position >= self._all_features.shape[1]:
            return None
        coded = self._feature_text_codes.pop(position, None)
        if coded is None or len(column) != len(coded.codes):
            return None
        # A table column a dataset kind puts in its place (the bias dataset's protected values) holds other values.
        return coded if np.may_share_memory(column.to_numpy(), self._all_features.iloc[:, position].to_numpy()) else None

    def _table_column(self, name: str) -> Optional[pd.Series]:
        """The first column labelled `name` of the table `to_dataframe` gives, before its type conversion;
        None when there is none."""
        position = _profiles.first_position(self._all_data.columns, name)
        return None if position is None else self._all_data.iloc[:, position]

    # ------------------------------------------------------------ conditions

    def get_eval(self, segment: DatasetSegment, condition: str) -> pd.Series:
        return _conditions.condition_mask(self, segment, condition)

    @memoised_per_object(maxsize=_MEMO_SIZE)
    def get_segment_data(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL,
                         mask: str = "") -> pd.Series:
        return _conditions.segment_column(self, name, dataset_segment, mask)

    @memoised_per_object(maxsize=_MEMO_SIZE)
    def filter_count(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> int:
        return _conditions.row_count(self, condition, dataset_segment)

    # ------------------------------------------------------------ statistics

    def _selected(self, name: str, dataset_segment: DatasetSegment, mask: str) -> pd.Series:
        return self.get_segment_data(name=name, dataset_segment=dataset_segment, mask=mask)

    def get_feature_categories(
        self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = ""
    ) -> Tuple[Any, ...]:
        if not self._is_feature_or_target(name):
            return ()
        return _statistics.sorted_distinct(self._selected(name, dataset_segment, mask))

    def all_identical(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> bool:
        if not self._is_feature_or_target(name):
            raise ValueError(f"Unknown feature {name}")
        return len(_statistics.sorted_distinct(self._selected(name, dataset_segment, mask))) == 1

    def _is_feature_or_target(self, name: str) -> bool:
        return name in self._feature_names or name == self._target_name

    def median(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> float:
        return _statistics.median(self._selected(name, dataset_segment, mask))

    def mean(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> float:
        return _statistics.mean(self._selected(name, dataset_segment, mask))

    def quantiles(
        self,
        name: str,
        quantile_vals: List[float],
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        mask: str = "",
    ) -> List[float]:
        return _statistics.quantiles(self._selected(name, dataset_segment, mask), quantile_vals)

    def feature_min(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> Any:
        return _statistics.extreme(self._selected(name, dataset_segment, mask), "min")

    def feature_max(self, name: str, dataset_segment: DatasetSegment = DatasetSegment.ALL, mask: str = "") -> Any:
        return _statistics.extreme(self._selected(name, dataset_segment, mask), "max")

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
        return _statistics.combined_std(mine, theirs)

    # ------------------------------------------------------------ row checks

    def check_column_ordering_violations(
        self, gt_feature: str, lt_feature: str, ids: Optional[Tuple[str, ...]] = None
    ) -> Iterable:
        return _row_checks.ordering_violations(self, gt_feature, lt_feature, ids)

    def check_duplicate_row_violations(
        self, duplicate_features_subset: Optional[Collection[str]] = None, ids: Optional[Sequence[str]] = None
    ) -> Iterable:
        return _row_checks.duplicate_row_violations(self, duplicate_features_subset, ids)

    def check_missing_ids(self, id_feature: str, primary_ids: Optional[List[str]] = None) -> Iterable:
        return _row_checks.missing_ids(self, id_feature, primary_ids)

    # ------------------------------------------------------------ metric inputs

    def get_metric_calculation_params(self, mask: str = "") -> Tuple:
        return _metric_inputs.metric_calculation_params(self, mask)


def checksum_text(value: int) -> str:
    """A checksum as lowercase hexadecimal digits without prefix or leading zeros ("0" for zero)."""
    return format(value, "x")


def role_checksums(stack: Any, named: Sequence[Tuple[str, Any]], skip: bool,
                   text_codes: Optional[Dict[int, TextCodes]] = None) -> List[Tuple[str, int]]:
    """(name, checksum value) of every stored part of one role (features, target, ...); a series is
    hashed as a one-column frame. Parts that are the slices of their stack, in order, are hashed in
    one pass over the stack (`stack` None: each part on its own), which leaves the codes of the
    stack's text columns in `text_codes`."""
    names = [name for name, _ in named]
    parts = [_as_frame(part) for _, part in named]
    if skip:
        return [(name, 0) for name in names]
    if stack is not None and all(_construction.same_layout(part, stack) for _, part in named) and (
        sum(len(part.index) for part in parts) == len(stack.index)
    ):
        return list(zip(names, hash_pandas_df_parts(_as_frame(stack), [len(part.index) for part in parts], text_codes)))
    return [(name, hash_pandas_df(part)) for name, part in zip(names, parts)]


def _as_frame(part: Union[pd.DataFrame, pd.Series]) -> pd.DataFrame:
    return part.to_frame() if isinstance(part, pd.Series) else part


def record_checksums(checksums: Dict[str, str], values: Iterable[Tuple[str, int]]) -> int:
    """Write the checksum text of every named part value into `checksums`; answers the sum of the values."""
    total = 0
    for part_name, value in values:
        total += value
        checksums[part_name] = checksum_text(value)
    return total


def overall_checksum_text(total: int) -> str:
    """The overall checksum: the sum of the part values modulo 2^128."""
    return checksum_text(total & _MASK_128)


def base_arguments(arguments: Dict[str, Any]) -> Dict[str, Any]:
    """The arguments of a concrete dataset's constructor (its `locals()`) that the shared constructor takes."""
    return {name: arguments[name] for name in _BASE_PARAMETERS if name in arguments}

# The shared constructor's parameters, in its order (the concrete constructors hand these on).
_BASE_PARAMETERS = tuple(inspect.signature(BasePandasDatasetMixin.__init__).parameters)[1:]
