"""A measure over subsets of one node's rows, with the node's codes made once."""
from __future__ import annotations

import math

import numpy as np
import pytest

from vorq.algorithms import measure_sides
from vorq.algorithms.measure_sides import SideMeasure, numeric_binary
from vorq.measures import cramersv, pointbiserial, rankbiserial


def bits(value):
    return "nan" if math.isnan(value) else float(value).hex()


@pytest.mark.parametrize("seed", range(25))
def test_side_values_are_the_measures_values(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 300))
    first = rng.choice(["a", "b", "c", None], n, p=[0.4, 0.3, 0.2, 0.1]) if seed % 2 else rng.integers(0, 4, n)
    second = rng.choice(["x", "y"], n) if seed % 3 else rng.choice([1.5, 2.5, np.nan], n)
    for measure in (cramersv, pointbiserial, rankbiserial):
        if measure is not cramersv and (seed % 2 or seed % 3 == 0):
            continue  # the coefficients take numbers without missing values
        side = SideMeasure(measure, first, second if measure is cramersv else rng.normal(size=n))
        for _ in range(5):
            rows = rng.random(n) < rng.random()
            assert bits(side.value(rows)) == bits(measure_sides._side_value_reference(side, rows))


def test_categories_that_cannot_be_ordered_call_the_measure():
    side = SideMeasure(cramersv, np.array([1, "a", 1, "a"], dtype=object), np.array(["x", "y", "x", "y"]))
    assert side.codes is None and side.value(np.ones(4, dtype=bool)) == 1.0


@pytest.mark.parametrize("values, expected", [
    (np.array([0, 1, 1]), [0, 1, 1]),
    (np.array([3.5, 1.0]), [3.5, 1.0]),
    (np.array([1, 0], dtype=object), [1.0, 0.0]),
    (np.array(["male", "female", "male", None], dtype=object), [0.0, 1.0, 0.0, "nan"]),
])
def test_numeric_binary(values, expected):
    got = numeric_binary(values).tolist()
    assert [("nan" if isinstance(v, float) and math.isnan(v) else v) for v in got] == expected
