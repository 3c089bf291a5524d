import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, mannwhitneyu

from vorq.sample_distances import (
    _split_side_distances_reference,
    hellinger_distance,
    split_side_distances,
)


def _targets():
    rng = np.random.default_rng(2)
    return {
        "floats": pd.Series(rng.normal(size=400)),
        "rounded floats with ties": pd.Series(np.round(rng.normal(size=400), 1)),
        "integers": pd.Series(rng.integers(0, 5, 400)),
        "booleans": pd.Series(rng.random(400) < 0.3),
        "beyond the exact size": pd.Series(rng.normal(size=12000)),
    }


@pytest.mark.parametrize("name", list(_targets()))
@pytest.mark.parametrize("metric", [ks_2samp, hellinger_distance], ids=["ks", "hellinger"])
def test_side_distances_equal_the_metric_and_draw_alike(name, metric):
    y = _targets()[name]
    if metric is hellinger_distance and name != "integers" and name != "booleans":
        y = (y > 0).astype(int)
    rng = np.random.default_rng(7)
    rows = rng.random(len(y)) < 0.6
    sides = [rng.random(int(rows.sum())) < share for share in (0.05, 0.5, 0.95)]
    kernel = split_side_distances(metric, y, rows)
    reference = _split_side_distances_reference(metric, y, rows)
    assert kernel is not None
    np.random.seed(13)
    got = [kernel(side) for side in sides]
    got_state = np.random.get_state()
    np.random.seed(13)
    expected = [reference(side) for side in sides]
    expected_state = np.random.get_state()
    assert got == expected
    assert np.array_equal(got_state[1], expected_state[1]) and got_state[2] == expected_state[2]


@pytest.mark.parametrize("metric, y", [
    (mannwhitneyu, pd.Series([1.0, 2.0, 3.0])),
    (ks_2samp, pd.Series([1.0, np.nan, 3.0])),
    (ks_2samp, pd.Series(["a", "b", "c"])),
    (hellinger_distance, pd.Series([1.0, np.nan, 3.0])),
])
def test_other_metrics_and_values_are_left_to_the_metric(metric, y):
    assert split_side_distances(metric, y, np.ones(3, dtype=bool)) is None
