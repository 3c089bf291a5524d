"""The refusal of text in the continuous role.

A feature of text left in the continuous role has no range, and nothing can take it for a category
on the user's behalf: the scans and pipelines that compare its values with a range refuse it before
they start, naming it. The check reads the datasets alone, so it sits with them, below both.
"""
from __future__ import annotations

from typing import Any, List, Optional, Sequence

import pandas as pd

from vorq._object_codes import holds_objects

__all__ = ["require_no_text_in_continuous", "text_columns"]


def require_no_text_in_continuous(*datasets: Any, names: Optional[Sequence[Any]] = None) -> None:
    """Refuse a continuous feature of any of the datasets (None among them is passed over) that holds
    text, naming every such feature; `names` restricts the features looked at to those read."""
    read = None if names is None else set(names)
    texts: List[Any] = []
    for dataset in datasets:
        if dataset is None:
            continue
        for name in dataset.continuous_features:
            if (read is None or name in read) and name not in texts and _holds_text(dataset.feature(name)):
                texts.append(name)
    if texts:
        one = len(texts) == 1
        raise TypeError(
            ("The column " if one else "The columns ") + ", ".join("'" + str(name) + "'" for name in texts)
            + (" holds text but is" if one else " hold text but are") + " in the continuous role, where values are "
            "compared with a range: name " + ("it" if one else "them") + " in cat_col when building the dataset, "
            "to compare " + ("its" if one else "their") + " categories."
        )


def text_columns(frame: pd.DataFrame) -> List[Any]:
    """The columns of the frame that hold text, whatever their role, in the frame's order."""
    return [name for name, column in frame.items() if _holds_text(column)]


def _holds_text(column: pd.Series) -> bool:
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        values: Any = dtype.categories
    elif holds_objects(dtype):
        values = pd.unique(column)
    else:
        return False
    return any(isinstance(value, (str, bytes)) for value in values)
