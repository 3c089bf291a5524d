import numpy as np
import pandas as pd
import pytest

from vorq.datasets.pandas.base_pandas_dataset import BasePandasDatasetMixin
from vorq.datasets.simple_dataset import SimpleDataset


class TabularDataset(BasePandasDatasetMixin, SimpleDataset):
    """The smallest concrete dataset over the tabular base: what the base leaves to it is unused here."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)

    def filter(self, condition, dataset_segment=None):
        raise NotImplementedError

    def compare_feature(self, other_dataset, afeature):
        raise NotImplementedError

    def cache_predictions(self, predictions, prediction_name, condition):
        raise NotImplementedError


FEATURES = ["age", "income", "city", "brand", "home owner", "cid", "signup"]


def make_part(ages, incomes, cities, brands, owners, cids, signups):
    return pd.DataFrame(
        {
            "age": ages,
            "income": incomes,
            "city": cities,
            "brand": brands,
            "home owner": owners,
            "cid": cids,
            "signup": pd.to_datetime(signups),
        }
    )


@pytest.fixture
def parts():
    """Three parts with labels that do not start at 0, so renumbering shows."""
    train = make_part(
        [25, 40, 33, 58], [30.5, np.nan, 52.0, 80.25], ["Paris", "New York", "Oslo", "Paris"],
        ["acme", "brandy and co", "acme", "zeta"], [True, False, True, True], [1, 2, 3, 4],
        ["2024-01-01", "2024-02-01", None, "2024-03-05"],
    ).set_axis([5, 9, 12, 20])
    valid = make_part(
        [19, 47, 33], [12.0, 61.5, 44.0], ["Oslo", "Paris", "New York"], ["zeta", "acme", "acme"],
        [False, True, False], [5, 6, 7], ["2024-04-01", "2024-04-02", "2024-04-03"],
    ).set_axis([3, 1, 2])
    test = make_part(
        [61, 25], [70.0, 30.5], ["Scandinavia", "Paris"], ["acme", "zeta"], [True, True], [8, 9],
        ["2024-05-01", "2024-05-02"],
    )
    y = [pd.Series([0, 1, 0, 1], index=train.index, name="label"), pd.Series([1, 0, 1], index=valid.index, name="label"),
         pd.Series([0, 0], index=test.index, name="label")]
    p = [pd.Series([0, 1, 1, 1], index=train.index, name="score"), pd.Series([1, 0, 0], index=valid.index, name="score"),
         pd.Series([0, 1], index=test.index, name="score")]
    return (train, valid, test), y, p


ROLES = dict(
    feature_names=FEATURES,
    categorical_features=["city", "brand", "home owner"],
    continuous_features=["age", "income"],
    id_features=["cid"],
    date_features=["signup"],
    target_name="label",
)


@pytest.fixture
def dataset(parts):
    (train, valid, test), y, p = parts
    return TabularDataset(
        x_train=train, y_train=y[0], prediction_train=p[0],
        x_valid=valid, y_valid=y[1], prediction_valid=p[1],
        x_test=test, y_test=y[2], prediction_test=p[2],
        prediction_name="score", name="customers", **ROLES,
    )


@pytest.fixture
def make_dataset():
    """Build a dataset from one training frame (and optional further parts); columns without a
    role given are continuous."""

    def build(x_train=None, y_train=None, **kwargs):
        frames = [f for f in (x_train, kwargs.get("x_valid"), kwargs.get("x_test")) if f is not None]
        names = kwargs.pop("feature_names", list(frames[0].columns) if frames else [])
        roles = {key: kwargs.pop(key, []) for key in ("categorical_features", "id_features", "date_features")}
        assigned = {name for names_ in roles.values() for name in names_}
        continuous = kwargs.pop("continuous_features", [name for name in names if name not in assigned])
        return TabularDataset(
            x_train=x_train, y_train=y_train, feature_names=names, continuous_features=continuous, **roles, **kwargs
        )

    return build


@pytest.fixture
def dataset_class():
    return TabularDataset
