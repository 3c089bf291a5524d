"""What a scan's model reads and answers: predictions that are no class of the target, dates and infinite
values that a default model cannot take, and a fitted model given other columns than it was fitted on
are refused with the column or the values and the remedy, before the scan record opens wherever the
scan can know it then."""
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder

import vorq
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus
from vorq.model import DefaultRandomForestClassifier, DefaultXGBoostClassifier

from helpers.gendered_loans import loans

PARAMS = dict(protected="gender", privileged="male", unprivileged="female", positive_outcome_label=1,
              negative_outcome_label=0)

METRIC_SCANS = [("scan_accuracy_metrics", {"thresholds": {}}), ("scan_bias_metrics", {"thresholds": {}}),
                ("scan_accuracy_metrics_rca", {}), ("scan_bias_metrics_rca", {})]


def bias_data(frame, **roles):
    return vorq.BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=bias_params(), cat_col=["gender"],
                                           **roles)


def bias_params():
    return vorq.BiasDatasetBuilder.bias_params(**PARAMS)


def scans(session):
    session.expire_all()
    return session.query(ScanRecord).all()


def refused(snapshot, stored, scan, arguments, error_type=ValueError):
    before = len(scans(stored))
    with pytest.raises(error_type) as error:
        getattr(snapshot, scan)(**arguments)
    assert len(scans(stored)) == before
    return str(error.value)


class UnmarkedRegressor:
    """A model of the user's own that does not say it is a regressor: only its predictions show it."""

    def __init__(self):
        self.regressor = RandomForestRegressor(n_estimators=5, random_state=0)

    def fit(self, x, y):
        self.regressor.fit(x, y)
        return self

    def predict(self, x):
        return self.regressor.predict(x)


# The root-cause scans take a fitted model only (they refuse any other first).
@pytest.mark.parametrize("scan, arguments, fitted", [
    (scan, arguments, fitted) for scan, arguments in METRIC_SCANS + [("scan_bias_sources", {}), ("scan_leakage", {})]
    for fitted in (False, True) if fitted or not scan.endswith("_rca")])
def test_a_scikit_learn_regressor_is_refused_before_the_scan_opens(snapshot_of, stored, scan, arguments, fitted):
    frame = loans()
    regressor = RandomForestRegressor(n_estimators=5, random_state=0)
    if fitted:
        regressor = make_pipeline(FunctionTransformer(), regressor).fit(frame.drop(columns=["y", "gender"]), frame["y"])
        model = vorq.Model(model_fitted=regressor)
    else:
        model = vorq.Model(model_architecture=regressor)
    snapshot = snapshot_of(dataset=bias_data(frame), model=model, bias_params=bias_params())
    message = refused(snapshot, stored, scan, arguments)
    assert message.startswith("The snapshot's model is a regressor (" + type(regressor).__name__ + "): ")


@pytest.mark.parametrize("scan, arguments", METRIC_SCANS[:2] + [("scan_bias_sources", {}), ("scan_leakage", {})])
def test_a_regressor_that_does_not_say_so_is_refused_as_soon_as_the_scan_has_its_predictions(snapshot_of, stored,
                                                                                             scan, arguments):
    model = vorq.Model(model_architecture=UnmarkedRegressor())
    snapshot = snapshot_of(dataset=bias_data(loans()), model=model, bias_params=bias_params())
    with pytest.raises(ValueError) as error:
        getattr(snapshot, scan)(**arguments)
    message = str(error.value)
    assert message.startswith("The model's predictions hold values that are none of the classes of the target 'y' "
                              "(0, 1): 0.")
    assert message.endswith("The accuracy and bias metrics compare predicted classes with the target's, so they "
                            "would measure nothing: such values come from a regressor, or from a classifier's "
                            "probabilities. Give a classifier of the target's classes, or predictions of its classes "
                            "(probabilities cut at a threshold, for instance).")
    # The scan fits the model: its predictions are known only once its record is open.
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED]


@pytest.mark.parametrize("scan, arguments", METRIC_SCANS)
def test_precomputed_probabilities_are_refused_before_the_scan_opens(snapshot_of, stored, scan, arguments):
    frame = loans(rows=40)
    frame["p"] = np.round(np.linspace(0.0, 1.0, len(frame)), 2)
    frame.loc[frame.index[::2], "p"] = frame["y"][::2]
    data = vorq.BiasDatasetBuilder.dataset(features=frame, label="y", prediction="p", bias_params=bias_params(),
                                           cat_col=["gender"])
    snapshot = snapshot_of(dataset=data, model=None, bias_params=bias_params())
    foreign = pd.Series(data.prediction_validation)
    foreign = foreign[~foreign.isin([0, 1])]
    shown = sorted(set(foreign.tolist()))
    message = refused(snapshot, stored, scan, arguments)
    assert message.startswith("The precomputed predictions 'p' hold values that are none of the classes of the "
                              "target 'y' (0, 1): " + ", ".join(repr(value) for value in shown[:5])
                              + (", ..." if len(shown) > 5 else "") + " on " + str(len(foreign)) + " of "
                              + str(len(data.prediction_validation)) + " rows.")


