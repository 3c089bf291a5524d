"""The side rules of a split: two rows a side, and the measured issue trees' threshold score, one
threshold at a time and every threshold at once."""
from __future__ import annotations

import math

import numpy as np
import pytest

from vorq._trees.tree_rules import (
    holds_rows_a_side,
    measured_split_score,
    measured_split_scores,
    side_score,
    side_scores_at_once,
)


@pytest.mark.parametrize("num_lhs, num_rhs, held", [(2, 2, True), (1, 5, False), (5, 1, False), (0, 0, False)])
def test_a_split_needs_two_rows_a_side(num_lhs, num_rhs, held):
    assert holds_rows_a_side(num_lhs, num_rhs) is held


# (rows left, rows right, score left, score right, counted from, expected)
CASES = [
    (1, 10, 0.9, 0.8, 0, 0.0),  # a side of one row: no score, whatever the sides say
    (10, 10, 0.3, 0.7, 0, 0.7),  # the larger side
    (10, 10, -0.5, -0.2, 0, 0.0),  # never below 0
    (10, 10, math.nan, 0.4, 0, 0.4),  # a NaN side is left out
    (10, 10, math.nan, math.nan, 0, 0.0),
    (3, 10, 0.9, 0.2, 5, 0.2),  # a side below the count is not scored
    (3, 4, 0.9, 0.8, 5, 0.0),
]


@pytest.mark.parametrize("num_lhs, num_rhs, left, right, least, expected", CASES)
def test_measured_threshold_score(num_lhs, num_rhs, left, right, least, expected):
    asked = []

    def side(score):
        def scored():
            asked.append(score)
            return score
        return scored

    score = measured_split_score(num_lhs, num_rhs, side(left), side(right), lambda count: count >= least)
    assert score == expected
    # A side is measured only where it counts.
    assert len(asked) == (0 if min(num_lhs, num_rhs) < 2 else (num_lhs >= least) + (num_rhs >= least))


def test_every_threshold_at_once_scores_as_one_at_a_time():
    columns = list(zip(*CASES))
    lhs, rhs = np.array(columns[0]), np.array(columns[1])
    left, right = np.array(columns[2]), np.array(columns[3])
    for least in (0, 5):
        at_once = measured_split_scores(lhs, rhs, left, right, lambda counts: counts >= least)
        one_by_one = [
            measured_split_score(a, b, lambda s=s: s, lambda t=t: t, lambda count: count >= least)
            for a, b, s, t in zip(lhs.tolist(), rhs.tolist(), left.tolist(), right.tolist())
        ]
        np.testing.assert_array_equal(at_once, one_by_one)


# (rows left, rows right, score left, score right), None for a side without a score.
SIDE_CASES = [
    (5, 1, 0.2, 0.9),  # only the left side is large enough: its score, though the right is better
    (1, 5, 0.9, 0.2),  # only the right side
    (1, 5, 0.9, None),  # the one large side has no score
    (5, 5, 0.2, 0.9),  # both large: the better side
    (1, 1, 0.9, 0.2),  # neither large: the better side too
    (5, 5, 0.4, 0.4),  # a tie keeps the left
    (5, 5, math.nan, 0.3),  # a NaN is never better: the left stays
    (5, 5, 0.3, math.nan),
    (5, 5, None, 0.3),  # a side without a score gives way
    (5, 5, 0.3, None),
    (5, 5, None, None),
    (0, 6, None, 0.5),
]


@pytest.mark.parametrize("maximize", [True, False])
@pytest.mark.parametrize("min_samples", [2, 0, 2.5])
def test_every_split_at_once_chooses_as_one_at_a_time(maximize, min_samples):
    lhs, rhs, left, right = (list(column) for column in zip(*SIDE_CASES))
    values, present = side_scores_at_once(
        np.array([math.nan if s is None else s for s in left]), np.array([math.nan if s is None else s for s in right]),
        np.array([s is not None for s in left]), np.array([s is not None for s in right]), np.array(lhs),
        np.array(rhs), min_samples, maximize)
    at_once = [repr(value) if chosen else None for value, chosen in zip(values.tolist(), present.tolist())]
    one_by_one = [None if chosen is None else repr(chosen)
                  for chosen in map(side_score, left, right, lhs, rhs, [min_samples] * len(lhs), [maximize] * len(lhs))]
    assert at_once == one_by_one
