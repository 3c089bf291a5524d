import enum
import logging
from dataclasses import dataclass, field
from typing import List

import numpy as np
import pandas as pd
import pytest
from helpers.shared_state import empty_bus

from vorq import charting
from vorq.db.events import Events, register_handler


class FeatureType(enum.IntEnum):
    Categorical = 1
    Continuous = 2
    ID = 3
    Date = 4


@dataclass
class FeatureDataProfile:
    feature: str
    type: FeatureType
    distinct_values: int
    maximum: float = float("nan")
    minimum: float = float("nan")
    missing_values: int = 0
    missing_values_percentage: float = 0.0


@dataclass
class DataProfile:
    hash: str
    feature_profiles: List[FeatureDataProfile] = field(default_factory=list)


class Dataset:
    """The members of a tabular dataset that charting reads, over a small frame."""

    def __init__(self, frame, target, prediction=None, ids=(), dates=(), checksum="checksum-1"):
        self.frame = frame
        self.target_name = target
        self.prediction_name = prediction
        self.has_predictions = prediction is not None
        self.id_feature_names = list(ids)
        self.date_feature_names = list(dates)
        self.all_feature_names = [c for c in frame.columns if c not in (target, prediction)]
        self.overall_checksum = checksum
        self.number_of_samples = len(frame.index)
        self.histogram_calls = []
        self.profile_calls = []

    def histogram(self, feature_name, bins=15):
        self.histogram_calls.append((feature_name, bins))
        counts = self.frame[feature_name].astype(str).value_counts(sort=False)
        return {label: count for label, count in counts.items()}  # NumPy counts, as pandas gives them

    def generate_data_profile(self, group_by=None):
        self.profile_calls.append(group_by)
        return DataProfile(self.overall_checksum, [
            FeatureDataProfile("age", FeatureType.Continuous, np.int64(3), np.float64(61.0), np.float64(18.0),
                               np.int64(1), 0.25),
            FeatureDataProfile("city", FeatureType.Categorical, 2, missing_values=0),
            FeatureDataProfile("customer", FeatureType.ID, 4),
            FeatureDataProfile("joined", FeatureType.Date, 4),
        ])


@pytest.fixture
def frame():
    return pd.DataFrame({
        "customer": [1, 2, 3, 4],
        "age": [18, 35, 61, None],
        "city": ["Paris", "Lyon", "Paris", "Lyon"],
        "joined": ["2020-01-01", "2021-01-01", "2022-01-01", "2023-01-01"],
        "label": [0, 1, 1, 0],
        "score": [0, 1, 0, 0],
    })


@pytest.fixture
def raised(monkeypatch):
    """The records raised with summary-created and data-profile-created on a bus of the test's own."""
    empty_bus(monkeypatch)
    seen = []
    listener = seen.append  # kept alive by the test: the bus holds handlers weakly
    for event in (Events.SUMMARY_CREATED, Events.DATA_PROFILE_CREATED):
        register_handler(event, listener)
    yield seen
    del listener


def test_summary_histograms_are_stored_once_per_checksum(database, frame, caplog, raised):
    seen = raised
    caplog.set_level(logging.INFO, logger="vorq.charting")
    ChartSubmission = database.models.ChartSubmission
    dataset = Dataset(frame, target="label", prediction="score", ids=["customer"], dates=["joined"])

    summary = charting.generate_summary_histograms(dataset, bins=7)
    assert list(summary) == ["age", "city", "label", "score"]
    assert summary["city"] == {"Paris": 2, "Lyon": 2}
    assert dataset.histogram_calls == [("age", 7), ("city", 7), ("label", 7), ("score", 7)]
    [row] = database.session.query(ChartSubmission).all()
    assert (row.hash, row.summary) == ("checksum-1", summary)
    assert seen == [row]
    assert caplog.messages == ["Created histogram summary of data (4 fields)"]

    again = Dataset(frame, target="label", prediction="score", ids=["customer"], dates=["joined"])
    assert charting.generate_summary_histograms(again) == summary
    assert again.histogram_calls == []
    assert database.session.query(ChartSubmission).count() == 1
    assert seen == [row, row]
    assert caplog.messages[-1] == "Histogram summary already created for this data."


def test_which_columns_get_a_histogram(database, frame):
    without_predictions = Dataset(frame.drop(columns="score"), target="label", checksum="a")
    assert list(charting.generate_summary_histograms(without_predictions)) == [
        "customer", "age", "city", "joined", "label"]
    assert without_predictions.histogram_calls[0] == ("customer", 15)
    # An id that is also the target still has none.
    id_target = Dataset(frame, target="customer", ids=["customer"], checksum="b")
    assert list(charting.generate_summary_histograms(id_target)) == ["age", "city", "joined", "label", "score"]