def test_predicted_classes_of_another_type_or_missing_pass(snapshot_of, stored):
    frame = loans(rows=40)
    frame["p"] = frame["y"].astype(float)
    frame.loc[frame.index[:3], "p"] = np.nan
    data = vorq.SimpleDatasetBuilder.dataset(features=frame.drop(columns=["gender"]), label="y", prediction="p")
    snapshot = snapshot_of(dataset=data, model=None)
    snapshot.scan_accuracy_metrics(thresholds={})
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


def encoding_model():
    """A model that one-hot encodes the text column 'city' itself, and fails on infinite values."""
    return vorq.Model(model_architecture=make_pipeline(
        make_column_transformer((OneHotEncoder(), ["city"]), remainder="passthrough"), LogisticRegression()))


@pytest.mark.parametrize("scan, fitting_scan", [("scan_accuracy_metrics_rca", "scan_accuracy_metrics"),
                                                ("scan_bias_metrics_rca", "scan_bias_metrics")])
def test_a_fit_that_failed_of_another_cause_is_not_blamed_on_the_text_the_model_encodes(snapshot_of, stored, scan,
                                                                                       fitting_scan):
    frame = loans().assign(city=lambda table: np.where(table["x2"] > 0, "north", "south"))
    frame.loc[frame.index[::10], "x1"] = np.inf
    snapshot = snapshot_of(dataset=bias_data(frame), model=encoding_model(), bias_params=bias_params())
    with pytest.raises(ValueError, match="^Input X contains infinity"):
        getattr(snapshot, fitting_scan)(thresholds={})
    message = refused(snapshot, stored, scan, {})
    assert message.endswith("or run " + fitting_scan + " first, which fits it.")


def dated(frame):
    return frame.assign(when=pd.date_range("2020-01-01", periods=len(frame)))


DATES_REMEDY = ("name it in date_col, which keeps dates out of the features, or drop or convert it to numbers before "
                "building the dataset.")


@pytest.mark.parametrize("model, scan, arguments", [
    (DefaultRandomForestClassifier, "scan_accuracy_metrics", {"thresholds": {}}),
    (DefaultXGBoostClassifier, "scan_bias_metrics", {"thresholds": {}}),
    (None, "scan_bias_sources", {}),
    (None, "scan_leakage", {}),
])
def test_a_date_among_the_features_of_a_default_model_is_refused_before_the_scan_opens(snapshot_of, stored, model,
                                                                                      scan, arguments):
    snapshot = snapshot_of(dataset=bias_data(dated(loans())), model=model and model(), bias_params=bias_params())
    name = "RandomForest" if model is None else model.NAME
    assert refused(snapshot, stored, scan, arguments) == (
        "The feature 'when' holds dates, which the default model (" + name + ") cannot take as numbers: "
        + DATES_REMEDY)


def test_a_date_named_in_date_col_is_no_feature_and_the_scan_runs(snapshot_of, stored):
    snapshot = snapshot_of(dataset=bias_data(dated(loans()), date_col=["when"]), model=DefaultRandomForestClassifier(),
                           bias_params=bias_params())
    snapshot.scan_accuracy_metrics(thresholds={})
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


def test_a_users_model_that_fails_on_a_date_names_it(snapshot_of, stored):
    snapshot = snapshot_of(dataset=bias_data(dated(loans())), model=vorq.Model(model_architecture=LogisticRegression()),
                           bias_params=bias_params())
    with pytest.raises(TypeError) as error:
        snapshot.scan_accuracy_metrics(thresholds={})
    assert str(error.value).startswith("The model's fit failed on the features (DTypePromotionError: ")
    assert str(error.value).endswith("), which hold dates in the column 'when': " + DATES_REMEDY)


def without_dates(table):
    return table.drop(columns=["when"])


def test_a_users_model_that_drops_the_date_itself_runs(snapshot_of, stored):
    model = vorq.Model(model_architecture=make_pipeline(FunctionTransformer(without_dates), LogisticRegression()))
    snapshot = snapshot_of(dataset=bias_data(dated(loans())), model=model, bias_params=bias_params())
    snapshot.scan_accuracy_metrics(thresholds={})
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


