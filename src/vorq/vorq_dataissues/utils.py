"""Column checks between a base and a comparison data frame, and the column-kind guess they rely on.

Every check reads its frames only. Distinct values and memberships go through pandas' hash tables,
so each check is linear in the number of rows.
"""
from __future__ import annotations

from typing import Any, Iterable, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq.utils import categorical_labels
from vorq._object_codes import holds_objects

__all__ = [
    "missing_features",
    "unknown_features",
    "categorical_feature_missing",
    "categorical_feature_unrecognized",
    "continuous_feature_below_base_min",
    "continuous_feature_above_base_max",
    "identical_values",
    "guess_cont_cat_col",
]

def missing_features(base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame) -> List[Any]:
    """Column labels of the base frame that the comparison frame lacks, ascending."""
    return sorted(set(base_dataset.columns) - set(comparison_dataset.columns))


def unknown_features(base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame) -> List[Any]:
    """Column labels of the comparison frame that the base frame lacks, ascending."""
    return sorted(set(comparison_dataset.columns) - set(base_dataset.columns))


def categorical_feature_missing(base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame, afeature: Any) -> List[Any]:
    """Distinct values of the base column that occur nowhere in the comparison column, ascending."""
    return value_difference(base_dataset[afeature], comparison_dataset[afeature])


def categorical_feature_unrecognized(
    base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame, afeature: Any
) -> List[Any]:
    """Distinct values of the comparison column that occur nowhere in the base column, ascending."""
    return value_difference(comparison_dataset[afeature], base_dataset[afeature])


def continuous_feature_below_base_min(base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame, afeature: Any) -> Any:
    """The comparison column's minimum when it is strictly below the base column's, else None."""
    return extreme_beyond_base(base_dataset[afeature].min(), comparison_dataset[afeature].min(), below=True)


def continuous_feature_above_base_max(base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame, afeature: Any) -> Any:
    """The comparison column's maximum when it is strictly above the base column's, else None."""
    return extreme_beyond_base(base_dataset[afeature].max(), comparison_dataset[afeature].max(), below=False)


def identical_values(base_dataset: pd.DataFrame, comparison_dataset: pd.DataFrame, afeature: Any) -> bool:
    """Whether both frames have the column and the same number of rows, and every row holds equal values.

    Rows are paired by position, not by label: frames loaded or filtered apart rarely share their
    row labels, and the question is whether the data is the same.
    """
    if afeature not in base_dataset.columns or afeature not in comparison_dataset.columns:
        return False
    if len(base_dataset.index) != len(comparison_dataset.index):
        return False
    base_column = base_dataset[afeature]
    comparison_column = comparison_dataset[afeature]
    # A missing entry equals nothing, not even another missing entry. NumPy already answers so for
    # NaN and NaT, so the (slower) missing-entry look is only for columns that hold other markers:
    # extension types before comparing (their NA would poison the comparison), objects after every
    # row compared equal (None == None).
    if _extension_typed(base_column, comparison_column) and _any_missing(base_column, comparison_column):
        return False
    try:
        equal = np.equal(base_column.to_numpy(), comparison_column.to_numpy())
    except TypeError:
        # NumPy has no equality between some pairs of types (dates against numbers, say);
        # compared value by value such columns are simply not equal.
        equal = np.equal(base_column.to_numpy(dtype=object), comparison_column.to_numpy(dtype=object))
    if not np.all(equal):
        return False
    return not (_object_typed(base_column, comparison_column) and _any_missing(base_column, comparison_column))


def guess_cont_cat_col(data: Any = None, names_col: Optional[Sequence[Any]] = None) -> Tuple[np.ndarray, np.ndarray]:
    """Split `names_col` into (categorical names, continuous names), each an array of texts in no set order.

    A frame column is categorical when it has few distinct values for its number of rows or is not
    of a numeric kind; an array's columns are judged by the ratio, and an array of a non-numeric
    element type makes every name categorical.
    """
    categorical_names = set(categorical_labels(data, names_col))
    continuous_names = set(names_col) - categorical_names  # type: ignore[arg-type]
    return _as_texts(categorical_names), _as_texts(continuous_names)


def value_difference(values: pd.Series, other_values: pd.Series) -> List[Any]:
    """Distinct entries of `values` that occur nowhere in `other_values`, ascending.

    Entries match by equality (1 and 1.0 are one value). Missing entries of every kind (NaN, None,
    NaT) count as one value, matched by any missing entry on the other side and listed last, so
    that both directions of a category check treat them alike.
    """
    # Deduplicate first: the missing-entry tests and the membership then run on distinct values only.
    distinct = values.drop_duplicates()
    other_distinct = other_values.drop_duplicates()
    missing = distinct.isna()
    other_missing = other_distinct.isna()
    present = distinct[~missing]
    difference = sorted(present[~present.isin(other_distinct[~other_missing])].tolist())
    if missing.any() and not other_missing.any():
        difference.append(distinct[missing].iloc[0])
    return difference


def extreme_beyond_base(base_extreme: Any, comparison_extreme: Any, below: bool) -> Any:
    """`comparison_extreme` itself when it lies strictly beyond `base_extreme` (below or above), else None.

    A side without an extreme (an empty or all-missing column) is never beyond the other.
    """
    if pd.isna(base_extreme) or pd.isna(comparison_extreme):
        return None
    beyond = comparison_extreme < base_extreme if below else comparison_extreme > base_extreme
    return comparison_extreme if beyond else None


def _extension_typed(*columns: pd.Series) -> bool:
    return any(not isinstance(column.dtype, np.dtype) for column in columns)


def _object_typed(*columns: pd.Series) -> bool:
    return any(holds_objects(column.dtype) for column in columns)


def _any_missing(*columns: pd.Series) -> bool:
    return any(bool(column.isna().any()) for column in columns)


def _as_texts(names: Iterable[Any]) -> np.ndarray:
    return np.array([str(name) for name in names], dtype=str)