def test_data_profile_rows_are_stored_once_per_checksum(database, frame, caplog, raised):
    seen = raised
    caplog.set_level(logging.INFO, logger="vorq.charting")
    models = database.models
    database.session.add(models.Data(name="customers", hash="checksum-1"))
    database.session.commit()
    dataset = Dataset(frame, target="label")

    assert charting.generate_data_profile(dataset, group_by="city") is None
    assert dataset.profile_calls == ["city"]
    rows = database.session.query(models.DataFeatureProfile).order_by(models.DataFeatureProfile.id).all()
    assert seen == rows
    assert [(r.hash, r.feature, r.condition, r.type, r.distinct_values) for r in rows] == [
        ("checksum-1", "age", None, 2, 3), ("checksum-1", "city", None, 1, 2),
        ("checksum-1", "customer", None, 3, 4), ("checksum-1", "joined", None, 4, 4)]
    assert (rows[0].maximum_value, rows[0].minimum_value, rows[0].num_missing_values,
            rows[0].percentage_missing_values) == (61.0, 18.0, 1, 0.25)
    assert caplog.messages == ["Generated data profile for dataset with hash checksum-1"]

    again = Dataset(frame, target="label")
    charting.generate_data_profile(again, group_by=None)
    assert again.profile_calls == []
    assert len(seen) == 4
    assert database.session.query(models.DataFeatureProfile).count() == 4
    assert caplog.messages[-1] == "Data Profile already created for dataset"


def test_profile_records_are_not_added_to_a_session(database):
    profile = Dataset(pd.DataFrame({"a": [1]}), target="a").generate_data_profile()
    records = charting.create_data_profile_records(profile)
    assert [r.feature for r in records] == ["age", "city", "customer", "joined"]
    assert type(records[0].distinct_values) is int and type(records[0].maximum_value) is float
    assert all(r.id is None and r not in database.session for r in records)


@pytest.mark.parametrize(
    "index, whole, text",
    [
        (pd.Interval(0, 5), True, "2"),
        (pd.Interval(1, 4), True, "2"),
        (pd.Interval(0.123, 0.5), False, "0.12"),
        (pd.Interval(np.float64(10.0), np.float64(20.0)), False, "10.0"),
        ("Paris", True, "Paris"),
        (7, False, "7"),
    ],
)
def test_str_index(index, whole, text):
    assert charting.str_index(index, whole) == text


def test_a_wide_tables_summary_converts_each_column_once(database, monkeypatch):
    from vorq.datasets.pandas import SimplePandasDataset

    numbers = {"n%d" % i: np.arange(20) * (i + 0.5) for i in range(150)}
    texts = {"t%d" % i: ["a", "b"] * 10 for i in range(150)}
    frame = pd.DataFrame({**numbers, **texts, "mixed": [1, 2.5] * 10})
    frame["mixed"] = frame["mixed"].astype(object)
    frame.loc[3, "n1"] = np.inf
    dataset = SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1] * 10, name="label"),
                                  feature_names=list(frame.columns), categorical_features=list(texts),
                                  continuous_features=list(numbers) + ["mixed"], target_name="label")
    converted = []
    for kind in (pd.Series, pd.DataFrame):
        convert = kind.convert_dtypes

        def counted(self, *args, _convert=convert, **kwargs):
            converted.append(1 if self.ndim == 1 else self.shape[1])
            return _convert(self, *args, **kwargs)

        monkeypatch.setattr(kind, "convert_dtypes", counted)

    summary = charting.generate_summary_histograms(dataset)
    assert len(summary) == 302
    assert sum(converted) <= 302
    assert sum(summary["n1"][1]) == 19 and summary["t0"] == [["a", "b"], [10, 10]]


def test_histograms_of_many_rows_counted_side_by_side_keep_their_columns_and_order(database):
    from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasDataset

    rng = np.random.default_rng(3)
    rows = 60_000
    x = pd.DataFrame({"a": rng.normal(size=rows), "b": rng.integers(0, 5, rows), "c": rng.exponential(size=rows)})
    dataset = SimplePandasDataset(x_train=x, y_train=pd.Series(rng.integers(0, 2, rows), name="y"),
                                  feature_names=list(x.columns), continuous_features=list(x.columns), target_name="y")
    summary = charting.generate_summary_histograms(dataset)
    assert list(summary) == ["a", "b", "c", "y"]
    assert summary == {name: dataset.histogram(name) for name in summary}
