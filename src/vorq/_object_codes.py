"""Codes of an array of Python objects, as `pandas.factorize` gives them, hashing each distinct object once.

A text column of a real table holds few categories but as many values as rows, and most of its values
are the same few objects: the CSV reader boxes one object per distinct text of a chunk, and a frame
built from a list of categories, or replicated, repeats its objects. `pandas.factorize` of the objects
holds the interpreter lock throughout, so the columns of a scan coded on its worker threads are coded
one after the other. Here the objects are first told apart by identity, an integer array that pandas
factorizes without the lock, and only the first object of each identity is hashed by its value. A
short column, and one whose first values are mostly distinct objects, is factorized directly: told
apart by identity first, it would cost more.
"""
from __future__ import annotations

import ctypes
from typing import Any, Tuple

import numpy as np
import pandas as pd

__all__ = ["factorized_objects"]

# A column of fewer values is factorized directly: reading the identities costs more than it saves.
_FEWEST_VALUES = 8192
# The first values of a column, told apart by identity, that show whether it repeats its objects: when at
# least half of them are the same objects as others.
_PROBED_VALUES = 4096


def factorized_objects(values: np.ndarray) -> Tuple[np.ndarray, Any]:
    """`pandas.factorize(values)` of a one-dimensional object array: every value's code (-1 for a missing
    value) in the order of first appearance, and the first object of each code."""
    values = np.ascontiguousarray(values, dtype=object)
    if len(values) < _FEWEST_VALUES:
        return pd.factorize(values)
    identities = _identities(values)
    probed = identities[:_PROBED_VALUES]
    if 2 * len(pd.unique(probed)) > len(probed):
        return pd.factorize(values)
    by_identity, _ = pd.factorize(identities)
    # The identities' codes are numbered in the order they first appear, so the running largest code
    # rises, by one, exactly at each identity's first row.
    first_rows = np.flatnonzero(np.diff(np.maximum.accumulate(by_identity), prepend=-1))
    # The first objects keep the order in which the values first appear: their codes are the values'.
    codes, uniques = pd.factorize(values[first_rows])
    return codes[by_identity], uniques


def _identities(values: np.ndarray) -> np.ndarray:
    """The address of every object of a contiguous object array, which NumPy stores as the array's items;
    read while `values` holds the objects, so that no two distinct objects share an address."""
    items = (ctypes.c_ssize_t * len(values)).from_address(values.ctypes.data)
    return np.ctypeslib.as_array(items).astype(np.int64)
