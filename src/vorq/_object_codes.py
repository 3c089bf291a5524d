"""Codes of an array of Python objects, as `pandas.factorize` gives them, hashing each distinct object once.

A text column of a real table holds few categories but as many values as rows, and most of its values
are the same few objects: the CSV reader boxes one object per distinct text of a chunk, and a frame
built from a list of categories, or replicated, repeats its objects. `pandas.factorize` of the objects
holds the interpreter lock throughout, so the columns of a scan coded on its worker threads are coded
one after the other. Here the objects are first told apart by identity, an integer array that pandas
factorizes without the lock, and only the first object of each identity is hashed by its value. A
short column, and one whose first values are mostly distinct objects, is factorized directly: told
apart by identity first, it would cost more. `factorize` is the one door for every caller that
factorizes a column which may hold objects.

`category_codes` codes an object column as a dictionary of its values tells them apart, missing values
of every kind pandas writes into an object column included: the one home for coding a text column
whose categories are counted.

`text_codes` codes a column of texts for what is written of it: every value's `str()` text made once per
distinct value, so that a row checksum or a count of a text column costs one factorization, not one
interpreter call per row.

`holds_objects` is the one home that says whether a column is text: every caller that takes text its own
way asks it, so that pandas' text dtypes take the same path as text held as objects.
"""
from __future__ import annotations

import ctypes
from typing import Any, Collection, List, NamedTuple, Optional, Tuple

import numpy as np
import pandas as pd

__all__ = ["TextCodes", "category_codes", "factorize", "factorized_objects", "holds_objects", "text_codes",
           "value_texts"]

# A column of fewer values is factorized directly: reading the identities costs more than it saves.
_FEWEST_VALUES = 8192
# The first values of a column, told apart by identity, that show whether it repeats its objects: when at
# least half of them are the same objects as others.
_PROBED_VALUES = 4096


def holds_objects(dtype: Any) -> bool:
    """Whether a column or array of this dtype holds its values as Python objects, text among them:
    NumPy's object dtype, and pandas' text dtypes (`str`, which `pandas.read_csv` gives text under pandas 3,
    missing values NaN; `string`, missing values `pd.NA`; python or pyarrow storage), whose values come out
    of `to_numpy()` as an object array of `str` and missing values."""
    return isinstance(dtype, pd.StringDtype) or (isinstance(dtype, np.dtype) and dtype == np.dtype(object))


def value_texts(column: pd.Series) -> pd.Series:
    """`column.astype(str)` with every missing value written as its own text too ("None", "nan", "<NA>",
    "NaT"), as pandas 2 writes them: pandas 3 keeps a missing value missing in `astype(str)`."""
    texts = column.astype(str)
    missing = column.isna().to_numpy()
    if not missing.any():
        return texts
    values = texts.to_numpy(dtype=object).copy()
    values[missing] = [str(value) for value in column.to_numpy(dtype=object)[missing]]
    return pd.Series(values, index=column.index, name=column.name, dtype=object)


def factorize(values: Any, sort: bool = False, use_na_sentinel: bool = True) -> Tuple[np.ndarray, Any]:
    """`pandas.factorize(values, sort=sort, use_na_sentinel=use_na_sentinel)`: a one-dimensional object
    array through `factorized_objects`, any other values as pandas factorizes them."""
    if isinstance(values, np.ndarray) and holds_objects(values.dtype) and values.ndim == 1:
        return factorized_objects(values, sort=sort, use_na_sentinel=use_na_sentinel)
    return pd.factorize(values, sort=sort, use_na_sentinel=use_na_sentinel)


def factorized_objects(values: np.ndarray, sort: bool = False,
                       use_na_sentinel: bool = True) -> Tuple[np.ndarray, Any]:
    """`pandas.factorize(values, sort=sort, use_na_sentinel=use_na_sentinel)` of a one-dimensional object
    array: every value's code (by default -1 for a missing value, in the order of first appearance) and
    the first object of each code."""
    values = np.ascontiguousarray(values, dtype=object)
    options = dict(sort=sort, use_na_sentinel=use_na_sentinel)
    if len(values) < _FEWEST_VALUES:
        return pd.factorize(values, **options)
    identities = _identities(values)
    probed = identities[:_PROBED_VALUES]
    if 2 * len(pd.unique(probed)) > len(probed):
        return pd.factorize(values, **options)
    by_identity, _ = pd.factorize(identities)
    # The first objects keep the order in which the values first appear, and hold every distinct value:
    # their codes and categories are the values'.
    codes, uniques = pd.factorize(values[_first_rows(by_identity)], **options)
    return codes[by_identity], uniques


