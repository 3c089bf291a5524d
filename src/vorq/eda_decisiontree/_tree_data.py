"""What every node of one exploratory tree reads alike: the columns of the shared frame as arrays, and
the target as the kernels take it, each made once per tree when first asked for.

The root makes it and every node hands it to its children, so a node touches only its own rows: a
child's rows are picked out of its parent's, its row mask over all rows is made when it is read, and
its copy of the frame's rows too. The frame and the target are never modified while a tree grows, so
what is read from them once holds for every node.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq._kernel_inputs import as_exact_float64, storage_dtypes
from vorq._object_codes import factorize, holds_objects

__all__ = ["TreeData"]

_ABSENT = object()


class TreeData:
    def __init__(self, x: pd.DataFrame, y: Any) -> None:
        self.x = x
        self.y = y
        self._cache: Dict[Any, Any] = {}
        # Per class of the tree's nodes, what its nodes ask of the tree alike (which hooks the class
        # keeps, among others), asked by every node.
        self.classes: Dict[type, Any] = {}

    def _cached(self, key: Any, make: Callable[[], Any]) -> Any:
        found = self._cache.get(key, _ABSENT)
        if found is _ABSENT:
            found = self._cache[key] = make()
        return found

    def serves(self, x: pd.DataFrame, y: Any) -> bool:
        return self.x is x and self.y is y

    def labels(self) -> List[Any]:
        """The columns' labels by position, as the frame's columns give them."""
        return self._cached("labels", lambda: [self.x.columns[col] for col in range(len(self.x.columns))])

    def values(self, col: int) -> np.ndarray:
        """The column's values over all rows, as the frame's comparisons see them."""
        return self._cached(("values", col), lambda: self.x.iloc[:, col].to_numpy())

    def storage(self, col: int) -> Any:
        """The type the caller's table stores the column in, which a split's rule is written for."""
        return self._cached("storage", lambda: storage_dtypes(self.x))[col]

    def plain(self, col: int) -> bool:
        """Whether the column holds a NumPy type (not a pandas extension type)."""
        return self._cached(("plain", col), lambda: isinstance(self.x.dtypes.iloc[col], np.dtype))

    def exact_floats(self, col: int) -> Optional[np.ndarray]:
        """The column as float64 where every comparison with a threshold gives what NumPy gives on
        its own values; None for other kinds."""
        return self._cached(("floats", col), lambda: as_exact_float64(np.asarray(self.values(col))))

    def codes(self, col: int) -> Tuple[np.ndarray, int, np.ndarray]:
        """The column's categories as codes over all rows (-1: missing), numbered by first appearance,
        with their number and each code's value as the column holds it (its first row's value)."""
        def make() -> Tuple[np.ndarray, int, np.ndarray]:
            values = self.values(col)
            codes, uniques = factorize(values)
            codes = np.asarray(codes, dtype=np.int64)
            first_rows = np.full(len(uniques), len(codes), dtype=np.int64)
            present = np.flatnonzero(codes >= 0)
            np.minimum.at(first_rows, codes[present], present)
            return codes, len(uniques), values[first_rows]

        return self._cached(("codes", col), make)

    def text_codes(self, col: int) -> Optional[Tuple[np.ndarray, Dict[str, int]]]:
        """For a column of objects whose values present are all texts: its codes over all rows (-1:
        missing) and the code of each text, by which the rows equal to a text are found; None for
        any other column."""
        def make() -> Optional[Tuple[np.ndarray, Dict[str, int]]]:
            # Objects, or pandas' text types, whose values come out as the same objects.
            if not holds_objects(self.x.dtypes.iloc[col]):
                return None
            codes, _, code_values = self.codes(col)
            if not all(type(value) is str for value in code_values):
                return None
            return codes, {value: code for code, value in enumerate(code_values)}

        return self._cached(("text codes", col), make)

    def shared(self, key: Any, make: Callable[[], Any]) -> Any:
        """Anything else made once per tree, under `key`."""
        return self._cached(key, make)
