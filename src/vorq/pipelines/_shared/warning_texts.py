"""Warnings that several pipelines log word for word when they are built, and the one they word from
the data."""
from __future__ import annotations

from logging import Logger
from typing import Any, List, Optional

import numpy as np
import pandas as pd

from vorq._kernel_inputs import python_scalar
from vorq._object_codes import factorize

__all__ = [
    "FITTED_MODEL_WARNING",
    "PROTECTED_REMOVED_WARNING",
    "protected_column_removed",
    "warn_of_left_out_classes",
    "warn_of_rows_in_no_group",
]

# The most values of the protected column a warning names.
_VALUES_SHOWN = 10

FITTED_MODEL_WARNING = (
    "Warning: potential data leak. You are evaluating a fitted model. If you use the same dataset that you "
    "used to train the model and you pass on just the training/validation/test split without passing on which "
    "was your validation dataset when you fitted the model, some observations that were previously in train "
    "can now be in test - which can skew your results"
)

PROTECTED_REMOVED_WARNING = (
    "Vorq removed the column encoding the protected attribute values from the dataset. The models are "
    "fitted and metrics are computed on a dataset without the protected attribute column. The protected "
    "attribute values can be found in the protected_train or protected_valid fields of each dataset"
)


def protected_column_removed(dataset: Any, bias_params: Any) -> bool:
    """Whether a protected attribute is named (by the bias parameters, else by a bias dataset) that is
    not among the dataset's features: only then was its column removed. A dataset without a protected
    attribute, scanned for accuracy, has removed nothing."""
    protected = None if bias_params is None else bias_params.protected
    if protected is None:
        protected = getattr(dataset, "protected_name", None)
    return protected is not None and protected not in dataset.feature_names


def warn_of_left_out_classes(log: Logger, dataset: Any, bias_params: Any) -> None:
    """Warn once of a target of more than two classes, naming the classes that the rates of the binary
    metrics leave out: they count only the positive and the negative outcome label."""
    if bias_params is None:
        return
    text = _left_out_classes_text(dataset, bias_params.positive_outcome_label, bias_params.negative_outcome_label)
    if text is not None:
        log.warning(text)


def _left_out_classes_text(dataset: Any, positive: Any, negative: Any) -> Optional[str]:
    classes = _classes(dataset.target)
    if len(classes) <= 2:
        return None
    left_out = [value for value in classes if value != positive and value != negative]
    return (
        "The target '" + str(dataset.target_name) + "' holds " + str(len(classes)) + " classes ("
        + ", ".join(repr(value) for value in classes) + "): the rates of the binary metrics count only the "
        "positive outcome label " + repr(python_scalar(positive)) + " and the negative outcome label "
        + repr(python_scalar(negative)) + ", and leave out the class" + ("es " if len(left_out) > 1 else " ")
        + ", ".join(repr(value) for value in left_out) + "."
    )


def _classes(target: Any) -> List[Any]:
    values = [python_scalar(value) for value in pd.unique(pd.Series(target).dropna())]
    try:
        return sorted(values)
    except TypeError:
        # Classes of mixed kinds have no order: they are named as they first occur.
        return values


def warn_of_rows_in_no_group(log: Logger, protected: Any, bias_params: Any, column: Any) -> None:
    """Warn once of the rows of the `protected` values that fall in neither the privileged nor the
    unprivileged group of the bias parameters (a missing value among them), naming their values with
    the count of each: the bias metrics compare the two groups and leave those rows out."""
    if bias_params is None or protected is None:
        return
    values = pd.Series(np.asarray(protected, dtype=object))
    # Group rows are chosen by membership, as the metrics choose them.
    in_a_group = np.isin(values, bias_params.privileged) | np.isin(values, bias_params.unprivileged)
    outside = values[~in_a_group]
    if outside.empty:
        return
    missing = outside.isna()
    counts = [("missing", int(missing.sum()))] if missing.any() else []
    # The most frequent first; values as frequent as each other in the order they first occur.
    codes, uniques = factorize(outside[~missing])
    found = np.bincount(codes, minlength=len(uniques))
    counts += [(repr(python_scalar(uniques[index])), int(found[index])) for index in np.argsort(-found, kind="stable")]
    shown = ", ".join(value + " on " + str(count) + (" row" if count == 1 else " rows")
                      for value, count in counts[:_VALUES_SHOWN])
    log.warning(
        "The protected column '" + str(column) + "' puts " + str(len(outside)) + " of the " + str(len(values))
        + " rows the metrics are measured on in neither the privileged group " + repr(bias_params.privileged)
        + " nor the unprivileged group " + repr(bias_params.unprivileged) + ": " + shown
        + (", ..." if len(counts) > _VALUES_SHOWN else "") + ". The bias metrics compare the two groups and leave "
        "those rows out."
    )
