"""Model wrappers: one fit, predict and score interface over the default models, a user's own
estimator and predictions computed elsewhere."""
from __future__ import annotations

import os
import uuid
from typing import Any, Optional

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.ensemble import RandomForestClassifier
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score
from sklearn.utils.validation import check_is_fitted

from vorq.utils import THREADS_VARIABLE, thread_count

__all__ = [
    "BaseModel",
    "DefaultLogisticRegression",
    "DefaultRandomForestClassifier",
    "DefaultXGBoostClassifier",
    "Model",
    "PrecalculatedModel",
]


def _label_or_default(model_label: Optional[str], name: str) -> str:
    """The given label, or the model kind's name with a new time-based UUID."""
    return model_label if model_label is not None else f"{name}_{uuid.uuid1()}"


def _use_asked_threads(estimator: Any) -> None:
    """Set the estimator to the threads `VORQ_THREADS` asks for, when it is set: a default model's own
    setting takes every core (or OpenMP's default), which on a shared machine stalls each fit. Unset,
    the estimator keeps its setting. The fitted model predicts on the same threads."""
    if os.environ.get(THREADS_VARIABLE) is not None:
        estimator.set_params(n_jobs=thread_count())


def _require_instance(estimator: Any, argument: str) -> None:
    """Refuse an estimator given as its class: taken as it is, its fit or predict would be called with the
    data in place of the instance, and fail inside the scan on the data's missing attributes."""
    if isinstance(estimator, type):
        kind = estimator.__name__
        raise TypeError(
            argument + " is the class " + kind + ", not an estimator: pass an instance of it, " + argument + "="
            + kind + "()."
        )


def _require_fitted(model_fitted: Any) -> None:
    """Refuse a scikit-learn estimator given as fitted that was never fitted, before a scan fails on its
    first prediction. An object that is no scikit-learn estimator is taken as it is."""
    if not isinstance(model_fitted, BaseEstimator):
        return
    try:
        check_is_fitted(model_fitted)
    except NotFittedError:
        kind = type(model_fitted).__name__
        raise ValueError(
            "model_fitted is a " + kind + " that has not been fitted: pass it as model_architecture, "
            "vorq.Model(model_architecture=" + kind + "(...)), and the scan fits it, or fit it before passing it "
            "as model_fitted."
        ) from None


class BaseModel:
    """An unfitted estimator (the architecture), the fitted estimator and a label."""

    NAME = "BaseModel"
    # Whether the architecture fits on the threads that `VORQ_THREADS` asks for: the default models'
    # own, which know their thread setting, do; a user's estimator keeps the setting it was given.
    _THREADS_ASKED = False

    def __init__(self, *, model_fitted: Any = None, model_architecture: Any = None,
                 model_label: Optional[str] = None) -> None:
        self.model_architecture = model_architecture
        self.model_fitted = model_fitted
        self._model_fit_run = False
        self.model_label = _label_or_default(model_label, self.NAME)

    def fit(self, x: Any, y: Any) -> "BaseModel":
        """Fit the architecture, when there is one, and keep what its fit returns."""
        if self.model_architecture is not None:
            if self._THREADS_ASKED:
                _use_asked_threads(self.model_architecture)
            fitted = self.model_architecture.fit(x, y)
            self.model_fitted = fitted
            self._model_fit_run = True
        return self

    def predict(self, x: Any) -> Any:
        """The fitted model's predictions for `x`; None while there is no fitted model."""
        if self.model_fitted is None:
            return None
        return self.model_fitted.predict(self._as_fitted(x))

    def score(self, x, y) -> float:
        """The fitted model's own score, else the accuracy of this wrapper's predictions."""
        if self.model_fitted is None:
            raise ValueError("Fit model before calculating the score.")
        # A wrapper that is its own fitted model would call itself: it is scored by accuracy.
        if self.model_fitted is not self and hasattr(self.model_fitted, "score"):
            return self.model_fitted.score(self._as_fitted(x), y)
        y_pred = self.predict(x)
        return accuracy_score(y, y_pred)

    def _as_fitted(self, x):
        """`x` in the kind of input the estimator was fitted on, which it would otherwise warn about at
        every call: the segment trees hand over bare arrays of the feature columns in order, which get
        the names of an estimator fitted on a frame back; the steps hand over feature tables, which
        reach an estimator fitted on bare arrays (it knows a column count but no names) as their
        values."""
        names = getattr(self.model_fitted, "feature_names_in_", None)
        if names is not None and isinstance(x, np.ndarray) and x.ndim == 2 and x.shape[1] == len(names):
            return pd.DataFrame(x, columns=names)
        if names is None and isinstance(x, pd.DataFrame) and hasattr(self.model_fitted, "n_features_in_"):
            return x.to_numpy()
        return x

    @property
    def has_model_fit_run(self) -> bool:
        return self._model_fit_run

    @property
    def isfitted(self) -> bool:
        return self.model_fitted is not None


