"""Dataset utilities: row checksums of data frames."""
from __future__ import annotations

import hashlib
import os
from typing import List, Union

import numpy as np
import pandas as pd

from vorq import _core

__all__ = ["hash_columns", "hash_pandas_df"]

_MASK_128 = (1 << 128) - 1
_INT64_MAX = np.iinfo(np.int64).max
# Below this many rows the worker threads cost more than they save.
_PARALLEL_MIN_ROWS = 20_000


def hash_columns(row: pd.Series) -> int:
    """The MD5 number of one row: its values' str texts joined by "|", read as a big-endian integer."""
    text = "|".join(str(value) for value in row.tolist())
    return int(hashlib.md5(text.encode("utf-8")).hexdigest(), 16)


def hash_pandas_df(df: pd.DataFrame) -> int:
    """The sum of the row numbers of every row of `df`, modulo 2**128 (0 for a frame without rows)."""
    n_rows = len(df.index)
    if n_rows == 0:
        return 0
    columns = _row_text_columns(df)
    threads = min(os.cpu_count() or 1, 8) if n_rows >= _PARALLEL_MIN_ROWS else 1
    high, low = _core.hash_rows_sum(columns, n_rows, threads)
    return (high << 64) | low


def _hash_pandas_df_reference(df: pd.DataFrame) -> int:
    """Plain row-by-row checksum; the kernel path must agree with it bit for bit."""
    if len(df.index) == 0:
        return 0
    return sum(df.apply(hash_columns, axis=1).tolist()) & _MASK_128


_Column = Union[np.ndarray, List[str]]


def _row_text_columns(df: pd.DataFrame) -> List[_Column]:
    """Each column in the form whose text the kernel writes exactly as str() of the value
    a row-wise apply hands over: rows first take the frame's common type, as df.values does."""
    if df.shape[1] == 0:
        return []
    common = df.iloc[:1].to_numpy().dtype
    series = [df.iloc[:, position] for position in range(df.shape[1])]
    if isinstance(df.dtypes.iloc[0], pd.api.extensions.ExtensionDtype) and all(
        dtype == df.dtypes.iloc[0] for dtype in df.dtypes
    ):
        # One shared extension type: rows keep it, and tolist() gives its plain scalars.
        return [_texts(column.tolist()) for column in series]
    if common.kind == "f":
        # float32 and smaller widen exactly, as Python floats do.
        return [column.to_numpy(dtype=np.float64) for column in series]
    if common.kind in "iub":
        return [_numeric_column(column.to_numpy(dtype=common)) for column in series]
    if common == object:
        return [_object_column(column) for column in series]
    return [_texts(column.tolist()) for column in series]


def _object_column(column: pd.Series) -> _Column:
    """A column of a frame whose rows are objects: every value keeps its own kind."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        return _numeric_column(column.to_numpy())
    if isinstance(dtype, np.dtype) and dtype.kind == "f":
        return column.to_numpy(dtype=np.float64)
    return _texts(column.to_numpy(dtype=object))


def _numeric_column(values: np.ndarray) -> _Column:
    if values.dtype.kind == "b":
        return values
    if values.dtype.kind == "u" and values.size and values.max() > _INT64_MAX:
        return _texts(values.tolist())
    return values.astype(np.int64, copy=False)


def _texts(values) -> List[str]:
    return [str(value) for value in values]
