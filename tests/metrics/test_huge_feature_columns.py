"""Feature columns near the edge of the double range in the neighbour-based metrics.

Standardising such a column squares values past the largest double: without care the column turns into
NaN, no distance is ever small enough, every neighbour list is the same and the consistency is nonsense.
Standardising is blind to a power-of-two scale, so a huge column must give exactly what the same column
brought near 1 gives.
"""
import numpy as np
import pandas as pd
import pytest

from vorq import metrics
from vorq._neighbour_space import scaled_down_huge_columns, standardised

MAX = np.finfo(np.float64).max


def _table(kind: str) -> pd.DataFrame:
    rng = np.random.default_rng(7)
    n = 300
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.integers(0, 5, n) * 1.0})
    if kind == "scaled by 1e307":
        frame["b"] *= 1e307
    elif kind == "5% sentinels at the largest double":
        frame.loc[rng.choice(n, n // 20, replace=False), "c"] = MAX
    elif kind == "both signs at the edge":
        frame.loc[:9, "b"] = [MAX, -MAX] * 5
    return frame


def _near_one(frame: pd.DataFrame) -> pd.DataFrame:
    """The same table with every huge column brought near 1 by hand."""
    values = frame.to_numpy()
    exponents = np.frexp(np.abs(values).max(axis=0))[1]
    return pd.DataFrame(np.where(exponents > 481, np.ldexp(values, 1 - exponents), values), columns=frame.columns)


KINDS = ["scaled by 1e307", "5% sentinels at the largest double", "both signs at the edge"]


@pytest.mark.parametrize("kind", KINDS)
def test_standardising_a_huge_column_gives_its_values_brought_near_one(kind):
    values = np.ascontiguousarray(_table(kind).to_numpy())
    expected = standardised(np.ascontiguousarray(_near_one(_table(kind)).to_numpy()))
    assert np.isfinite(expected).all()
    assert np.array_equal(standardised(values), expected)


def test_ordinary_columns_are_not_touched():
    values = _table("ordinary").to_numpy(copy=True)  # a frame's values are read-only under copy-on-write
    assert scaled_down_huge_columns(values) is values
    values[0, 1] = 2.0 ** 480  # the last magnitude left as it is
    assert scaled_down_huge_columns(values) is values


@pytest.mark.parametrize("kind", KINDS)
def test_individual_fairness_on_huge_columns_is_that_of_the_columns_near_one(kind):
    frame = _table(kind)
    pred = (frame["a"] > 0).to_numpy().astype(np.int64)
    protected = np.where(np.arange(len(frame)) % 3 == 0, "f", "m")
    arguments = dict(metric=metrics.individual_fairness, pred=pred, label=pred, protected=protected,
                     privileged="m", unprivileged="f", positive_outcome_label=1, negative_outcome_label=0)
    expected = metrics.metric_diff(data=_near_one(frame), **arguments)["individual_fairness"]
    # The core's search of both groups in one call.
    assert metrics.metric_diff(data=frame, **arguments)["individual_fairness"] == expected
    # The neighbour search of scikit-learn, the core's reference, agrees.
    reference = [metrics.individual_fairness(data=frame[protected == group], pred=pred[protected == group])
                 ["individual_fairness"] for group in ("m", "f")]
    assert reference[0] - reference[1] == expected
    assert metrics.individual_fairness(data=frame, pred=pred) == metrics.individual_fairness(
        data=_near_one(frame), pred=pred)