def with_infinities(columns, rows):
    frame = loans()
    frame.loc[frame.index[:rows], columns] = np.inf
    frame.loc[frame.index[-1], columns[-1]] = -np.inf
    return frame


@pytest.mark.parametrize("columns, shown", [(["x1"], "The feature 'x1' holds"),
                                            (["x1", "x2"], "The features 'x1', 'x2' hold")])
@pytest.mark.parametrize("scan, arguments", [("scan_accuracy_metrics", {"thresholds": {}}),
                                             ("scan_bias_sources", {})])
def test_infinite_values_a_default_model_would_read_are_refused_before_the_scan_opens(snapshot_of, stored, columns,
                                                                                    shown, scan, arguments):
    model = DefaultRandomForestClassifier() if scan == "scan_accuracy_metrics" else None
    snapshot = snapshot_of(dataset=bias_data(with_infinities(columns, rows=2)), model=model, bias_params=bias_params())
    # Two rows at the start and one at the end, of the 120 rows split between training and validation.
    assert refused(snapshot, stored, scan, arguments) == (
        shown + " infinite values on 3 of the 120 rows the default model (RandomForest) reads, which it cannot take: "
        "replace them with finite numbers, or leave those rows out, before building the dataset, or give the "
        "snapshot a model that handles them itself.")


def finite(table):
    return table.replace([np.inf, -np.inf], 0.0)


def test_a_users_model_that_takes_infinite_values_itself_runs(snapshot_of, stored):
    model = vorq.Model(model_architecture=make_pipeline(FunctionTransformer(finite), LogisticRegression()))
    snapshot = snapshot_of(dataset=bias_data(with_infinities(["x1"], rows=2)), model=model, bias_params=bias_params())
    snapshot.scan_accuracy_metrics(thresholds={})
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


def fitted_on(columns):
    rng = np.random.default_rng(0)
    table = pd.DataFrame(rng.normal(size=(50, len(columns))), columns=columns)
    return vorq.Model(model_fitted=LogisticRegression().fit(table, np.arange(50) % 2))


@pytest.mark.parametrize("columns, difference", [
    (["age", "income"], "'age', 'income' are not among the dataset's features; 'x1', 'x2' were not in the fit"),
    (["x1"], "'x2' was not in the fit"),
    (["x1", "x2", "age"], "'age' is not among the dataset's features"),
    (["x2", "x1"], "the dataset holds them in the order 'x1', 'x2'"),
])
@pytest.mark.parametrize("scan, arguments", [METRIC_SCANS[0], METRIC_SCANS[3], ("scan_leakage", {})])
def test_a_model_fitted_on_other_columns_is_refused_before_the_scan_opens(snapshot_of, stored, columns, difference,
                                                                          scan, arguments):
    snapshot = snapshot_of(dataset=bias_data(loans()), model=fitted_on(columns), bias_params=bias_params())
    assert refused(snapshot, stored, scan, arguments) == (
        "The snapshot's model was fitted on the columns " + ", ".join("'" + name + "'" for name in columns)
        + ", and the dataset's features are 'x1', 'x2': " + difference + ". A fitted model predicts on the columns "
        "it was fitted on, in their order: build the dataset with those columns as its features, or give a model "
        "fitted on the dataset's features (vorq.Model(model_architecture=...) is fitted by the scan).")


def test_a_model_fitted_on_the_datasets_features_runs(snapshot_of, stored):
    snapshot = snapshot_of(dataset=bias_data(loans()), model=fitted_on(["x1", "x2"]), bias_params=bias_params())
    snapshot.scan_accuracy_metrics_rca()
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


def test_a_model_fitted_on_bare_values_of_another_width_is_refused_before_the_scan_opens(snapshot_of, stored):
    rng = np.random.default_rng(0)
    model = vorq.Model(model_fitted=LogisticRegression().fit(rng.normal(size=(50, 3)), np.arange(50) % 2))
    snapshot = snapshot_of(dataset=bias_data(loans()), model=model, bias_params=bias_params())
    assert refused(snapshot, stored, "scan_accuracy_metrics", {"thresholds": {}}) == (
        "The snapshot's model was fitted on 3 columns, and the dataset has 2 features, 'x1', 'x2'. A fitted model "
        "predicts on the columns it was fitted on, in their order: build the dataset with those columns as its "
        "features, or give a model fitted on the dataset's features (vorq.Model(model_architecture=...) is fitted by "
        "the scan).")
