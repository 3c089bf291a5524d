"""Predictions that the accuracy and bias metrics can count: each one of the target's classes.

Every accuracy and bias metric compares a predicted class with the true one. A prediction that is none
of the target's classes (a regressor's number, a classifier's probability) matches no label: the
metrics would count such predictions as wrong, or as neither outcome, and report the counts as the
model's accuracy and bias, with no word that nothing was measured.
"""
from __future__ import annotations

from typing import Any, List

import numpy as np
import pandas as pd

from vorq._kernel_inputs import python_scalar

__all__ = ["require_class_predictions", "require_model_classes", "shown_values"]

# The most foreign values a refusal shows.
_VALUES_SHOWN = 5


def require_class_predictions(predictions: Any, target: Any, target_name: Any, source: str) -> None:
    """Refuse `predictions` (their `source` in words, such as "The model's predictions") holding a
    value that is none of the classes of `target`, naming a few such values and their likely cause.
    Classes are matched by equality, as the metrics match labels; missing predictions and labels are
    left to the metrics, and so are predictions that are no column of values."""
    if np.ndim(predictions) != 1:
        return
    present = pd.Series(pd.unique(pd.Series(target).dropna()))
    values = pd.Series(predictions).dropna().reset_index(drop=True)
    foreign = values[~values.isin(present)]
    if foreign.empty:
        return
    raise ValueError(
        source + " hold values that are none of the classes of the target '" + str(target_name) + "' ("
        + shown_values(list(present)) + "): " + shown_values(list(pd.unique(foreign))) + " on " + str(len(foreign))
        + " of " + str(len(values)) + " rows. The accuracy and bias metrics compare predicted classes with "
        "the target's, so they would measure nothing: such values come from a regressor, or from a "
        "classifier's probabilities. Give a classifier of the target's classes, or predictions of its classes "
        "(probabilities cut at a threshold, for instance)."
    )


def require_model_classes(predictions: Any, dataset: Any, label: Any) -> None:
    """Refuse the model's `predictions` where they are no classes of the whole target of `dataset` (a
    classifier may predict a class that the rows it predicts lack), or of `label` without a dataset."""
    target = label if dataset is None else dataset.target
    require_class_predictions(predictions, target, getattr(target, "name", None), "The model's predictions")


def shown_values(values: List[Any], most: int = _VALUES_SHOWN) -> str:
    """The first `most` values, in order where they have one, as Python values."""
    plain = [python_scalar(value) for value in values]
    try:
        plain = sorted(plain)
    except TypeError:  # values of several kinds keep the order they come in
        pass
    return ", ".join(repr(value) for value in plain[:most]) + (", ..." if len(plain) > most else "")
