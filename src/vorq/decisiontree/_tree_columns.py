"""The columns of the data an issue tree grows on, coded once for the whole tree.

Every node of a tree holds the same frame `x` and values `y`, and a node selects its rows by mask.
While a root grows its tree (inside its constructor), the columns' category codes are made once, on
first use, and every node takes its rows of them instead of coding its own rows again. Outside a
build a node codes the data afresh, so a frame changed between two builds is never read stale.
"""
from __future__ import annotations

import contextlib
import threading
from typing import Any, Callable, Dict, Hashable, Iterator, Optional, Tuple

import numpy as np
import pandas as pd

from vorq._trees.measure_sides import numeric_binary
from vorq.measures import ordered_codes

__all__ = ["TreeColumns", "Y", "growing", "hashable_key", "tree_columns"]

_growing = threading.local()

# The key of `y` among the columns of `x`, which are keyed by position.
Y = "y"


class TreeColumns:
    """Codes of the columns of `x` (by position) and of `y` (key `Y`), each made on first use."""

    def __init__(self, x: pd.DataFrame, y: Any):
        self.x = x
        self.y = y
        self._values: Dict[Any, np.ndarray] = {}
        self._codes: Dict[Any, Tuple[np.ndarray, np.ndarray, Dict[Any, int]]] = {}
        self._ordered: Dict[Any, Optional[Tuple[np.ndarray, int]]] = {}
        self._binary: Dict[Any, np.ndarray] = {}
        self._distinct_y: Optional[int] = None
        self._made: Dict[Hashable, Any] = {}

    def values(self, key: Any) -> np.ndarray:
        """All values of a column."""
        if key not in self._values:
            self._values[key] = np.asarray(self.y) if key == Y else self.x.iloc[:, key].to_numpy()
        return self._values[key]

    def codes(self, key: Any) -> Tuple[np.ndarray, np.ndarray, Dict[Any, int]]:
        """(codes, categories, code of each category) of a column: codes in order of first appearance,
        -1 for a missing value, as pandas factorises it."""
        if key not in self._codes:
            codes, uniques = pd.factorize(self.values(key))
            self._codes[key] = (codes.astype(np.int64), uniques, {value: code for code, value in enumerate(uniques)})
        return self._codes[key]

    def ordered(self, key: Any) -> Optional[Tuple[np.ndarray, int]]:
        """`ordered_codes` of a column: codes in sorted order of its categories, or None."""
        if key not in self._ordered:
            self._ordered[key] = ordered_codes(self.values(key))
        return self._ordered[key]

    def cached(self, key: Hashable, make: Callable[[], Any]) -> Any:
        """What `make` gives, made once per key."""
        if key not in self._made:
            self._made[key] = make()
        return self._made[key]

    def members(self, name: Any, values: Any) -> np.ndarray:
        """Over all rows, whether a row's value in the column named `name` is among `values` (one
        value or a list of them), as NumPy's `isin` tells."""
        def make() -> np.ndarray:
            return np.isin(self.x[name].to_numpy(), values)

        key = hashable_key(values)
        return make() if key is None else self.cached(("members", name, key), make)  # type: ignore[no-any-return]

    def distinct_y(self) -> int:
        """The number of distinct values of `y`, a missing value counting as one."""
        if self._distinct_y is None:
            self._distinct_y = len(pd.Series(self.values(Y)).unique())
        return self._distinct_y

    def binary(self, key: Any) -> np.ndarray:
        """`numeric_binary` of a column: the numbers the two-valued measure takes for its values."""
        if key not in self._binary:
            self._binary[key] = numeric_binary(self.values(key))
        return self._binary[key]


def hashable_key(values: Any) -> Optional[Hashable]:
    """A key standing for a value or a list of values, tagged with the kind of container; None
    when there is none."""
    if isinstance(values, (list, tuple)):
        values = (type(values).__name__,) + tuple(values)
    try:
        hash(values)
    except TypeError:
        return None
    return (type(values).__name__, values)


@contextlib.contextmanager
def growing(x: pd.DataFrame, y: Any) -> Iterator[None]:
    """While a tree over `x` and `y` grows: one `TreeColumns` for all its nodes."""
    active = getattr(_growing, "columns", None)
    if active is not None and active.x is x and active.y is y:
        yield
        return
    _growing.columns = TreeColumns(x, y)
    try:
        yield
    finally:
        _growing.columns = active


def tree_columns(x: pd.DataFrame, y: Any) -> TreeColumns:
    """The columns of the tree over `x` and `y` that is growing, or fresh ones outside a build."""
    active = getattr(_growing, "columns", None)
    if active is not None and active.x is x and active.y is y:
        return active  # type: ignore[no-any-return]
    return TreeColumns(x, y)
