"""Row masks of conditions per part of a tabular dataset, kept in one cache per part, and the
columns and counts that a condition selects."""
from __future__ import annotations

from typing import Any, Dict, Optional

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.utils import Cache

__all__ = ["column_on_condition", "condition_mask", "eval_caches", "row_count", "segment_column"]


def eval_caches() -> Dict[DatasetSegment, Cache]:
    """An empty mask cache per part (and one for all rows)."""
    return {segment: Cache() for segment in DatasetSegment}


def condition_mask(dataset: Any, segment: DatasetSegment, condition: str) -> pd.Series:
    """The rows of one part that meet `condition`, as a boolean series with the part's row labels;
    answered from the part's cache when it was asked before."""
    cache = dataset._eval_cache[segment]
    if condition in cache:
        return cache[condition]
    frame = _condition_frame(dataset, segment)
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


def _store_mask(cache: Cache, condition: str, frame: pd.DataFrame, values: np.ndarray) -> pd.Series:
    mask = pd.Series(values, index=frame.index)
    cache[condition] = mask
    return mask


def _condition_frame(dataset: Any, segment: DatasetSegment) -> pd.DataFrame:
    if segment == DatasetSegment.ALL:
        return dataset._all_data
    if segment == DatasetSegment.TRAINING:
        return dataset._x_train
    if segment == DatasetSegment.VALIDATION:
        return dataset._x_valid
    return dataset._x_test


def column_on_condition(dataset: Any, frame: pd.DataFrame, segment: DatasetSegment, name: str, mask: str) -> pd.Series:
    """The column `name` of the part `frame`, on the rows meeting `mask` (all for the empty text)."""
    rows = _mask_rows(dataset, segment, mask)
    try:
        column = frame[name]
    except KeyError:
        raise ValueError(f"Unknown feature {name}") from None
    return column if rows is None else column[rows]


def segment_column(dataset: Any, name: str, segment: DatasetSegment, mask: str) -> pd.Series:
    """The target or the feature `name` of one part (or of all rows) on the rows meeting `mask`."""
    if name == dataset._target_name:
        rows = _mask_rows(dataset, segment, mask)
        target = {
            DatasetSegment.TRAINING: dataset._y_train,
            DatasetSegment.VALIDATION: dataset._y_valid,
            DatasetSegment.TESTING: dataset._y_test,
        }.get(segment, dataset._all_target)
        return target if rows is None else target[rows]
    accessor = {
        DatasetSegment.TRAINING: dataset.feature_training,
        DatasetSegment.VALIDATION: dataset.feature_validation,
        DatasetSegment.TESTING: dataset.feature_testing,
    }.get(segment, dataset.feature)
    return accessor(name, mask)


def row_count(dataset: Any, condition: str, segment: DatasetSegment) -> int:
    """How many rows of one part (or of all rows) meet `condition`; the empty text counts them all."""
    if condition != "":
        return int(np.count_nonzero(dataset.get_eval(segment, condition).to_numpy()))
    if segment == DatasetSegment.ALL:
        return dataset.number_of_samples
    if segment == DatasetSegment.TRAINING:
        return dataset.number_of_training_samples
    if segment == DatasetSegment.VALIDATION:
        return dataset.number_of_validation_samples
    return dataset.number_of_testing_samples


def _mask_rows(dataset: Any, segment: DatasetSegment, mask: str) -> Optional[np.ndarray]:
    return None if mask == "" else dataset.get_eval(segment, mask).to_numpy()
