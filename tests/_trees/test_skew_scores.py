"""The skew split scores of the C++ core against their NumPy reference, bit for bit."""
from __future__ import annotations

import numpy as np
import pytest

from vorq._trees import skew_scores as ss
from vorq._trees.tree_rules import MISSING_ON_NEITHER, MISSING_ON_RIGHT


def random_rows(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 400))
    values = [rng.normal(0.0, 1.0, n), rng.integers(-20, 20, n), np.round(rng.normal(0.0, 1.0, n), 1)][seed % 3]
    if seed % 4 == 1 and values.dtype == np.float64:
        values[rng.random(n) < 0.15] = np.nan
    flags = ss.group_flags(rng.random(n) < 0.5, rng.random(n) < 0.45, rng.random(n) < 0.6)
    return rng, values, flags


def same(fast, reference):
    assert fast.left_rows.tolist() == reference.left_rows.tolist()
    assert fast.right_rows.tolist() == reference.right_rows.tolist()
    assert [v.hex() for v in fast.left_skew.tolist()] == [v.hex() for v in reference.left_skew.tolist()]
    assert [v.hex() for v in fast.right_skew.tolist()] == [v.hex() for v in reference.right_skew.tolist()]


@pytest.mark.parametrize("right", [MISSING_ON_RIGHT, MISSING_ON_NEITHER])
@pytest.mark.parametrize("seed", range(30))
def test_threshold_skews_match_numpy(seed, right):
    rng, values, flags = random_rows(seed)
    candidates = np.unique(np.round(rng.normal(0.0, 1.5, int(rng.integers(0, 12))), 2))
    if seed % 5 == 0:
        candidates = np.append(candidates, np.nan)
    if seed % 7 == 0 and values.dtype == np.int64:
        candidates = np.unique(rng.integers(-20, 20, 5))
    same(ss.threshold_skews(values, flags, candidates, right),
         ss._threshold_skews_reference(values, flags, candidates, right))


@pytest.mark.parametrize("seed", range(30))
def test_code_skews_match_numpy(seed):
    rng = np.random.default_rng(seed)
    n, n_codes = int(rng.integers(0, 400)), int(rng.integers(1, 9))
    codes = rng.integers(-1, n_codes, n)
    flags = ss.group_flags(rng.random(n) < 0.5, rng.random(n) < 0.5, rng.random(n) < 0.5)
    same(ss.code_skews(codes, flags, n_codes), ss._code_skews_reference(codes, flags, n_codes))


def test_the_skew_of_counts():
    assert ss.skew(2, 8, 3, 4) == 0.5 and ss.skew(4, 10, 0, 0) == 0.4 and ss.skew(0, 0, 0, 0) == 0.0


def test_other_values_take_the_reference():
    values = np.array([1, 2, 3], dtype=np.int32)
    flags = ss.group_flags(np.array([True, False, True]), np.array([False, True, False]), np.array([True] * 3))
    same(ss.threshold_skews(values, flags, [2], MISSING_ON_NEITHER),
         ss._threshold_skews_reference(values, flags, [2], MISSING_ON_NEITHER))


def test_unordered_candidates_and_codes_out_of_range_are_refused():
    flags = np.zeros(3, dtype=np.uint8)
    with pytest.raises(ValueError):
        ss.threshold_skews(np.arange(3.0), flags, np.array([2.0, 1.0]), MISSING_ON_RIGHT)
    with pytest.raises(ValueError):
        ss.code_skews(np.array([0, 1, 5]), flags, 3)
