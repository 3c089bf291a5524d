import doctest
import re
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from xgboost import XGBClassifier

from vorq.model import (
    BaseModel,
    DefaultLogisticRegression,
    DefaultRandomForestClassifier,
    DefaultXGBoostClassifier,
    Model,
    PrecalculatedModel,
)

UUID1 = r"[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"


@pytest.mark.parametrize("kwargs", [{}, {"model_architecture": None, "model_fitted": None}])
def test_user_model_needs_an_estimator(kwargs):
    with pytest.raises(ValueError, match="^model_architecture or model_fitted must be provided$"):
        Model(**kwargs)


def test_user_model_accepts_estimators_that_refuse_truth_testing():
    class NoTruth:
        def __bool__(self):
            raise ValueError("truth value is ambiguous")

        def fit(self, x, y):
            return self

    model = Model(NoTruth())
    assert model.NAME == "UserModel" and not model.isfitted and not model.has_model_fit_run


def test_labels():
    first, second = DefaultRandomForestClassifier(), DefaultRandomForestClassifier()
    assert re.fullmatch("RandomForest_" + UUID1, first.model_label)
    assert first.model_label != second.model_label
    assert re.fullmatch("BaseModel_" + UUID1, BaseModel().model_label)
    assert Model(model_fitted=object(), model_label="").model_label == ""


@pytest.mark.parametrize("cls, expected", [
    (DefaultRandomForestClassifier, dict(n_estimators=100, min_samples_leaf=3, max_features=0.5, max_depth=30,
                                         n_jobs=-1, oob_score=False, random_state=4)),
    (DefaultXGBoostClassifier, dict(eval_metric="logloss", random_state=4, verbosity=0)),
    (DefaultLogisticRegression, dict(random_state=4, max_iter=1000)),
])
def test_default_estimators_keep_their_settings(cls, expected):
    model = cls(n_estimators=7, max_iter=3, C=0.1)
    params = model.model_architecture.get_params()
    assert {name: params[name] for name in expected} == expected
    if cls is DefaultLogisticRegression:
        # The estimator's own default, not the caller's value.
        assert params["C"] == LogisticRegression().get_params()["C"]
    assert model.model_fitted is None and not model.isfitted and not model.has_model_fit_run


@pytest.mark.parametrize("cls", [DefaultRandomForestClassifier, DefaultXGBoostClassifier, DefaultLogisticRegression])
def test_default_models_fit_predict_and_score_text_labels(cls, training_data):
    x, y = training_data
    model = cls()
    assert model.fit(x, y) is model
    assert model.isfitted and model.has_model_fit_run
    predictions = model.predict(x)
    assert set(predictions) <= {"yes", "no"}
    assert model.score(x, y) == pytest.approx(np.mean(predictions == y))
    assert model.score(x, y) > 0.9


def test_xgboost_default_keeps_numeric_labels(training_data):
    x, y = training_data
    codes = np.where(y == "yes", 5, 2)
    assert set(DefaultXGBoostClassifier().fit(x, codes).predict(x)) <= {2, 5}


class RecordsInputs:
    """An estimator that answers the kind of input it is given, fitted with or without names."""

    def __init__(self, names=None):
        if names is not None:
            self.feature_names_in_ = np.asarray(names, dtype=object)
        self.inputs = []

    def predict(self, x):
        self.inputs.append(x)
        return np.zeros(len(x))

    def score(self, x, y):
        self.inputs.append(x)
        return 1.0


@pytest.mark.parametrize("names, x, columns", [
    (["a", "b"], np.array([[1.0, 2.0]]), ["a", "b"]),
    (["a", "b"], pd.DataFrame({"b": [2.0], "a": [1.0]}), ["b", "a"]),
    (None, np.array([[1.0, 2.0]]), None),
    (["a", "b", "c"], np.array([[1.0, 2.0]]), None),
])
def test_arrays_reach_an_estimator_fitted_with_names_as_frames_with_them(names, x, columns):
    estimator = RecordsInputs(names)
    model = Model(model_fitted=estimator)
    model.predict(x)
    model.score(x, [0])
    for given in estimator.inputs:
        if columns is None:
            assert given is x
        else:
            assert isinstance(given, pd.DataFrame) and list(given.columns) == columns
            assert given.to_numpy().tolist() == np.asarray(x).tolist()


