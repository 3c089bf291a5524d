"""What a scan's model needs of the dataset, checked before the scan record opens: a classifier, a label
on every training row it is fitted on, the columns a fitted model was fitted on, and, for a default model,
which takes numbers only, no dates and no infinite values."""
from __future__ import annotations

from typing import Any, List

import numpy as np
import pandas as pd
from sklearn.base import is_regressor

from vorq.datasets.continuous_text import text_columns
from vorq.model import DefaultLogisticRegression, DefaultRandomForestClassifier, DefaultXGBoostClassifier
from vorq.pipelines._shared.feature_kinds import DATES_REMEDY, date_columns
from vorq.pipelines._shared.model_fitting import text_failed_fit

__all__ = ["require_model_inputs", "require_training_labels", "text_fit_cause", "will_fit"]

# The models this system makes: estimators of numbers only, fitted on the features as they are.
_DEFAULT_MODELS = (DefaultRandomForestClassifier, DefaultXGBoostClassifier, DefaultLogisticRegression)


def will_fit(model: Any, dataset: Any) -> bool:
    """Whether the metric scans fit the model: one without a fitted estimator, on a dataset without
    predictions of its own."""
    return model is not None and model.model_fitted is None and not dataset.has_predictions


def require_training_labels(dataset: Any) -> None:
    """The model is fitted on the training rows with their labels: an estimator fails on a missing
    one from inside the fit, naming neither the column nor the rows."""
    target = pd.Series(dataset.target_training)
    missing = int(target.isna().sum())
    if missing:
        raise ValueError(
            "The target '" + str(dataset.target_name) + "' lacks a label on " + str(missing) + " of its "
            + str(len(target)) + " training rows, on which the model is fitted: give those rows a label, or leave "
            "them out of the data, before building the dataset."
        )


def text_fit_cause(model: Any, dataset: Any) -> str:
    """The sentence that names the text of the dataset's training features on which the model's last
    fit failed, by that fit's own error; empty when no fit failed on text. A model that encodes text
    itself and failed for another cause (an infinity, say) is not told to encode its text; nor is one
    whose failed fit was on another dataset's text."""
    held = text_columns(dataset.features_training)
    texts = [name for name in text_failed_fit(model) if name in held]
    if not texts:
        return ""
    one = len(texts) == 1
    return (
        " The features hold text in the column" + (" " if one else "s ") + ", ".join("'" + str(name) + "'" for name in texts)
        + ", on which a model that takes numbers only fails to fit: encode " + ("it" if one else "them")
        + " as numbers before building the dataset, naming the codes in cat_col to compare them as categories, or "
        "give the snapshot a model that encodes text itself (for instance a scikit-learn Pipeline with a "
        "OneHotEncoder)."
    )


def require_model_inputs(dataset: Any, model: Any, fits: bool) -> None:
    """Refuse, before the scan record opens, features on which the scan's model is sure to fail deep in
    its estimator: a fitted model (`model`'s `model_fitted`) given columns other than those it was
    fitted on and, for a default model (`model` None where the scan makes the default one), dates or
    infinite values. The model reads the training rows when the scan `fits` it, and the validation rows
    it predicts. A user's own model may prepare its columns itself (a scikit-learn Pipeline may drop a
    date or clip an infinity), so dates and infinities are left to its fit."""
    _require_no_regressor(model)
    if not fits:
        _require_fitted_columns(dataset, model)
    if not _takes_numbers_only(model):
        return
    parts = [dataset.features_training, dataset.features_validation] if fits else [dataset.features_validation]
    _require_no_dates(parts[0], model)
    _require_finite(parts, model)


def _require_no_regressor(model: Any) -> None:
    """A scikit-learn regressor says what it is: its predictions are numbers of a scale, never the
    target's classes, so every metric would measure nothing. A model that does not say is judged by its
    predictions once the scan has them."""
    estimator = getattr(model, "model_fitted", None)
    if estimator is None:
        estimator = getattr(model, "model_architecture", None)
    if estimator is None or not _is_regressor(estimator):
        return
    raise ValueError(
        "The snapshot's model is a regressor (" + type(estimator).__name__ + "): its predictions are numbers "
        "on a scale, not the target's classes, and the accuracy and bias metrics compare predicted classes with "
        "the target's, so they would measure nothing. Give a classifier, for instance "
        "vorq.Model(model_architecture=RandomForestClassifier())."
    )


