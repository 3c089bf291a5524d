"""The rows of a frame at given positions, as `frame.iloc[positions]` gives them, for the random
split of a whole frame: its one copy of the data.

pandas gathers a block of columns on one thread, and a random gather of a big frame waits on memory
more than it computes. Gathered column by column on worker threads (NumPy's take leaves the
interpreter free), the copy takes a fraction of the time; the frame then holds each column on its
own rather than one block per type.
"""
from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor
from typing import Any

import numpy as np
import pandas as pd

from vorq.utils import thread_count

__all__ = ["rows_taken"]

# Below this many rows the worker threads cost more than they save.
_PARALLEL_MIN_ROWS = 100_000
# pandas warns of a fragmented frame whenever a column is added to one of more than a hundred
# blocks. A frame gathered column by column keeps room below that for the columns the dataset and
# its scans set beside the features (target, predictions, protected values and the like); a wider
# frame is gathered as pandas gathers it, into one block per type.
_MOST_SEPARATE_COLUMNS = 64


def rows_taken(data: Any, positions: np.ndarray) -> Any:
    """`data.iloc[positions]` for a frame or a series; `positions` are valid row positions."""
    if not _gathered_by_column(data, positions):
        return data.iloc[positions]
    columns = [data.iloc[:, position].to_numpy() for position in range(data.shape[1])]
    with ThreadPoolExecutor(max_workers=min(len(columns), thread_count())) as pool:
        # The positions are known to be valid: "clip" takes them unbuffered, which "raise" does not.
        taken = list(pool.map(lambda values: values.take(positions, mode="clip"), columns))
    frame = pd.DataFrame(dict(enumerate(taken)), index=data.index.take(positions), copy=False)
    frame.columns = data.columns
    # The frame's attributes and flags, as a gather by pandas hands them on.
    return frame.__finalize__(data)


def _gathered_by_column(data: Any, positions: np.ndarray) -> bool:
    """Whether the frame is gathered column by column: many rows, not too many columns, and only
    NumPy types that a column's array gives back unchanged (no objects, whose take holds the lock)."""
    return (
        isinstance(data, pd.DataFrame)
        and len(positions) >= _PARALLEL_MIN_ROWS
        and 2 <= data.shape[1] <= _MOST_SEPARATE_COLUMNS
        and all(isinstance(dtype, np.dtype) and dtype.kind in "biufcmM" for dtype in data.dtypes)
    )


def _rows_taken_reference(data: Any, positions: np.ndarray) -> Any:
    """pandas' own gather; `rows_taken` must give the same frame exactly."""
    return data.iloc[positions]
