"""How the entry points that take a target apart from the features pair the two, row by row.

Frames and series are paired by their index labels, which must be the same labels on both sides, in
any order: joined by label as they come, indexes that differ would be joined outer, adding a row for
every label one side lacks (features without a target value, a target value without features).
Pairing by label is ambiguous where an index repeats labels, unless both indexes are the very same.
Such inputs are refused before anything is built, naming what differs and the remedy. Values
without an index (a NumPy array, a list) are paired by position, one for each row of the features.
"""
from __future__ import annotations

from typing import Any, Optional, Tuple, Union

import numpy as np
import pandas as pd

__all__ = ["paired_target"]

# How many of the labels that one side lacks a refusal shows.
_EXAMPLES = 3
# The name of a target column given without one, when no label names it.
_UNNAMED_TARGET = "target"


def paired_target(
    features: pd.DataFrame, target: Any, sides: Tuple[str, str], label: Optional[Any]
) -> Union[pd.Series, pd.DataFrame]:
    """The target as a series or frame whose rows pair with the features' by index label; `sides`
    words the features and the target in messages, `label` names a target given without an index
    or without a name (a series made from an array, say)."""
    if isinstance(target, (pd.Series, pd.DataFrame)):
        _refuse_unpaired_labels(features.index, target.index, sides)
        if isinstance(target, pd.Series) and target.name is None and label is not None:
            return target.rename(label)
        return target
    if isinstance(target, np.ndarray) and target.ndim == 2 and target.shape[1] == 1:
        target = target[:, 0]
    if np.ndim(target) != 1:
        raise ValueError(
            "The " + sides[1] + " has no index and is not one value per row: give it as a series or a data frame"
            " to name its columns."
        )
    if len(target) != len(features.index):
        raise ValueError(
            "The " + sides[1] + " has " + str(int(len(target))) + " values and no index to pair them by, but the "
            + sides[0] + " have " + str(int(len(features.index))) + " rows: give one value for each row."
        )
    return pd.Series(target, index=features.index, name=_UNNAMED_TARGET if label is None else label)


def _refuse_unpaired_labels(features: pd.Index, target: pd.Index, sides: Tuple[str, str]) -> None:
    if features.equals(target):
        return
    only_features = features[~features.isin(target)].unique()
    only_target = target[~target.isin(features)].unique()
    opening = "The " + sides[0] + " and the " + sides[1] + " are paired by their index labels"
    if len(features) == len(target):
        remedy = " Call reset_index(drop=True) on both to pair them by position, or give them the same index."
    else:
        remedy = (" The " + sides[0] + " have " + str(int(len(features))) + " rows and the " + sides[1] + " "
                  + str(int(len(target))) + ": take the same rows of both, then call reset_index(drop=True) on"
                  " both to pair them by position, or give them the same index.")
    if len(only_features) or len(only_target):
        added = [kind for kind, lacking in (("without a target value", only_features), ("without features", only_target))
                 if len(lacking)]
        raise ValueError(
            opening + ", and their indexes do not hold the same labels: "
            + _missing_from(only_features, sides[0], sides[1]) + " and "
            + _missing_from(only_target, sides[1], sides[0])
            + ". Joining them would add rows " + " and rows ".join(added) + "." + remedy
        )
    if not (features.is_unique and target.is_unique):
        repeated = features if not features.is_unique else target
        raise ValueError(
            opening + ", and the " + (sides[0] + " repeat" if repeated is features else sides[1] + " repeats")
            + " labels (" + _examples(repeated[repeated.duplicated()].unique())
            + ") under an index that is not the same as the other's: which rows pair is ambiguous." + remedy
        )


def _missing_from(labels: pd.Index, owner: str, other: str) -> str:
    count = int(len(labels))
    if count == 0:
        return "every label of the " + owner + " is in the " + other
    return (str(count) + (" label" if count == 1 else " labels") + " of the " + owner + " "
            + ("is" if count == 1 else "are") + " not in the " + other + " (" + _examples(labels) + ")")


def _examples(labels: pd.Index) -> str:
    shown = [str(label) for label in labels[:_EXAMPLES].tolist()]
    return ", ".join(shown) + (", ..." if len(labels) > _EXAMPLES else "")