def _is_regressor(estimator: Any) -> bool:
    """Whether the estimator says it is a regressor: by its tags (scikit-learn 1.6 on), else by its
    estimator type, as scikit-learn read it before. A model of the user's own that carries no tags is
    judged by its type alone, since newer scikit-learn refuses to read tags it does not carry."""
    if hasattr(estimator, "__sklearn_tags__"):
        return bool(is_regressor(estimator))
    return getattr(estimator, "_estimator_type", None) == "regressor"


def _takes_numbers_only(model: Any) -> bool:
    return model is None or isinstance(model, _DEFAULT_MODELS)


def _default_name(model: Any) -> str:
    return (DefaultRandomForestClassifier if model is None else model).NAME


def _require_fitted_columns(dataset: Any, model: Any) -> None:
    """A fitted scikit-learn estimator refuses, at its first prediction, features other than those it
    was fitted on: other names, or another order, when it was fitted on a table with named columns;
    another count when it was fitted on bare values (the wrapper then hands it the table's values)."""
    fitted = getattr(model, "model_fitted", None)
    names = getattr(fitted, "feature_names_in_", None)
    features = list(dataset.features_validation.columns)
    if names is None:
        count = getattr(fitted, "n_features_in_", None)
        if isinstance(count, int) and count != len(features):
            raise ValueError(
                "The snapshot's model was fitted on " + str(count) + " columns, and the dataset has "
                + str(len(features)) + " features, " + _quoted(features) + "." + _FITTED_COLUMNS_REMEDY
            )
        return
    fitted_on = list(names)
    # A table whose column names are not all text has no names to the estimator, which only warns.
    if fitted_on == features or not all(isinstance(name, str) for name in features):
        return
    lacking = [name for name in fitted_on if name not in features]
    extra = [name for name in features if name not in fitted_on]
    if lacking or extra:
        differences = ([_quoted(lacking) + (" is" if len(lacking) == 1 else " are") + " not among the dataset's features"]
                       if lacking else [])
        differences += ([_quoted(extra) + (" was" if len(extra) == 1 else " were") + " not in the fit"] if extra else [])
        what = "; ".join(differences)
    else:
        what = "the dataset holds them in the order " + _quoted(features)
    raise ValueError(
        "The snapshot's model was fitted on the columns " + _quoted(fitted_on) + ", and the dataset's features are "
        + _quoted(features) + ": " + what + "." + _FITTED_COLUMNS_REMEDY
    )


# What to do about a fitted model whose columns are not the dataset's features.
_FITTED_COLUMNS_REMEDY = (" A fitted model predicts on the columns it was fitted on, in their order: build the dataset "
                          "with those columns as its features, or give a model fitted on the dataset's features "
                          "(vorq.Model(model_architecture=...) is fitted by the scan).")


def _require_no_dates(features: pd.DataFrame, model: Any) -> None:
    dates = date_columns(features)
    if not dates:
        return
    one = len(dates) == 1
    raise ValueError(
        "The feature" + (" " if one else "s ") + _quoted(dates) + (" holds" if one else " hold") + " dates, which "
        "the default model (" + _default_name(model) + ") cannot take as numbers: "
        + DATES_REMEDY.format(it="it" if one else "them") + "."
    )


def _require_finite(parts: List[pd.DataFrame], model: Any) -> None:
    columns: List[Any] = []
    rows = 0
    for features in parts:
        flags = _infinite(features)
        if flags.shape[1]:
            columns += [name for name in flags.columns[flags.any(axis=0).to_numpy()] if name not in columns]
            rows += int(flags.any(axis=1).sum())
    if not columns:
        return
    one = len(columns) == 1
    total = sum(len(features) for features in parts)
    raise ValueError(
        "The feature" + (" " if one else "s ") + _quoted(columns) + (" holds" if one else " hold") + " infinite values "
        "on " + str(rows) + " of the " + str(total) + " rows the default model (" + _default_name(model) + ") reads, "
        "which it cannot take: replace them with finite numbers, or leave those rows out, before building the "
        "dataset, or give the snapshot a model that handles them itself."
    )


def _infinite(features: pd.DataFrame) -> pd.DataFrame:
    """Whether each value of the numeric (not truth-valued) columns is infinite; missing values are not."""
    numeric = [name for name, column in features.items()
               if pd.api.types.is_numeric_dtype(column.dtype) and not pd.api.types.is_bool_dtype(column.dtype)
               and not pd.api.types.is_complex_dtype(column.dtype)]
    return pd.DataFrame({name: np.isinf(features[name].to_numpy(dtype="float64", na_value=np.nan))
                         for name in numeric}, index=features.index)


def _quoted(names: List[Any]) -> str:
    return ", ".join("'" + str(name) + "'" for name in names)
