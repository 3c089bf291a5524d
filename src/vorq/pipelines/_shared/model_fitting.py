"""A pipeline's model predicting a dataset's validation part, fitted on the dataset's training part first
when it has not been fitted yet; and whether a fitted model is one this system fitted on a dataset's
training part, or one the caller passed fitted, which may have seen the rows it is now evaluated on."""
from __future__ import annotations

import hashlib
from logging import Logger
from typing import Any, List, Optional

import pandas as pd

from vorq.pipelines._shared.feature_kinds import blamed_text_columns, dates_named_on_failure, text_named_on_failure

__all__ = ["fit_on_rows", "fit_on_training", "fitted_by_caller", "text_failed_fit", "validation_predictions"]

# The model attribute under which a fit of this system is remembered: the estimator it made and a key
# of the rows it was fitted on.
_SYSTEM_FIT = "_vorq_system_fit"
# The model attribute under which the text columns its last fit failed on are remembered, so that a
# later scan that finds the model unfitted can name them, and only when the fit's error was about text.
_TEXT_FAILED_ON = "_vorq_text_failed_on"


def fit_on_rows(model: Any, x: Any, y: Any) -> None:
    """Fit `model` in place on the features `x` and target `y`, and remember that this system fitted it
    on those rows."""
    before = model.model_fitted
    setattr(model, _TEXT_FAILED_ON, [])
    try:
        with text_named_on_failure(x, "fit"), dates_named_on_failure(x, "fit"):
            model.fit(x, y)
    except (ValueError, TypeError) as error:
        setattr(model, _TEXT_FAILED_ON, blamed_text_columns(x, error))
        raise
    # A wrapper without an architecture keeps the estimator it was given fitted: no fit happened here.
    if model.model_fitted is not None and (
        model.model_fitted is not before or getattr(model, "model_architecture", None) is not None
    ):
        setattr(model, _SYSTEM_FIT, (model.model_fitted, _rows_key(x, y)))


def text_failed_fit(model: Any) -> List[Any]:
    """The text columns that the last fit of `model` by this system failed on, by its own error's
    word; empty when it failed of another cause, succeeded, or never ran."""
    return list(getattr(model, _TEXT_FAILED_ON, []))


def fit_on_training(model: Any, dataset: Any) -> None:
    """Fit `model` in place on the dataset's training features and target. The features go as the
    table they are, as every fit and prediction of the pipelines does: an estimator fitted on one kind
    of input and asked about the other warns at every call, and one that picks its columns by name
    cannot be fitted on a bare array at all."""
    fit_on_rows(model, dataset.features_training, dataset.target_training)


def fitted_by_caller(model: Any, dataset: Any) -> bool:
    """True when `model` holds a fitted estimator that this system did not fit on the dataset's training
    rows: only such an estimator may have been fitted on rows it is now evaluated on."""
    if model is None or model.model_fitted is None:
        return False
    remembered = getattr(model, _SYSTEM_FIT, None)
    if remembered is None or remembered[0] is not model.model_fitted:
        return True
    key = _rows_key(dataset.features_training, dataset.target_training)
    return key is None or key != remembered[1]


def _rows_key(x: Any, y: Any) -> Optional[str]:
    """A digest of the rows (labels, columns and values) of the features and the target; None for data
    that pandas cannot hash, which then never counts as the rows of a fit."""
    try:
        digest = hashlib.blake2b(digest_size=16)
        for part in (x, y):
            digest.update(repr(list(getattr(part, "columns", [getattr(part, "name", None)]))).encode())
            digest.update(pd.util.hash_pandas_object(part, index=True).to_numpy().tobytes())
        return digest.hexdigest()
    except (TypeError, ValueError):
        return None


def validation_predictions(log: Logger, pipeline: Any, dataset: Any, fitting_message: str,
                           missing_message: str) -> Optional[Any]:
    """The predictions of the model of `pipeline` for the validation features of `dataset`, the model
    fitted on the dataset first when it holds no fitted estimator; None, after an error record, when a
    model or the training part is missing."""
    try:
        model = pipeline.get_model()
        if model.model_fitted is None:
            log.info(fitting_message)
            fit_on_training(model, dataset)
    except AttributeError:
        log.error(missing_message, exc_info=True)
        return None
    return model.predict(dataset.features_validation)