def test_a_frame_fitted_forest_predicts_the_trees_arrays_without_warning(training_data):
    x, y = training_data
    model = Model(RandomForestClassifier(n_estimators=5, random_state=0)).fit(pd.DataFrame(x, columns=list("abc")), y)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        predictions = model.predict(x)
    assert list(predictions) == list(model.model_fitted.predict(pd.DataFrame(x, columns=list("abc"))))


def test_an_array_fitted_forest_answers_feature_tables_without_warning(training_data):
    x, y = training_data
    model = Model(model_fitted=RandomForestClassifier(n_estimators=5, random_state=0).fit(x, y))
    table = pd.DataFrame(x, columns=list("abc"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        predictions = model.predict(table)
        score = model.score(table, y)
    assert list(predictions) == list(model.model_fitted.predict(x)) and score == model.model_fitted.score(x, y)


def test_fit_without_architecture_and_fit_returning_none():
    fitted = RandomForestClassifier(n_estimators=2, random_state=0).fit([[0], [1]], [0, 1])
    model = Model(model_fitted=fitted)
    assert model.fit(None, None) is model and model.model_fitted is fitted
    assert model.isfitted and not model.has_model_fit_run

    class FitsToNothing:
        def fit(self, x, y):
            return None

    model = Model(FitsToNothing())
    model.fit([[1]], [1])
    assert not model.isfitted and model.has_model_fit_run and model.predict([[1]]) is None


def unfitted_message(kind):
    return ("model_fitted is a " + kind + " that has not been fitted: pass it as model_architecture, "
            "vorq.Model(model_architecture=" + kind + "(...)), and the scan fits it, or fit it before passing it as "
            "model_fitted.")


@pytest.mark.parametrize("estimator, kind", [
    (RandomForestClassifier(), "RandomForestClassifier"),
    (make_pipeline(StandardScaler(), LogisticRegression()), "Pipeline"),
    (XGBClassifier(), "XGBClassifier"),
])
def test_an_unfitted_estimator_given_as_fitted_is_refused_naming_the_remedy(estimator, kind):
    with pytest.raises(ValueError) as error:
        Model(model_fitted=estimator)
    assert str(error.value) == unfitted_message(kind)
    # Given as the architecture, the same estimator is taken: the scan fits it.
    assert not Model(model_architecture=estimator).isfitted


@pytest.mark.parametrize("argument", ["model_architecture", "model_fitted"])
@pytest.mark.parametrize("estimator", [RandomForestClassifier, XGBClassifier])
def test_an_estimator_given_as_its_class_is_refused_naming_the_instance_to_pass(argument, estimator):
    with pytest.raises(TypeError) as error:
        Model(**{argument: estimator})
    kind = estimator.__name__
    assert str(error.value) == (argument + " is the class " + kind + ", not an estimator: pass an instance of it, "
                                + argument + "=" + kind + "().")


def test_the_help_of_model_holds_an_example_that_runs():
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder(recurse=False).find(Model, "Model", globs={}):
        assert test.examples
        runner.run(test)
    assert runner.failures == 0


def test_fitted_estimators_and_objects_that_only_predict_are_taken_as_fitted(training_data):
    x, y = training_data

    class Predicts:
        def predict(self, x):
            return np.zeros(len(x))

    for fitted in (make_pipeline(StandardScaler(), LogisticRegression()).fit(x, y),
                   XGBClassifier(n_estimators=2).fit(x, y == "yes"), Predicts()):
        assert Model(model_fitted=fitted).model_fitted is fitted


# The default models whose estimators take a thread count, with the setting each keeps when VORQ_THREADS is unset.
THREADED_DEFAULTS = [(DefaultRandomForestClassifier, -1), (DefaultXGBoostClassifier, None)]


@pytest.mark.parametrize("cls, own", THREADED_DEFAULTS)
def test_default_models_fit_on_the_threads_asked_for(training_data, monkeypatch, cls, own):
    x, y = training_data
    monkeypatch.setenv("VORQ_THREADS", "3")
    model = cls()
    assert model.model_architecture.get_params()["n_jobs"] == own  # read when fitted, not when made
    model.fit(x, y)
    assert model.model_fitted.get_params()["n_jobs"] == 3
    monkeypatch.delenv("VORQ_THREADS")
    unset = cls().fit(x, y)
    assert unset.model_fitted.get_params()["n_jobs"] == own
    assert list(unset.predict(x)) == list(model.predict(x))


def test_a_users_estimator_keeps_its_own_thread_count(training_data, monkeypatch):
    x, y = training_data
    monkeypatch.setenv("VORQ_THREADS", "3")
    model = Model(model_architecture=RandomForestClassifier(n_estimators=5, n_jobs=1)).fit(x, y)
    assert model.model_fitted.n_jobs == 1


def test_score_needs_a_fitted_model_and_falls_back_to_accuracy():
    with pytest.raises(ValueError, match="^Fit model before calculating the score.$"):
        BaseModel().score([[1]], [1])

    class PredictsOnes:
        def predict(self, x):
            return np.ones(len(x))

    assert BaseModel(model_fitted=PredictsOnes()).score([[0], [0], [0], [0]], [1, 1, 0, 1]) == 0.75


def test_failed_fit_leaves_the_wrapper_unchanged():
    class Fails:
        def fit(self, x, y):
            raise RuntimeError("bad data")

    model = Model(Fails())
    with pytest.raises(RuntimeError):
        model.fit(None, None)
    assert model.model_fitted is None and not model.has_model_fit_run


# --- Precalculated predictions ----------------------------------------------------------------

TABLE = pd.DataFrame({"a": [1, 1, 2, 3], "b": [3, 3, 4, 5], "p": [0, 1, 1, 0]}, index=[10, 11, 12, 13])


def test_precalculated_lookup_takes_the_last_duplicate_and_resets_the_index():
    model = PrecalculatedModel(TABLE, "p")
    assert model.features.index.tolist() == [0, 1, 2, 3]
    result = model.predict(pd.DataFrame({"a": [2, 1], "b": [4, 3]}, index=[7, 3]))
    assert result.name == "p" and result.index.tolist() == [0, 1] and result.tolist() == [1, 1]
    assert re.fullmatch("Precalculated_" + UUID1, model.model_label)


def test_precalculated_lookup_on_arrays_and_column_subsets():
    model = PrecalculatedModel(TABLE, "p")
    assert model.predict(np.array([[3, 5], [1, 3]])).tolist() == model.predict(
        pd.DataFrame({"a": [3, 1], "b": [5, 3]})).tolist() == [0, 1]
    assert model.predict(pd.DataFrame({"a": [1]})).tolist() == [1]
    assert model.predict(pd.DataFrame({"a": [], "b": []})).empty


@pytest.mark.parametrize("x, error", [
    (pd.DataFrame({"a": [9], "b": [9]}), Exception),
    (pd.DataFrame({"z": [1]}), KeyError),
])
def test_precalculated_lookup_failures(x, error):
    with pytest.raises(error):
        PrecalculatedModel(TABLE, "p").predict(x)


def test_missing_stored_prediction_and_unknown_prediction_column():
    table = pd.DataFrame({"a": [1], "p": [None]})
    with pytest.raises(Exception, match="^Attempt to predict for non-precalculated value\\(s\\)\\.$"):
        PrecalculatedModel(table, "p").predict(pd.DataFrame({"a": [1]}))
    with pytest.raises(ValueError):
        PrecalculatedModel(TABLE, "missing").predict(np.array([[1, 3, 0]]))


def test_precalculated_fit_and_score():
    model = PrecalculatedModel(TABLE, "p")
    assert model.fit(None, None) is None and model.isfitted and model.model_fitted is model
    assert model.score(TABLE[["a", "b"]], [1, 1, 1, 1]) == 0.75


def test_the_xgboost_model_without_xgboost_names_the_extra(monkeypatch):
    # Neither XGBoost nor the module that imported it is loaded: the next import finds no XGBoost.
    monkeypatch.setitem(sys.modules, "xgboost", None)
    monkeypatch.delitem(sys.modules, "vorq._xgboost_model", raising=False)
    with pytest.raises(ModuleNotFoundError, match=r'extra "xgboost" \(from the root of the source tree: '
                       r'python3 -m pip install -c constraints.txt "\.\[xgboost\]"\)'):
        DefaultXGBoostClassifier()
