"""The best candidate of every split column of a node from one kernel call equals the same found
column by column with NumPy."""
from __future__ import annotations

import numpy as np
import pytest

from vorq import _core
from vorq._trees.measure_sides import MAX_TABLE_CELLS
from vorq._trees.skew_scores import group_flags
from vorq._trees.split_search import quantile_levels
from vorq._trees.tree_rules import MISSING_ON_NEITHER, MIN_SIDE_ROWS
from vorq.decisiontree._node_split_scores import CRAMERS_V, PEARSON, SKEW, _node_split_scores_reference

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


def ladder(min_samples, rows):
    """The issue trees' quantile levels of a node's thresholds."""
    return np.asarray(quantile_levels(min_samples, rows)[1])


# The fields of the measures a node is not measured by.
NO_MEASURE = dict(a=None, b=None, first=None, n_first=0, second=None, n_second=0, flags=None)


def inputs(**fields):
    """The node's fields as the kernel takes them, each set by name."""
    node = _core.NodeSplitInputs()
    for name, value in fields.items():
        setattr(node, name, value)
    return node


def case(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(30, 400))
    income = rng.normal(50.0, 15.0, n)
    with_nan = income.copy()
    with_nan[rng.random(n) < 0.05] = np.nan
    city = rng.integers(0, 4, n)
    with_missing = np.where(rng.random(n) < 0.05, -1, city)
    columns = [
        income, with_nan, rng.integers(0, 6, n), rng.integers(-(2**40), 2**40, n), np.round(rng.normal(0, 1, n), 1),
        np.where(rng.random(n) < 0.3, -0.0, 0.0) + rng.integers(0, 2, n), city, with_missing, np.full(n, 7.0),
    ]
    n_codes = [-1, -1, -1, -1, -1, -1, 4, 4, -1]
    outcome = (rng.random(n) < 0.4).astype(np.int64)
    groups = rng.choice([-1, 0, 1], n, p=[0.1, 0.45, 0.45]).astype(np.int64)
    two_groups = seed % 2 == 0
    if seed % 4 == 0:
        second = np.where(rng.random(n) < 0.05, -1, rng.integers(0, 3, n))
        measure = dict(measure=CRAMERS_V, first=outcome, n_first=2, second=second.astype(np.int64), n_second=3)
    elif seed % 4 == 3:
        measure = dict(measure=SKEW, flags=group_flags(groups == 0, groups == 1, outcome == 1))
    else:
        # A target of zeros and ones, or a continuous one.
        a = outcome.astype(np.float64) if seed % 4 == 1 else rng.normal(0.0, 1.0, n)
        measure = dict(measure=PEARSON, a=a, b=rng.normal(0.0, 1.0, n) + a)
    rows = np.flatnonzero(rng.random(n) < rng.uniform(0.3, 1.0)).astype(np.int64)
    min_samples = [int(rng.integers(1, 40)), float(rng.uniform(1, 40))][seed % 5 == 1]
    fields = dict(
        NO_MEASURE, rows=rows, columns=columns, n_codes=n_codes, **measure, groups=groups if two_groups else None,
        n_groups=2 if two_groups else 1, difference=two_groups, strict=not two_groups, min_samples=min_samples,
        levels=ladder(min_samples, len(rows)), max_table_cells=MAX_TABLE_CELLS, min_side_rows=MIN_SIDE_ROWS,
        missing_side=MISSING_ON_NEITHER,
    )
    return fields, measure["measure"]


@pytest.mark.parametrize("seed", range(48))
def test_kernel_is_the_reference(seed):
    fields, measure = case(seed)
    status, score, best, thresholds = _core.node_split_scores(inputs(**fields), 3)
    ref_status, ref_score, ref_best, ref_thresholds = _node_split_scores_reference(**fields)
    np.testing.assert_array_equal(status, ref_status)
    np.testing.assert_array_equal(best, ref_best)
    for c in np.flatnonzero(status == 1):
        np.testing.assert_array_equal(thresholds[c], ref_thresholds[c])
    scored = status == 1
    if measure != PEARSON:
        np.testing.assert_array_equal(score[scored], ref_score[scored])
    else:
        np.testing.assert_allclose(score[scored], ref_score[scored], rtol=0, atol=1e-12)
    again = _core.node_split_scores(inputs(**fields), 1)
    for found, one_thread in zip((status, score, best), again[:3]):
        np.testing.assert_array_equal(found, one_thread)
    if measure != SKEW:
        # The threshold buckets of the same rows, read once for every tree, score alike.
        given = _core.node_threshold_buckets(fields["rows"], fields["columns"], fields["n_codes"], fields["levels"], 2)
        for found, from_given in zip((status, score, best), _core.node_split_scores(inputs(**fields, given=given), 2)[:3]):
            np.testing.assert_array_equal(found, from_given)


def one_column(values, a):
    """A node of every row split on the continuous `values`, measured by Pearson's coefficient of `a`
    with itself."""
    return dict(
        NO_MEASURE, rows=np.arange(len(values), dtype=np.int64), columns=[values], n_codes=[-1], measure=PEARSON, a=a,
        b=a, groups=None, n_groups=1, difference=False, strict=True, min_samples=1, levels=ladder(1, len(values)),
        max_table_cells=MAX_TABLE_CELLS, min_side_rows=MIN_SIDE_ROWS, missing_side=MISSING_ON_NEITHER,
    )


def test_a_threshold_made_of_infinite_values_is_left_to_the_caller():
    # Quantiles between infinite values are NaN, which no row is on either side of.
    values = np.array([-np.inf] * 5 + [np.inf] * 5)
    status, *_ = _core.node_split_scores(inputs(**one_column(values, np.arange(10, dtype=np.float64))), 1)
    assert status.tolist() == [2]


def test_given_buckets_must_fit_the_node():
    values = np.array([1.0, 2.0, 3.0, 4.0])
    fields = one_column(values, values)
    status, thresholds, buckets = _core.node_threshold_buckets(fields["rows"], [values], [-1], fields["levels"], 1)
    for given, message in [
        ((status, thresholds, [buckets[0][:2]]), "one bucket per row"),
        ((status, thresholds, [buckets[0] + 9]), "out of range"),
        ((status, [], []), "for every column"),
    ]:
        with pytest.raises(ValueError, match=message):
            _core.node_split_scores(inputs(**fields, given=given), 1)


@pytest.mark.parametrize("bad, message", [
    (dict(columns=[np.zeros(3, dtype=np.int32)]), "int64 or float64"),
    (dict(a=np.zeros(2)), "one entry per row"),
    (dict(rows=np.array([3], dtype=np.int64)), "past the data"),
    (dict(n_codes=[]), "one number of codes per column"),
    (dict(measure=SKEW), "flags"),
    (dict(levels=np.array([0.5, 1.5])), "range"),
    (dict(missing_side=2), "missing_side"),
])
def test_refuses_inconsistent_arguments(bad, message):
    fields = one_column(np.arange(3.0), np.arange(3.0))
    fields.update(bad)
    with pytest.raises((ValueError, TypeError), match=message):
        _core.node_split_scores(inputs(**fields), 1)


@pytest.mark.parametrize("unnamed, message", [("measure", "measure must be"), ("missing_side", "missing_side")])
def test_a_measure_or_missing_side_left_unnamed_is_refused(unnamed, message):
    # Neither has a value the kernel could take for granted.
    fields = one_column(np.arange(3.0), np.arange(3.0))
    del fields[unnamed]
    with pytest.raises(ValueError, match=message):
        _core.node_split_scores(inputs(**fields), 1)
