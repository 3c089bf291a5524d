"""What may be handed to a compiled kernel, and the numbers that come back.

The kernels compute on contiguous one-dimensional int64 and float64 arrays and on Python int and
float scalars. Whatever a caller hands over must give the result NumPy computes on the original
values; when it would not, the caller takes its NumPy reference instead (each function here answers
None then).

A column's storage type is not its kind: `kernel_table` gives every numeric column of a table the one
form its kind takes (integers int64, floats float64), so that a tree reads a table read from Parquet
or downcast to save memory as it reads the same table in the wide types.
"""
from __future__ import annotations

import weakref
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np
import pandas as pd

__all__ = [
    "FLOAT64_EXACT_DIFFERENCES",
    "FLOAT64_EXACT_INTEGERS",
    "INT64_MAX",
    "INT64_MIN",
    "KERNEL_DTYPES",
    "as_exact_float64",
    "kernel_array",
    "kernel_number",
    "kernel_table",
    "plain_value",
    "python_scalar",
    "storage_dtypes",
]

# The element types of the kernels' arrays.
KERNEL_DTYPES = (np.dtype(np.int64), np.dtype(np.float64))
# The integers an int64 code holds; NumPy compares a Python integer beyond them in its own way.
INT64_MIN = int(np.iinfo(np.int64).min)
INT64_MAX = int(np.iinfo(np.int64).max)
# Integers below this magnitude are float64 numbers exactly: a whole float below it has an exact
# int64 code, and an integer below it an exact float64 one.
FLOAT64_EXACT_INTEGERS = 2**53
# Integers below this magnitude convert to float64 exactly, and so do their differences, so a
# kernel working in float64 computes what NumPy computes in integer arithmetic.
FLOAT64_EXACT_DIFFERENCES = 2**52
# The storage types of the columns of each table `kernel_table` made, by the table's identity, for
# as long as the table lives.
_STORAGE_DTYPES: Dict[int, Tuple["weakref.ref[pd.DataFrame]", List[Any]]] = {}


def kernel_array(values: Any) -> Optional[np.ndarray]:
    """`values` as the contiguous array a kernel takes, when it is a one-dimensional int64 or
    float64 array already; None for anything else (which NumPy may compute on differently)."""
    if isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype in KERNEL_DTYPES:
        return np.ascontiguousarray(values)
    return None


def kernel_number(value: Any) -> Optional[Union[int, float]]:
    """`value` as the Python int or float a kernel compares with, or None: booleans count as 0 and
    1, integers only within int64."""
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    if isinstance(value, (int, np.integer)):
        number = int(value)
        return number if INT64_MIN <= number <= INT64_MAX else None
    if isinstance(value, (float, np.floating)):
        return float(value)
    return None


def as_exact_float64(array: np.ndarray, *, allow_bool: bool = False) -> Optional[np.ndarray]:
    """`array` (one-dimensional) as float64, or None when NumPy would compute on it differently:
    narrow floats (NumPy computes in their own precision), very large integers, and booleans
    unless `allow_bool` (NumPy's histogram converts them with a warning of its own)."""
    if array.ndim != 1:
        return None
    if array.dtype == np.float64:
        return array
    if array.dtype.kind == "b" and allow_bool:
        return array.astype(np.float64)
    if array.dtype.kind in "iu":
        if array.size and max(abs(int(array.min())), abs(int(array.max()))) >= FLOAT64_EXACT_DIFFERENCES:
            return None
        return array.astype(np.float64)
    return None


def python_scalar(value: Any) -> Any:
    """A NumPy scalar as the Python number (or bool, or str) it holds; any other value as it is.
    Texts, records and database rows show and store Python values, so they read the same whatever
    the NumPy version."""
    return value.item() if isinstance(value, np.generic) else value


def plain_value(value: Any) -> Any:
    """`value` with every NumPy scalar inside tuples, lists and dictionaries turned into a Python one:
    a tuple or list shown in a log shows its items by `repr`, which NumPy 2 writes as
    "np.float64(0.2)" where NumPy 1 writes "0.2"."""
    if isinstance(value, tuple):
        return tuple(plain_value(item) for item in value)
    if isinstance(value, list):
        return [plain_value(item) for item in value]
    if isinstance(value, dict):
        return {key: plain_value(item) for key, item in value.items()}
    return python_scalar(value)


def kernel_table(frame: pd.DataFrame) -> pd.DataFrame:
    """`frame` with each numeric column in the form of its kind (`_kernel_form`); the frame itself when
    every column has it already. The values are the same numbers: integers stay exact, and a narrow
    float widens exactly."""
    changed = {}
    for position, dtype in enumerate(frame.dtypes):
        if dtype in KERNEL_DTYPES:
            continue
        column = _kernel_form(frame.iloc[:, position])
        if column is not None:
            changed[position] = column
    if not changed:
        return frame
    # Set by position, so that repeated column labels and row labels keep their places.
    table = frame.copy(deep=False)
    for position, column in changed.items():
        table.isetitem(position, column.to_numpy())
    key = id(table)
    _STORAGE_DTYPES[key] = (weakref.ref(table, lambda _: _STORAGE_DTYPES.pop(key, None)), storage_dtypes(frame))
    return table


def storage_dtypes(table: pd.DataFrame) -> List[Any]:
    """The storage type of each column of `table`: for a table `kernel_table` made, the types its
    caller's table held the columns in. A split of a column stored in a narrow float type writes
    its threshold at that type's precision, at which a rule text compares it."""
    made = _STORAGE_DTYPES.get(id(table))
    if made is not None and made[0]() is table:
        return list(made[1])
    return list(table.dtypes)


def _kernel_form(column: pd.Series) -> Optional[pd.Series]:
    """A numeric column as int64 (integers, and truth values as 0 and 1) or float64 (floats, and
    integers or truth values with missing values, as NaN), when that holds its values exactly; None
    for a column to keep as it is: text, categories, dates, and integers beyond int64 (or, beside
    missing values, beyond the integers float64 holds)."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype) or not pd.api.types.is_numeric_dtype(dtype) \
            or pd.api.types.is_complex_dtype(dtype):
        return None
    if pd.api.types.is_bool_dtype(dtype):
        return column.astype(np.float64 if column.isna().any() else np.int64)
    if pd.api.types.is_float_dtype(dtype):
        return column.astype(np.float64)
    if not pd.api.types.is_integer_dtype(dtype):
        return None
    missing = column.isna().to_numpy()
    present = column[~missing] if missing.any() else column
    if len(present):
        low, high = int(present.min()), int(present.max())
        limit = FLOAT64_EXACT_INTEGERS if missing.any() else INT64_MAX + 1
        if high >= limit or low < -limit:
            return None
    return column.astype(np.float64 if missing.any() else np.int64)
