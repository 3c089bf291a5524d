"""Small parts of a dataset and constructors of both concrete kinds over them."""
import numpy as np
import pandas as pd

from vorq.datasets.pandas import BiasPandasDataset, SimplePandasDataset

FEATURES = ["age", "city", "score"]


def part(ages, cities, scores, index=None):
    return pd.DataFrame({"age": ages, "city": cities, "score": scores}, index=index)


def make_parts():
    """Training (4 rows), validation (3 rows) and testing (2 rows) parts with targets,
    predictions and protected values; the row labels are deliberately not 0 to n-1."""
    return dict(
        x_train=part([25, 40, 31, 58], ["a", "b", "a", "c"], [0.5, 1.5, 2.5, 3.5], index=[10, 11, 12, 13]),
        y_train=pd.Series([0, 1, 0, 1], index=[10, 11, 12, 13], name="label"),
        prediction_train=pd.Series([0, 1, 1, 1], index=[10, 11, 12, 13], name="pred"),
        protected_train=pd.Series([1, 0, 1, 0], index=[10, 11, 12, 13], name="sex"),
        x_valid=part([33, 47, 29], ["b", "a", "c"], [4.5, 5.5, 6.5], index=[20, 21, 22]),
        y_valid=pd.Series([1, 0, 1], index=[20, 21, 22], name="label"),
        prediction_valid=pd.Series([1, 0, 0], index=[20, 21, 22], name="pred"),
        protected_valid=pd.Series([0, 1, 1], index=[20, 21, 22], name="sex"),
        x_test=part([61, 22], ["a", "b"], [7.5, 8.5], index=[30, 31]),
        y_test=pd.Series([0, 0], index=[30, 31], name="label"),
        prediction_test=pd.Series([1, 0], index=[30, 31], name="pred"),
        protected_test=pd.Series([1, 1], index=[30, 31], name="sex"),
    )


ROLES = dict(feature_names=FEATURES, categorical_features=["city"], continuous_features=["age", "score"])


def simple_from(parts, with_predictions=True, **extra):
    kwargs = {key: value for key, value in parts.items() if not key.startswith("protected")}
    if not with_predictions:
        kwargs = {key: value for key, value in kwargs.items() if not key.startswith("prediction")}
    else:
        extra.setdefault("prediction_name", "pred")
    return SimplePandasDataset(**kwargs, **ROLES, target_name="label", **extra)


def bias_from(parts, with_predictions=False, **extra):
    kwargs = dict(parts)
    if not with_predictions:
        kwargs = {key: value for key, value in kwargs.items() if not key.startswith("prediction")}
    else:
        extra.setdefault("prediction_name", "pred")
    extra.setdefault("protected_name", "sex")
    col = {"features_col": FEATURES, "cat_col": ["city"], "cont_col": ["age", "score"]}
    return BiasPandasDataset(**kwargs, col=col, target_name="label", **extra)


def validation_predictions(dataset, with_protected=False):
    """The frame the metric trees cache: the validation features with target, predictions and,
    for a bias dataset, the protected values."""
    frame = dataset.features_validation.copy()
    frame[dataset.target_name] = dataset.target_validation.to_numpy()
    if with_protected:
        frame[dataset.protected_name] = dataset.protected_validation.to_numpy()
    frame["model"] = np.array([1, 1, 0])
    return frame
