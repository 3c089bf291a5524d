"""The Kolmogorov-Smirnov drift tree scored from per-value counts: SciPy's p-values, and the very tree the
candidate-by-candidate search grows."""
from __future__ import annotations

import numpy as np
import pytest
from scipy.stats import ks_2samp

from vorq import calculation_handlers
from vorq.algorithms import VorqDriftDecisionTreePandas as DriftTree
from vorq.algorithms._ks_sweep import _ks_pvalues_reference, ks_pvalues, value_codes
from vorq.drift_measures import kolmogorov_smirnov

from helpers.drift_trees import HookTree, drift_frames, settings


def coded_counts(first, second):
    """Each sample's count of every value code, as the sweeps count a side, and the distinct values."""
    first_codes, second_codes, distinct = value_codes(np.asarray(first, dtype=np.float64),
                                                      np.asarray(second, dtype=np.float64), 1 << 20)
    width = len(distinct) + 1
    return (np.bincount(first_codes, minlength=width)[None], np.bincount(second_codes, minlength=width)[None],
            distinct)


rng = np.random.default_rng(3)


@pytest.mark.parametrize(
    "first, second",
    [
        pytest.param([1.0], [2.0], id="one row each"),
        pytest.param([1.0, 1.0, 2.0], [1.0, 2.0, 2.0, 2.0], id="ties across the samples"),
        pytest.param([0.5, 1.5, 2.5] * 4, [0.5, 1.5, 2.5] * 4, id="equal samples"),
        pytest.param([3.0, 4.0], [1.0, 2.0, 5.0, 6.0, 7.0], id="interleaved, unequal sizes"),
        pytest.param(np.round(rng.normal(size=700), 1), np.round(rng.normal(0.2, 1.0, 900), 1), id="exact, many ties"),
        pytest.param(rng.normal(size=400), rng.normal(size=400), id="exact, equal sizes"),
        pytest.param(np.round(rng.normal(size=10_500), 2), np.round(rng.normal(0.05, 1.0, 9_000), 2),
                     id="asymptotic: a sample above the exact size"),
        pytest.param([1.0, np.nan, 2.0], [1.0, 3.0], id="a NaN in the first sample"),
        pytest.param([1.0, 2.0], [np.nan, 3.0], id="a NaN in the second sample"),
    ],
)
def test_pvalues_from_counts_are_scipys(first, second):
    first_counts, second_counts, distinct = coded_counts(first, second)
    (value,) = ks_pvalues(first_counts, second_counts)
    expected = ks_2samp(np.asarray(first), np.asarray(second))[1]
    if np.isnan(expected):
        assert np.isnan(value)
    else:
        assert abs(value - expected) <= 1e-12
    assert _ks_pvalues_reference(first_counts, second_counts, distinct) == pytest.approx([expected], nan_ok=True,
                                                                                          abs=1e-12)


def test_a_side_with_an_empty_sample_has_no_pvalue():
    counts = np.array([[2, 1, 0], [0, 0, 0]])
    assert ks_pvalues(counts, counts[::-1].copy()) == [None, None]


def rounded(frames, nan):
    """The score column on a grid of one decimal (ties), with or without its missing values."""
    for frame in frames:
        frame["s"] = frame["s"].round(1)
        if not nan:
            frame["s"] = frame["s"].fillna(0.25)
    return frames


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("nan", [False, True])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
@pytest.mark.parametrize("base_rows, comparison_rows, min_samples", [(600, 400, 20), (40, 25, 1), (12, 3, 2)])
def test_sweep_grows_the_hook_by_hook_tree(same_tree, nan, maximize, threshold, base_rows, comparison_rows,
                                           min_samples):
    x, y = rounded(drift_frames(base_rows, comparison_rows, 5), nan)
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=maximize, threshold=threshold,
                      min_samples=min_samples)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    same_tree(swept, hooked)


def test_scores_the_large_sample_tree_with_the_asymptotic_distribution(same_tree):
    x, y = rounded(drift_frames(10_400, 10_100, 6), nan=False)
    config = settings(x, y, measure=kolmogorov_smirnov, maximize=False, threshold=0.0, min_samples=3000,
                      max_depth=1)
    swept, hooked = DriftTree(**config), HookTree(**config)
    swept.build_decision_tree()
    hooked.build_decision_tree()
    same_tree(swept, hooked)


def test_a_registered_test_too_many_values_or_no_exact_distribution_take_the_hook_path(monkeypatch):
    x, y = drift_frames(60, 60, 0)
    config = settings(x, y, measure=kolmogorov_smirnov)
    monkeypatch.setattr("vorq.algorithms.drift_decision_tree._MAX_CODES", 50)
    assert DriftTree(**config).sweep_scorer() is None
    monkeypatch.undo()
    # A SciPy without the exact distribution the p-values are computed with.
    monkeypatch.setattr("vorq.algorithms.drift_decision_tree.EXACT_PVALUES", False)
    assert DriftTree(**config).sweep_scorer() is None
    monkeypatch.undo()
    assert DriftTree(**config).sweep_scorer() is not None
    handlers = calculation_handlers.GENERIC_CALCULATION_HANDLERS["ks_2samp"]
    monkeypatch.setitem(handlers, np.ndarray, lambda first, second: (0.0, 0.5))
    assert DriftTree(**config).sweep_scorer() is None