def category_codes(values: np.ndarray, kinds: Collection[str]) -> Optional[Tuple[np.ndarray, int]]:
    """(an int64 code per value, the number of codes): the categories of an object array as a dictionary
    keyed by its values matches them. Equal present values share a code, and so do all None, all `pd.NA`
    and all `pd.NaT`, each kind a category of its own; a float NaN equals nothing, not even another NaN,
    so each one is a category of its own at its place, coded -1. The present values are numbered in the
    order they first appear, the missing kinds after them in the order they first appear. None when the
    present values are of a kind (as `pandas.api.types.infer_dtype` names it) not in `kinds`, or a
    missing value is of another kind (another NaT or NA object, a NaN of another type), which only the
    interpreter's own equality matches."""
    codes, uniques = factorized_objects(values)
    # The distinct values are of the kinds the values are: equal values of two types match alike.
    if pd.api.types.infer_dtype(uniques, skipna=False) not in kinds:
        return None
    codes = codes.astype(np.int64)
    missing_rows = np.flatnonzero(codes < 0)
    if not len(missing_rows):
        return codes, len(uniques)
    absent = values[missing_rows]
    by_identity, _ = pd.factorize(_identities(absent))
    kinds_of_objects = [_missing_kind(value) for value in absent[_first_rows(by_identity)].tolist()]
    if None in kinds_of_objects:
        return None
    # Each singleton kind's code after the present values', in the order the kinds first appear; a
    # distinct object is of a distinct kind.
    kind_codes = np.full(len(_SINGLETONS) + 1, -1, dtype=np.int64)  # the last entry: a float NaN's
    present_kinds = [kind for kind in kinds_of_objects if kind >= 0]
    kind_codes[present_kinds] = len(uniques) + np.arange(len(present_kinds))
    codes[missing_rows] = kind_codes[np.array(kinds_of_objects, dtype=np.int64)][by_identity]
    return codes, len(uniques) + len(present_kinds)


class TextCodes(NamedTuple):
    """`texts[codes[i]] == str(values[i])` for every value; the first `n_present` texts are the distinct
    present values, in the order they first appear, and the codes below `n_present` are the codes
    `pandas.factorize` gives them."""

    codes: np.ndarray
    texts: List[str]
    n_present: int


def text_codes(values: np.ndarray) -> Optional[TextCodes]:
    """The text codes of a one-dimensional object array whose present values are all `str`, else None.
    Each missing object (NaN, None, `pd.NA`, `NaT`) is written as its own `str()`, one text per distinct
    object after the present texts."""
    values = np.ascontiguousarray(values, dtype=object)
    codes, uniques = factorized_objects(values)
    # A text equals no value of another kind: the distinct present values are texts exactly when every
    # present value is. Missing values of any kind are written one by one below.
    if pd.api.types.infer_dtype(uniques, skipna=False) not in ("string", "empty"):
        return None
    codes = codes.astype(np.int64)
    # Equal texts are written alike, whichever of them a code keeps.
    texts = [str(value) for value in uniques.tolist()]
    n_present = len(texts)
    missing_rows = np.flatnonzero(codes < 0)
    if len(missing_rows):
        absent = values[missing_rows]
        # By identity: a NaN equals nothing, and the missing kinds are written differently.
        by_identity, _ = pd.factorize(_identities(absent))
        codes[missing_rows] = len(texts) + by_identity
        texts.extend(str(value) for value in absent[_first_rows(by_identity)].tolist())
    return TextCodes(codes, texts, n_present)


# The missing values a dictionary matches by identity, each kind a category of its own.
_SINGLETONS = (None, pd.NA, pd.NaT)


def _missing_kind(value: Any) -> Optional[int]:
    """A missing value's kind: its place among `_SINGLETONS`, -1 for a float NaN, None for another."""
    for kind, singleton in enumerate(_SINGLETONS):
        if value is singleton:
            return kind
    return -1 if type(value) in (float, np.float64) else None


def _first_rows(codes: np.ndarray) -> np.ndarray:
    """The first row of every code of codes numbered in the order they first appear."""
    # The running largest code rises, by one, exactly at each code's first row.
    return np.flatnonzero(np.diff(np.maximum.accumulate(codes), prepend=-1))


def _identities(values: np.ndarray) -> np.ndarray:
    """The address of every object of a contiguous object array, which NumPy stores as the array's items;
    read while `values` holds the objects, so that no two distinct objects share an address."""
    items = (ctypes.c_ssize_t * len(values)).from_address(values.ctypes.data)
    return np.ctypeslib.as_array(items).astype(np.int64)
