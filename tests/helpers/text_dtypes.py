"""A text column in each of the types pandas holds text in: objects, what `pd.read_csv` gives (objects
under pandas 2, the `str` type under pandas 3, missing values NaN), `string` (missing values `pd.NA`)
and `string` stored by pyarrow where pyarrow is installed."""
from __future__ import annotations

import importlib.util
import io
from typing import Any, Callable, Dict, Sequence

import numpy as np
import pandas as pd
import pytest


def _read_csv(values: Sequence[Any]) -> pd.Series:
    # A missing value is written as an empty field, which the reader reads back as missing.
    text = "c\n" + "\n".join("" if pd.isna(value) else str(value) for value in values) + "\n"
    return pd.read_csv(io.StringIO(text), skip_blank_lines=False)["c"]


TEXT_TYPES: Dict[str, Callable[[Sequence[Any]], pd.Series]] = {
    "object": lambda values: pd.Series(np.array(values, dtype=object), dtype=object),
    "read_csv": _read_csv,
    "string": lambda values: pd.Series(list(values), dtype="string"),
    "string[pyarrow]": lambda values: pd.Series(list(values), dtype="string[pyarrow]"),
}


def text_type_params() -> list:
    """The names of `TEXT_TYPES` as test parameters; pyarrow's skips where pyarrow is not installed."""
    missing_arrow = importlib.util.find_spec("pyarrow") is None
    return [pytest.param(name, marks=pytest.mark.skipif(name == "string[pyarrow]" and missing_arrow,
                                                          reason="pyarrow is not installed"))
            for name in TEXT_TYPES]


def text_column(kind: str, values: Sequence[Any], name: Any = None) -> pd.Series:
    """The texts (None or NaN for a missing value) as a column of the named type."""
    column = TEXT_TYPES[kind](values)
    column.name = name
    return column


def with_text_type(frame: pd.DataFrame, kind: str) -> pd.DataFrame:
    """The frame with each of its object columns of text in the named type."""
    changed = frame.copy()
    for name in frame.columns:
        if frame[name].dtype == object:
            changed[name] = text_column(kind, frame[name].tolist(), name).set_axis(frame.index)
    return changed
