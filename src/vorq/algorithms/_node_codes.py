"""The codes of a tree node's rows, picked out of codes kept for every row of a column, in the C++
core: a tree keeps each column's codes over all rows once and hands a node over as its row numbers.

`gather_codes` gives the node's codes of several columns and the count of every cell among them (a
node's class counts) in one pass; `present_codes` gives which codes of a column the node's rows hold,
ascending, with each code's position among them (the categories a node can be split on).
`_gather_codes_reference` and `_present_codes_reference` are the plain NumPy forms the core agrees
with.
"""
from __future__ import annotations

from typing import List, Sequence, Tuple

import numpy as np

from vorq import _core

__all__ = ["gather_codes", "present_codes"]

# (each column's codes at the rows, the count of each cell among them, the rows of a missing cell).
GatheredCodes = Tuple[List[np.ndarray], np.ndarray, int]

# (the codes the rows hold, ascending; each code's position among them, -1 for one they do not
# hold, with one entry more, -1, that a missing code -1 looks up; whether a row's code is missing).
PresentCodes = Tuple[np.ndarray, np.ndarray, bool]


def gather_codes(columns: Sequence[np.ndarray], cells: np.ndarray, rows: np.ndarray, n_cells: int) -> GatheredCodes:
    """The codes of `rows` in each of `columns` and the counts of their `cells` (0 .. n_cells - 1;
    a negative cell is missing and counted apart)."""
    codes, counts, missing = _core.node_gather_codes(list(columns), cells, rows, int(n_cells))
    return list(codes), counts, int(missing)


def _gather_codes_reference(columns: Sequence[np.ndarray], cells: np.ndarray, rows: np.ndarray,
                            n_cells: int) -> GatheredCodes:
    node_cells = cells[rows]
    counts = np.bincount(node_cells + 1, minlength=n_cells + 1)
    return [column[rows] for column in columns], counts[1:].astype(np.int64), int(counts[0])


def present_codes(column: np.ndarray, rows: np.ndarray, n_codes: int) -> PresentCodes:
    """The codes 0 .. n_codes - 1 that `rows` hold in `column` (-1: a missing value)."""
    codes, position_of_code, missing = _core.node_present_codes(column, rows, int(n_codes))
    return codes, position_of_code, bool(missing)


def _present_codes_reference(column: np.ndarray, rows: np.ndarray, n_codes: int) -> PresentCodes:
    held = np.bincount(column[rows] + 1, minlength=n_codes + 1)
    codes = np.flatnonzero(held[1:]).astype(np.int64)
    position_of_code = np.full(n_codes + 1, -1, dtype=np.int64)
    position_of_code[codes] = np.arange(len(codes))
    return codes, position_of_code, bool(held[0])
