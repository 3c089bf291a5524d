"""The prediction cache shared by the tabular datasets: a model's predictions on the validation
rows, answered per condition, and how a dataset stores or refreshes it."""
from __future__ import annotations

from typing import Any, Callable, Optional

import numpy as np
import pandas as pd

from vorq.datasets.abstract_dataset import DatasetSegment, PredictionCache
from vorq.datasets.pandas.base_pandas_dataset import query_eval
from vorq.datasets.utils import Cache

__all__ = ["FramePredictionCache", "store_predictions"]

# Answers kept per prediction cache: the metric trees ask each segment several times.
_QUERY_MEMO_SIZE = 128


def store_predictions(dataset: Any, predictions: pd.DataFrame, condition: str,
                      cache_class: Callable[..., "FramePredictionCache"], labels: tuple) -> None:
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

    _eval_cache: Optional[Cache] = None
    # Set with the frame by each kind of cache.
    _target_label: str
    _predicted_label: str

    def _store_frame(self, df: pd.DataFrame) -> None:
        self._cache = df.reset_index(drop=True)
        self._query_memo = Cache(maxlen=_QUERY_MEMO_SIZE)

    def set_eval_cache(self, eval_cache: Cache) -> None:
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
        return query_eval(self._cache, condition)  # type: ignore[return-value] # a condition always gives a mask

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
