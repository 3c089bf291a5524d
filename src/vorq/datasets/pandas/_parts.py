"""The stored parts of a tabular dataset by name, restricted to a condition's rows and compared
column by column with another dataset's."""
from __future__ import annotations

from typing import Any, List, Sequence, Tuple

import numpy as np

from vorq import rule_text
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment
from vorq._object_codes import holds_objects

__all__ = ["columns_equal", "compare_columns", "filter_parts", "named_parts", "prediction_parts"]


def columns_equal(left: Any, right: Any) -> bool:
    """Whether two columns hold equal values position by position (labels ignored, NaN unequal)."""
    left = np.asarray(left)
    right = np.asarray(right)
    if left.shape != right.shape:
        return False
    if holds_objects(left.dtype) or holds_objects(right.dtype):
        # Element-wise comparison of objects can answer pandas' NA, which is not a yes; kept as objects,
        # the answers are not forced into booleans (which NA refuses).
        equal = np.equal(left, right, dtype=object)
        return all(value is True or value is np.True_ for value in equal)
    return bool(np.all(np.equal(left, right)))


def filter_parts(condition: str, dataset_segment: DatasetSegment, dataset: Any, prefixes: Sequence[str]) -> List[list]:
    """Per part (training, validation, testing), the dataset's stored pieces named by `prefixes`
    ("x", "y", ...), restricted to the rows meeting `condition` in the parts that `dataset_segment`
    chooses; the other parts stay whole. The condition is evaluated on each part's whole frame."""
    segments = (DatasetSegment.TRAINING, DatasetSegment.VALIDATION, DatasetSegment.TESTING)
    wholes = (dataset._all_training, dataset._all_validation, dataset._all_testing)
    pieces_by_part = zip(*[[piece for _, piece in named_parts(dataset, prefix)] for prefix in prefixes])
    result = []
    pieces: Sequence[Any]
    for segment, whole, pieces in zip(segments, wholes, pieces_by_part):
        if dataset_segment == DatasetSegment.ALL or dataset_segment == segment:
            mask = rule_text.evaluate(whole, condition)
            pieces = [piece[mask] for piece in pieces]
        result.append(list(pieces))
    return result


def named_parts(dataset: Any, prefix: str) -> List[Tuple[str, Any]]:
    """The stored parts "<prefix>_train", "<prefix>_valid" and "<prefix>_test" (held as attributes
    of those names with a leading underscore), each with its name."""
    names = [prefix + "_" + part for part in ("train", "valid", "test")]
    return [(name, getattr(dataset, "_" + name)) for name in names]


def prediction_parts(dataset: Any) -> List[Tuple[str, Any]]:
    """The named prediction parts of a dataset that has predictions, else none."""
    return named_parts(dataset, "prediction") if dataset.has_predictions else []


def compare_columns(dataset: Any, other_dataset: AbstractDataset, afeature: str) -> bool:
    """Whether the target or feature `afeature` holds the same values in both datasets, which must
    have as many rows."""
    if dataset.number_of_samples != other_dataset.number_of_samples:
        return False
    if afeature != dataset.target_name:
        return columns_equal(dataset.feature(afeature), other_dataset.feature(afeature))
    return columns_equal(dataset.target, other_dataset.target)
