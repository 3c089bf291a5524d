"""The kinds of value the builders take where a user names data, columns and shares, refused before
anything is built when another kind is given. A wrong kind would otherwise fail deep inside the build
with an error that names neither the argument nor its remedy, or, for a text in place of a list of
names, be read letter by letter as a list of one-letter names.

The builder module shows these refusals as its own; each message names the argument as the caller
spelt it.
"""
from __future__ import annotations

from typing import Any, Dict, Optional

import numpy as np
import pandas as pd

from vorq.datasets.builders._frames_and_roles import DatasetError

__all__ = [
    "require_frame",
    "require_name_lists",
    "require_split_inputs",
    "require_three_shares",
    "require_whole_inputs",
]

# The role lists of the configurable entry points, by the names those take.
_ROLE_LISTS = ("cat_col", "cont_col", "id_col", "date_col")
_SPLIT_FEATURES = ("training_features", "validation_features", "testing_features")


def _kind(value: Any) -> str:
    """The kind of the value as its library names it: "pandas Series", "numpy ndarray", "list"."""
    kind = type(value)
    library = kind.__module__.split(".")[0]
    return kind.__name__ if library == "builtins" else library + " " + kind.__name__


def require_frame(value: Any, argument: str, optional: bool = False) -> None:
    """Refuse anything but a pandas DataFrame (or None, when the argument may be left out)."""
    if isinstance(value, pd.DataFrame) or (optional and value is None):
        return
    if isinstance(value, pd.Series):
        remedy = "pass " + argument + "=series.to_frame(), or the frame the series was taken from."
    elif isinstance(value, np.ndarray):
        remedy = "pass " + argument + "=pandas.DataFrame(array, columns=[...]), a name for each column."
    else:
        remedy = "pass a DataFrame of the rows, one column per feature."
    raise TypeError(argument + " is a pandas DataFrame, one column per feature, not a " + _kind(value) + ": " + remedy)


def require_name_lists(**lists: Optional[Any]) -> None:
    """Refuse a text where a list of column names is expected: a list would take it letter by letter."""
    for argument, names in lists.items():
        if isinstance(names, (str, bytes)):
            raise TypeError(
                argument + " is a list of column names, as in " + argument + "=[" + repr(names) + "], not the text "
                + repr(names) + "."
            )


def require_three_shares(shares: Any) -> None:
    """Refuse split shares that are not one each for the training, validation and testing parts: the split
    reads the second and the third, and any share beyond them would be dropped without a word."""
    count = len(shares) if hasattr(shares, "__len__") and not isinstance(shares, (str, bytes)) else None
    if count == 3:
        return
    if count is None:
        given = _kind(shares) + " " + repr(shares)
    else:
        given = "the " + str(count) + (" value " if count == 1 else " values ") + repr(shares)
    raise DatasetError(
        "train_valid_test_splits is three shares, of the training, validation and testing parts, as in"
        " (0.8, 0.2, 0.0), not " + given + ". Give each part its share, 0 for a part left empty."
    )


def require_whole_inputs(arguments: Dict[str, Any]) -> None:
    """The features frame and the role lists among the arguments of a one-frame entry point."""
    require_frame(arguments["features"], "features")
    require_name_lists(**{name: arguments[name] for name in _ROLE_LISTS})


def require_split_inputs(arguments: Dict[str, Any]) -> None:
    """The feature frames (each may be left out) and the role lists among the arguments of a split entry
    point."""
    for name in _SPLIT_FEATURES:
        require_frame(arguments[name], name, optional=True)
    require_name_lists(**{name: arguments[name] for name in _ROLE_LISTS})
