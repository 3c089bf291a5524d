"""Data transforms a host script can apply to a table before wrapping it in a dataset."""
from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd
from sklearn.preprocessing import LabelEncoder

from vorq._object_codes import value_texts

__all__ = ["ConvertUnknownToNaN", "Dropna", "EncodeLabels", "LabelEncoder"]

_CAT_COL_MISSING = (
    "'cat_col' must not be empty. Please pass in the" + " " * 30 + "list of columns with categorical data "
)
_CONT_COL_MISSING = (
    "'cont_col' must not be empty. Please pass in the" + " " * 29 + "list of columns with continuous data "
)


def _require_column_lists(cont_col: Optional[List[Any]], cat_col: Optional[List[Any]]) -> None:
    if cat_col is None:
        raise ValueError(_CAT_COL_MISSING)
    if cont_col is None:
        raise ValueError(_CONT_COL_MISSING)


class ConvertUnknownToNaN:
    @staticmethod
    def encode(data: Any = None, unknown_symbol: Any = "?", **kwargs: Any) -> Optional[Tuple[Any, None]]:
        if isinstance(data, pd.DataFrame):
            return data.replace(unknown_symbol, np.nan), None
        if isinstance(data, np.ndarray):
            return data, None
        return None


class Dropna:
    @staticmethod
    def encode(data: Any = None, **kwargs: Any) -> Optional[Tuple[Any, None]]:
        if isinstance(data, pd.DataFrame):
            return data.dropna(axis=0), None
        if isinstance(data, np.ndarray):
            return data[~np.isnan(data).any(axis=1)], None
        return None


class EncodeLabels:
    @staticmethod
    def encode(
        data: Any = None,
        cont_col: Optional[List[Any]] = None,
        cat_col: Optional[List[Any]] = None,
        **kwargs: Any,
    ) -> Tuple[pd.DataFrame, Dict[Any, LabelEncoder]]:
        if not isinstance(data, pd.DataFrame):
            raise TypeError("'data' must be a Pandas DataFrame object")
        columns = list(data.columns)
        _require_column_lists(cont_col, cat_col)
        encoders: Dict[Any, LabelEncoder] = {}
        encoded = pd.DataFrame()
        for label in cat_col:  # type: ignore[union-attr]
            encoder = LabelEncoder()
            encoders[label] = encoder
            # Fitted on text, so that mixed and missing values each form a category of their own.
            texts = value_texts(data[label])
            encoder.fit(texts)
            encoded[label] = encoder.transform(texts)
        encoded.index = data.index
        combined = pd.concat([data[cont_col], encoded], axis=1)
        return combined[columns].copy(), encoders

    @staticmethod
    def decode(
        encoder: Optional[Dict[Any, LabelEncoder]] = None,
        data: Any = None,
        cont_col: Optional[List[Any]] = None,
        cat_col: Optional[List[Any]] = None,
        **kwargs: Any,
    ) -> pd.DataFrame:
        decoded = pd.DataFrame()
        _require_column_lists(cont_col, cat_col)
        for label in cat_col:  # type: ignore[union-attr]
            decoded[label] = encoder[label].inverse_transform(data[label])  # type: ignore[index]
        decoded.index = data.index
        return pd.concat([data[cont_col], decoded], axis=1).copy()
