from __future__ import annotations

from typing import List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment, PredictionCache
from vorq.datasets.pandas.base_pandas_dataset import BasePandasDatasetMixin
from vorq.datasets.simple_dataset import SimpleDataset
from vorq.datasets.utils import Cache, hash_pandas_df

_MASK_128 = (1 << 128) - 1
# Answers kept per prediction cache: the metric trees ask each segment several times.
_QUERY_MEMO_SIZE = 128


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


def filter_parts(condition: str, dataset_segment: DatasetSegment, parts) -> List[list]:
    """The stored pieces of each part, restricted to the rows meeting `condition` in the parts
    that `dataset_segment` chooses; the other parts stay whole.

    `parts` holds, per part, its segment, its whole-part frame (where the condition is
    evaluated) and the pieces that share its rows."""
    result = []
    for segment, whole, pieces in parts:
        if dataset_segment == DatasetSegment.ALL or dataset_segment == segment:
            mask = rule_text.evaluate(whole, condition)
            pieces = [piece[mask] for piece in pieces]
        result.append(list(pieces))
    return result


def compare_columns(dataset, other_dataset, afeature: str) -> bool:
    """Whether the target or feature `afeature` holds the same values in both datasets."""
    if afeature != dataset.target_name:
        return columns_equal(dataset.feature(afeature), other_dataset.feature(afeature))
    return columns_equal(dataset.target, other_dataset.target)


def store_predictions(dataset, predictions: pd.DataFrame, cache_class, labels: tuple) -> None:
    """Create the dataset's prediction cache on first use, sharing its validation masks, or
    refresh the cache it has with a new frame and labels."""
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
        if self._eval_cache is not None and condition in self._eval_cache:
            result = self._cache[self._eval_cache[condition]]
        else:
            result = self._cache[self._evaluate(condition)]
        self._query_memo[condition] = result
        return result

    def _evaluate(self, condition: str) -> np.ndarray:
        raise NotImplementedError

    def get_data(self, condition: str = "") -> pd.DataFrame:
        if condition == "":
            return self._cache
        return self.get_cache_query(condition)

    def get_target(self, condition: str = "") -> pd.Series:
        return self.get_data(condition)[self._target_label]

    def get_predicted(self, condition: str = "") -> pd.Series:
        return self.get_data(condition)[self._predicted_label]


class SimplePandasPredictionCache(FramePredictionCache):
    def __init__(self, df: pd.DataFrame, target_label: str, predicted_label: str):
        self._eval_cache = None
        self.set_cache(df, target_label, predicted_label)

    def set_cache(self, df: pd.DataFrame, target_label: str, predicted_label: str) -> None:
        self._store_frame(df)
        self._target_label = target_label
        self._predicted_label = predicted_label

    def _evaluate(self, condition: str) -> np.ndarray:
        return rule_text.evaluate(self._cache, condition)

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
    ):
        super().__init__(
            x_train=x_train,
            y_train=y_train,
            prediction_train=prediction_train,
            x_valid=x_valid,
            y_valid=y_valid,
            prediction_valid=prediction_valid,
            x_test=x_test,
            y_test=y_test,
            prediction_test=prediction_test,
            feature_names=feature_names,
            categorical_features=categorical_features,
            continuous_features=continuous_features,
            id_features=id_features,
            date_features=date_features,
            history=history,
            target_name=target_name,
            prediction_name=prediction_name,
            target_categorical=target_categorical,
            prediction_categorical=prediction_categorical,
            name=name,
        )
        parts: List[Tuple[str, Union[pd.DataFrame, pd.Series]]] = [
            ("x_train", self._x_train),
            ("x_valid", self._x_valid),
            ("x_test", self._x_test),
            ("y_train", self._y_train),
            ("y_valid", self._y_valid),
            ("y_test", self._y_test),
        ]
        if self.has_predictions:
            parts += [
                ("prediction_train", self._prediction_train),
                ("prediction_valid", self._prediction_valid),
                ("prediction_test", self._prediction_test),
            ]
        total = 0
        for part_name, part in parts:
            value = part_checksum(part, skip=is_algorithmic)
            total += value
            self._checksum[part_name] = checksum_text(value)
        self._overall_checksum = checksum_text(total & _MASK_128)
        self._prediction_cache: Optional[SimplePandasPredictionCache] = None

    def compare_feature(self, other_dataset: AbstractDataset, afeature: str) -> bool:
        if self.number_of_samples != other_dataset.number_of_samples:
            return False
        return compare_columns(self, other_dataset, afeature)

    def filter(self, condition: str, dataset_segment: DatasetSegment = DatasetSegment.ALL) -> "SimplePandasDataset":
        (x_train, y_train), (x_valid, y_valid), (x_test, y_test) = filter_parts(
            condition,
            dataset_segment,
            [
                (DatasetSegment.TRAINING, self._all_training, (self._x_train, self._y_train)),
                (DatasetSegment.VALIDATION, self._all_validation, (self._x_valid, self._y_valid)),
                (DatasetSegment.TESTING, self._all_testing, (self._x_test, self._y_test)),
            ],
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
        if condition != "":
            predictions = predictions[rule_text.evaluate(predictions, condition)]
        store_predictions(self, predictions, SimplePandasPredictionCache, (self.target_name, prediction_name))

    def get_predictions_cache(self) -> Optional[SimplePandasPredictionCache]:
        return self._prediction_cache
