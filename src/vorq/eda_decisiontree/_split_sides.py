"""The rows on each side of a split of the exploratory tree, by the comparison of a column with the
split value: equal and not equal, or at most and above.

A missing value (NaN, None, pandas' NA) meets no comparison but "not equal": it differs from every
value, another missing value included, and lies on neither side of a threshold. The comparisons are
made on the present values only, so a column of objects, whose missing values NumPy would find
equal to one another, and a nullable column, whose comparisons give missing truth values, split
like any other, and each child's rows are those its rule text selects.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np
import pandas as pd

from vorq._trees.split_search import equal_to, greater_than, less_or_equal, not_equal_to

__all__ = ["split_kind", "split_rows", "split_rows_of_texts", "split_sides"]

# Each comparison of growth as (categorical, side): its child takes that side of the split.
_SIDES: Dict[Callable[[Any, Any], Any], Tuple[bool, int]] = {
    equal_to: (True, 0),
    not_equal_to: (True, 1),
    less_or_equal: (False, 0),
    greater_than: (False, 1),
}
# Arrays whose every comparison with a number NumPy makes element by element, a NaN meeting none.
_NUMBERS = "biuf"
_NUMBER_TYPES = (int, float, np.number)


def split_sides(values: Any, split_value: Any, categorical: bool) -> Tuple[np.ndarray, np.ndarray]:
    """The two sides of the split of `values` (a column or its array) at `split_value`, as boolean
    arrays over its rows."""
    array = values.to_numpy() if isinstance(values, pd.Series) else np.asarray(values)
    if _is_missing(split_value):
        # Nothing equals a missing value; every row differs from it.
        left = np.zeros(len(array), dtype=bool)
        return (left, ~left) if categorical else (left, np.zeros(len(array), dtype=bool))
    if array.dtype.kind in _NUMBERS and isinstance(split_value, _NUMBER_TYPES):
        # A number meets no missing value of an array of numbers in any comparison, so the array is
        # compared whole: a NaN lands where the comparisons of the present values leave it.
        left = np.asarray(equal_to(array, split_value) if categorical else less_or_equal(array, split_value),
                          dtype=bool)
        if categorical:
            return left, ~left
        return left, np.asarray(greater_than(array, split_value), dtype=bool)
    present = _present(array)
    left = np.zeros(len(array), dtype=bool)
    right = np.zeros(len(array), dtype=bool)
    if present.all():
        kept = array
        left = np.asarray(equal_to(kept, split_value) if categorical else less_or_equal(kept, split_value), dtype=bool)
        if categorical:
            return left, ~left
        return left, np.asarray(greater_than(kept, split_value), dtype=bool)
    kept = array[present]
    if categorical:
        left[present] = np.asarray(equal_to(kept, split_value), dtype=bool)
        return left, ~left
    left[present] = np.asarray(less_or_equal(kept, split_value), dtype=bool)
    right[present] = np.asarray(greater_than(kept, split_value), dtype=bool)
    return left, right


def split_kind(splitfunc: Callable[[Any, Any], Any]) -> Optional[Tuple[bool, int]]:
    """(whether categorical, which side) of a comparison of growth; None for a comparison of another
    kind, whose own result is its side."""
    return _SIDES.get(splitfunc)


def split_rows(splitfunc: Callable[[Any, Any], Any], values: Any, split_value: Any) -> np.ndarray:
    """The rows of `values` that `splitfunc` puts in its child: the side of the split it names, or,
    for a comparison of another kind, its own result."""
    known = split_kind(splitfunc)
    if known is None:
        return np.asarray(splitfunc(values, split_value), dtype=bool)
    categorical, side = known
    return split_sides(values, split_value, categorical)[side]


def split_rows_of_texts(splitfunc: Callable[[Any, Any], Any], codes: np.ndarray, code_of: Dict[str, int],
                        split_value: Any) -> Optional[np.ndarray]:
    """`split_rows` of a column of texts from its codes (-1: missing) and the code of each text: a
    text equals exactly the rows of its code, and a missing value equals nothing. None where the
    split is not a category's (or the value not a text), which `split_rows` then answers."""
    if type(split_value) is not str or splitfunc not in (equal_to, not_equal_to):
        return None
    # A text the column does not hold equals no row.
    equal = codes == code_of.get(split_value, -2)
    return equal if splitfunc is equal_to else ~equal


def _present(array: np.ndarray) -> np.ndarray:
    if array.dtype.kind in "biu":
        # Integers and truth values are never missing.
        return np.ones(len(array), dtype=bool)
    if array.dtype.kind == "f":
        return ~np.isnan(array)
    return ~pd.isna(array)


def _is_missing(value: Any) -> bool:
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False