class Model(BaseModel):
    """A user's own estimator, for a snapshot's scans: unfitted, for the scans to fit on the dataset's
    training part, or fitted already.

    Parameters
    ----------
    model_architecture : estimator, optional
        An unfitted estimator instance, such as ``RandomForestClassifier()``: anything with ``fit(x, y)``
        that returns the fitted estimator. The scans fit it when they need predictions.
    model_fitted : estimator, optional
        A fitted estimator instance: anything with ``predict(x)``, and ``score(x, y)`` where it has one.
        A scikit-learn estimator that was never fitted is refused.
    model_label : str, optional
        The model's name in the database; left out, "UserModel" and a new unique id.
    **kwargs
        Ignored.

    Raises
    ------
    ValueError
        When neither estimator is given, or ``model_fitted`` is a scikit-learn estimator not yet fitted.
    TypeError
        When an estimator is given as its class (``RandomForestClassifier``) rather than an instance of it
        (``RandomForestClassifier()``).

    Examples
    --------
    >>> import vorq
    >>> from sklearn.ensemble import RandomForestClassifier
    >>> model = vorq.Model(model_architecture=RandomForestClassifier(n_estimators=50), model_label="forest")
    >>> model.model_label, model.isfitted
    ('forest', False)
    """

    NAME = "UserModel"

    def __init__(self, model_architecture: Any = None, model_fitted: Any = None, model_label: Optional[str] = None,
                 **kwargs) -> None:
        # Tested against None, not by truth value: some estimators refuse truth testing.
        if model_architecture is None and model_fitted is None:
            raise ValueError("model_architecture or model_fitted must be provided")
        _require_instance(model_architecture, "model_architecture")
        _require_instance(model_fitted, "model_fitted")
        _require_fitted(model_fitted)
        super().__init__(model_fitted=model_fitted, model_architecture=model_architecture, model_label=model_label)


class DefaultRandomForestClassifier(BaseModel):
    NAME = "RandomForest"
    _THREADS_ASKED = True

    def __init__(self, model_label: Optional[str] = None, **kwargs) -> None:
        architecture = RandomForestClassifier(n_estimators=100, min_samples_leaf=3, max_features=0.5, max_depth=30,
                                              n_jobs=-1, oob_score=False, random_state=4)
        super().__init__(model_architecture=architecture, model_label=model_label)


class DefaultXGBoostClassifier(BaseModel):
    NAME = "XGBoost"
    _THREADS_ASKED = True

    def __init__(self, model_label: Optional[str] = None, **kwargs) -> None:
        # XGBoost is loaded only when its model is asked for.
        from vorq._xgboost_model import LabelEncodedXGBClassifier

        # Silence is asked for with verbosity 0; the booster no longer knows a "silent" setting.
        architecture = LabelEncodedXGBClassifier(eval_metric="logloss", random_state=4, verbosity=0)
        super().__init__(model_architecture=architecture, model_label=model_label)


class DefaultLogisticRegression(BaseModel):
    NAME = "LogisticRegression"

    def __init__(self, model_label: Optional[str] = None, **kwargs) -> None:
        architecture = LogisticRegression(random_state=4, max_iter=1000)
        super().__init__(model_architecture=architecture, model_label=model_label)


class PrecalculatedModel(BaseModel):
    """Answers from a table of feature columns and a column of predictions computed elsewhere."""

    NAME = "Precalculated"
    # Nothing fits this model: it has no architecture and its own fit never runs.
    model_architecture = None
    _model_fit_run = False

    def __init__(self, features: pd.DataFrame, prediction_label: str, model_label: Optional[str] = None) -> None:
        self.features = features.reset_index(drop=True)
        self.prediction_label = prediction_label
        self.model_fitted = self
        self.model_label = _label_or_default(model_label, self.NAME)

    def fit(self, x, y) -> None:
        return None

    def predict(self, x) -> pd.Series:
        """The stored prediction of each row of `x`, matched on all of `x`'s columns; the last
        table row wins among rows that agree on them."""
        if not isinstance(x, pd.DataFrame):
            columns = list(self.features.columns)
            columns.remove(self.prediction_label)
            x = pd.DataFrame(x, columns=columns)
        keys = list(x.columns)
        table = self.features.drop_duplicates(subset=keys, keep="last")[keys + [self.prediction_label]]
        joined = x.reset_index(drop=True).merge(table, on=keys, how="left")
        predictions = joined[self.prediction_label]
        if predictions.isnull().any():
            raise Exception("Attempt to predict for non-precalculated value(s).")
        return predictions
