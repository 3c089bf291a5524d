"""Values at the edges of their types in the scans that compare two datasets: infinities in a fingerprint,
pandas' own text type with its missing value in the data-issue comparison."""
import warnings

import numpy as np
import pandas as pd
import pytest

import vorq
from vorq import fingerprint
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.datasets.pandas._parts import columns_equal

COLUMNS = ["age", "income", "credit_score", "gender", "approved"]


@pytest.fixture
def loans_with_infinities():
    frame = vorq.load_sample("loan_applications")[COLUMNS].copy()
    frame.loc[[3, 10, 20], "income"] = np.inf
    frame["credit_score"] = frame["credit_score"].astype(float)
    frame.loc[7, "credit_score"] = -np.inf
    return frame


def test_identical_data_holding_infinities_is_its_own_replica(snapshot_of, loans_with_infinities):
    frame = loans_with_infinities
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        result = fingerprint.compare_datasets(frame, frame.copy())
        assert (result.failed, result.passed) == (0, result.total)
        first, second = (snapshot_of(name=name, model=None,
                                     dataset=SimpleDatasetBuilder.dataset(features=frame.copy(), label="approved"))
                         for name in ("first", "second"))
        _, issues, _ = first.scan_fingerprints(other=second)
    assert issues.empty


@pytest.mark.parametrize("x, y, similar", [
    (np.inf, np.inf, True), (-np.inf, -np.inf, True), (np.inf, -np.inf, False), (np.inf, 1e308, False),
    (1e308, np.inf, False), (np.float64(np.inf), np.inf, True), (np.nan, np.inf, False), (5, 5, True),
])
def test_equal_values_are_similar_under_any_margin(x, y, similar):
    assert fingerprint.is_similar(x, y, 0.99) is similar


def test_data_issues_of_text_with_pandas_missing_value(snapshot_of):
    frame = vorq.load_sample("loan_applications")[["age", "region", "gender", "approved"]].copy()
    frame.loc[[2, 5], "region"] = None
    frame = frame.convert_dtypes()
    assert isinstance(frame["region"].dtype, pd.StringDtype)
    base = SimpleDatasetBuilder.dataset(features=frame, label="approved")
    comparison = SimpleDatasetBuilder.dataset(features=frame.copy(), label="approved")
    snapshot = snapshot_of(dataset=base, comparison_dataset=comparison, model=None)
    _, issues, aggregates = snapshot.scan_data_issues()
    # Equal row by row, but a missing value is not equal to another.
    identical = set(issues.loc[issues["name"] == "identical_feature_values", "feature"])
    assert "age" in identical and "region" not in identical


@pytest.mark.parametrize("left, right, equal", [
    (pd.array(["a", None], dtype="string"), pd.array(["a", None], dtype="string"), False),
    (pd.array(["a", "b"], dtype="string"), pd.array(["a", "b"], dtype="string"), True),
    (np.array(["a", None], dtype=object), np.array(["a", "c"], dtype=object), False),
    (np.array([1.0, 2.0]), np.array([1.0, 2.0]), True),
    (np.array([1.0, np.nan]), np.array([1.0, np.nan]), False),
])
def test_columns_equal_takes_a_missing_value_as_unequal(left, right, equal):
    assert columns_equal(left, right) is equal
