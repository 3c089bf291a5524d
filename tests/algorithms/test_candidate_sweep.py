"""The candidate-sweep kernels against their NumPy references, and their independence of the thread count."""
from __future__ import annotations

import numpy as np
import pytest

from vorq._buffered_sums import buffered_mean
from vorq.algorithms import _candidate_sweep as cs
from vorq.algorithms import _sweep_kernels as sk
from vorq.algorithms._category_shares import sweep_category_shares
from vorq._trees import split_search
from vorq._trees.tree_rules import better_score
from vorq.algorithms.abstract_decision_tree import VorqBaseDecisionTree

from helpers.drift_trees import WIDE_IDS


def assert_same_results(kernel, reference):
    for mine, theirs in zip(kernel, reference):
        assert len(mine) == len(theirs)
        for a, b in zip(mine, theirs):
            assert (a is None) == (b is None)
            if a is None:
                continue
            for field_a, field_b in zip(a, b):
                assert (field_a is None) == (field_b is None)
                if field_a is not None:
                    assert field_a.dtype == field_b.dtype and np.array_equal(field_a, field_b)


COLUMNS = {
    "floats": lambda rng, n: rng.normal(size=n),
    "ties": lambda rng, n: np.round(rng.normal(size=n), 1),
    "ints": lambda rng, n: rng.integers(-5, 5, n),
    "nan": lambda rng, n: np.where(rng.random(n) < 0.1, np.nan, rng.random(n)),
    "all nan": lambda rng, n: np.full(n, np.nan),
    "constant": lambda rng, n: np.full(n, 3),
    "mostly maximum": lambda rng, n: np.where(rng.random(n) < 0.9, 9, rng.integers(0, 9, n)),
    "signed zeros": lambda rng, n: rng.choice([-0.0, 0.0, 1.0], n),
}


def sweep_case(rng, rows, comparison_rows, names, node_share=0.7):
    x_rows = np.flatnonzero(rng.random(rows) < node_share)
    y_rows = np.flatnonzero(rng.random(comparison_rows) < node_share)
    continuous = []
    for name in names:
        x_values = COLUMNS[name](rng, rows)
        y_values = COLUMNS[name](rng, comparison_rows).astype(np.float64)
        y_values[rng.random(comparison_rows) < 0.05] = np.nan
        x_order = x_rows[np.argsort(x_values[x_rows], kind="stable")]
        continuous.append(sk.ContinuousSweep(x_values, x_order, y_values))
    payload = dict(x_payload=rng.integers(0, 5, rows), x_codes=5, y_payload=rng.integers(0, 3, comparison_rows),
                   y_codes=3)
    # Every other feature carries its codes along its order.
    continuous = [feature._replace(x_codes=payload["x_payload"][feature.x_order].astype(np.uint16)) if i % 2 else feature
                  for i, feature in enumerate(continuous)]
    categorical = [sk.CategoricalSweep(rng.integers(0, 6, rows), 6, rng.integers(-1, 6, comparison_rows)),
                   sk.CategoricalSweep(np.zeros(rows, dtype=np.int64), 1, None)]
    return continuous, categorical, x_rows, y_rows, payload


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("rows, min_samples", [(300, 2), (40, 1), (12, 7), (20000, 15000)])
def test_sweep_agrees_with_its_reference(seed, rows, min_samples):
    rng = np.random.default_rng(seed)
    continuous, categorical, x_rows, y_rows, payload = sweep_case(rng, rows, rows // 2 + 3, list(COLUMNS))
    arguments = dict(min_samples=min_samples, number_of_samples=len(x_rows), y_rows=y_rows, **payload)
    kernel = sk.sweep_features(continuous, categorical, x_rows, **arguments)
    reference = sk._sweep_features_reference(continuous, categorical, x_rows, **arguments)
    assert_same_results(kernel, reference)
    assert kernel[0][list(COLUMNS).index("all nan")] is None
    gaps = list(COLUMNS).index("nan")
    # A column with missing values is split at thresholds of the values present.
    if len(np.unique(continuous[gaps].x_values[x_rows])) > 2:
        assert kernel[0][gaps] is not None and not np.isnan(kernel[0][gaps].candidates).any()


def test_sweep_results_do_not_depend_on_threads():
    rng = np.random.default_rng(9)
    continuous, categorical, x_rows, y_rows, payload = sweep_case(rng, 5000, 3000, ["floats", "ints"] * 6)
    arguments = dict(min_samples=20, number_of_samples=len(x_rows), y_rows=y_rows, **payload)
    single = sk.sweep_features(continuous, categorical, x_rows, threads=1, **arguments)
    for threads in (2, 7, 0):
        assert_same_results(sk.sweep_features(continuous, categorical, x_rows, threads=threads, **arguments), single)


def test_mean_fallback_is_numpys_mean_in_row_order():
    # Twice the fewest rows of a segment exceeds the node, so the ladder is empty; the median is the
    # maximum, so the candidate is the mean, summed in buffers of 8192.
    rng = np.random.default_rng(1)
    for values in (np.where(rng.random(30000) < 0.8, 10**9, rng.integers(0, 10**9, 30000)),
                   np.where(rng.random(30000) < 0.8, 1e9, rng.random(30000) * 1e9)):
        rows = np.arange(len(values))
        order = np.argsort(values, kind="stable")
        (result,), _ = sk.sweep_features([sk.ContinuousSweep(values, order)], [], rows,
                                         np.zeros(len(values), dtype=np.int64), 1, 20000, len(values))
        mean = buffered_mean(values)
        assert result.candidates.tolist() == [mean]
        assert split_search.continuous_candidates(values, 20000, len(values)).candidates == [mean]


def test_partition_keeps_order_and_drops_rows_of_neither_side():
    rng = np.random.default_rng(2)
    orders = [rng.permutation(1000) for _ in range(5)]
    left = rng.random(1000) < 0.4
    right = ~left & (rng.random(1000) < 0.9)
    codes = [rng.integers(0, 500, 1000).astype(np.uint16) for _ in range(5)]
    kernel = sk.partition_orders(orders, left, right, codes, threads=3)
    reference = sk._partition_orders_reference(orders, left, right, codes)
    assert [len(part) for part in kernel] == [5, 5, 5, 5]
    for mine, theirs in zip(kernel, reference):
        assert all(np.array_equal(a, b) and a.dtype == b.dtype for a, b in zip(mine, theirs))
    assert sk.partition_orders(orders, left, right)[2:] == ([], [])
    assert sk.partition_orders([], left, right) == ([], [], [], [])
    # A row of both sides counts on the left; a row outside the table is refused.
    both = left | (rng.random(1000) < 0.3)
    for mine, theirs in zip(sk.partition_orders(orders, both, right, codes),
                            sk._partition_orders_reference(orders, both, right, codes)):
        assert all(np.array_equal(a, b) and a.dtype == b.dtype for a, b in zip(mine, theirs))
    with pytest.raises(ValueError):
        sk.partition_orders([np.append(orders[0], 1000)], left, right)


def test_kernel_refuses_positions_and_codes_outside_the_table():
    values = np.arange(10.0)
    rows = np.arange(10)
    with pytest.raises(ValueError, match="outside"):
        sk.sweep_features([sk.ContinuousSweep(values, np.arange(1, 11))], [], rows, np.zeros(10, dtype=np.int64), 1,
                          2, 10)
    with pytest.raises(ValueError, match="code"):
        sk.sweep_features([], [], rows, np.full(10, 3), 2, 2, 10)
    with pytest.raises(ValueError, match="code"):
        sk.sweep_features([], [sk.CategoricalSweep(np.full(10, 5), 2)], rows, np.zeros(10, dtype=np.int64), 1, 2, 10)



@pytest.mark.parametrize("y_rows, y_payload", [(np.arange(1, 11), np.zeros(10, dtype=np.int64)),
                                               (np.arange(10), np.full(10, 4))])
def test_the_sweeps_of_both_samples_refuse_comparison_rows_and_codes_outside_the_table(y_rows, y_payload):
    values, rows, payload = np.arange(10.0), np.arange(10), np.zeros(10, dtype=np.int64)
    features = [sk.ContinuousSweep(values, rows, values)], [sk.CategoricalSweep(np.zeros(10, dtype=np.int64), 1,
                                                                                np.zeros(10, dtype=np.int64))]
    arguments = sk.sweep_arguments(*features, rows, payload, 2, 2, 10, y_rows, y_payload, 2)
    with pytest.raises(ValueError, match="outside"):
        sk.sweep_features(*features, rows, payload, 2, 2, 10, y_rows, y_payload, 2)
    with pytest.raises(ValueError, match="outside"):
        sweep_category_shares(arguments, -1)

class _ChoiceTree:
    """What a node's choice reads of a tree, with the kit's comparison of split scores."""

    better_split_score = VorqBaseDecisionTree.better_split_score

    def __init__(self, maximize, min_samples):
        self.maximize, self.min_samples = maximize, min_samples


class _OwnRuleTree(_ChoiceTree):
    """The kit's comparison under a name of the tree's own: chosen candidate by candidate."""

    def better_split_score(self, ascore1, ascore2):
        return better_score(self.maximize, ascore1, ascore2)


class _ExactScorer:
    """Answers the exact scores of bounded sides, and counts its calls."""

    def __init__(self, exact):
        self.exact, self.calls = exact, 0

    def resolve(self, keys):
        self.calls += 1
        return [self.exact[key] for key in keys.tolist()]


def assert_same_choice(got, expected):
    assert (got is None) == (expected is None)
    if got is not None:
        assert got[:2] == expected[:2]
        assert got[2] == expected[2] or (got[2] != got[2] and expected[2] != expected[2])


def choose(tree, scorer, sides):
    session = cs._Session.__new__(cs._Session)
    session.tree, session.scorer = tree, scorer
    return session.choose_split([cs._Choice(f, f"f{f}", s) for f, s in enumerate(sides)])


def bounded_sides(rng, features, candidates, maximize):
    """Features whose side scores hold ties, NaN and None; the same sides with some numbers replaced by
    optimistic bounds; and the exact score of every bounded side's key."""
    exact_sides, bounded, exact = [], [], []
    for _ in range(features):
        scores = rng.choice([0.1, 0.2, 0.2, 0.5, 0.5, 0.9, np.nan, None], size=(2, candidates)).tolist()
        rows = rng.integers(0, 12, size=(2, candidates)).tolist()
        keys = np.full((2, candidates), -1, dtype=np.int64)
        bounds = [list(side) for side in scores]
        for row in range(2):
            for j, score in enumerate(scores[row]):
                if score is not None and score == score and rng.random() < 0.6:
                    keys[row, j] = len(exact)
                    exact.append(score)
                    # At least as good, and sometimes exactly as good.
                    bounds[row][j] = score + (rng.choice([0.0, 0.05, 0.6]) * (1 if maximize else -1))
        features_candidates = np.arange(candidates)
        exact_sides.append(cs.FeatureSides(features_candidates, rows[0], rows[1], scores[0], scores[1]))
        bounded.append(cs.FeatureSides(features_candidates, rows[0], rows[1], bounds[0], bounds[1], keys))
    return exact_sides, bounded, exact


@pytest.mark.parametrize("maximize", [True, False])
@pytest.mark.parametrize("min_samples", [1, 6])
def test_the_bounded_choice_is_the_choice_of_exact_scores(maximize, min_samples):
    """Random sides with ties, NaN and None sides, and (with min_samples 6) splits where only one side
    is wanted: resolving bounds until the winner is exact picks the winner of the exact scores, chosen
    candidate by candidate (the kit's comparison takes them all at once)."""
    rng = np.random.default_rng(5 + min_samples + maximize)
    tree = _ChoiceTree(maximize, min_samples)
    resolved = 0
    for _ in range(300):
        exact_sides, bounded, exact = bounded_sides(rng, 3, 5, maximize)
        expected = choose(_OwnRuleTree(maximize, min_samples), None, exact_sides)
        assert_same_choice(choose(tree, None, exact_sides), expected)
        scorer = _ExactScorer(exact)
        assert_same_choice(choose(tree, scorer, bounded), expected)
        resolved += scorer.calls
    assert resolved


def test_a_tree_comparing_scores_its_own_way_has_every_bound_resolved():
    class OwnComparison(_ChoiceTree):
        def better_split_score(self, ascore1, ascore2):
            return ascore1 is not None and (ascore2 is None or ascore1 > ascore2)

    sides = cs.FeatureSides(np.arange(2), [5, 5], [5, 5], [0.9, 0.3], [0.1, 0.2], np.array([[0, 1], [-1, -1]]))
    scorer = _ExactScorer([0.1, 0.3])
    assert choose(OwnComparison(True, 1), scorer, [sides]) == (0, 1, 0.3)
    assert scorer.calls == 1 and sides.bound_keys.max() == -1


@pytest.mark.parametrize("ids", sorted(WIDE_IDS))
@pytest.mark.parametrize("comparison", ["ints", "floats", "floats of a float column"])
@pytest.mark.parametrize("rows, min_samples", [(300, 2), (12, 5)])
def test_sweep_compares_wide_ids_as_the_split_search_does(ids, comparison, rows, min_samples):
    # An int64 column's thresholds stand for their integer floors, so ids compare exactly; a float
    # column's thresholds compare with integers as NumPy compares them, as floats.
    rng = np.random.default_rng(rows)
    x_values, y_values = WIDE_IDS[ids](rng, rows), WIDE_IDS[ids](rng, rows // 2 + 3)
    if comparison != "ints":
        y_values = np.where(rng.random(len(y_values)) < 0.1, np.nan, y_values.astype(np.float64))
    if comparison == "floats of a float column":
        x_values, y_values = x_values.astype(np.float64), WIDE_IDS[ids](rng, rows // 2 + 3)
    x_rows = np.flatnonzero(rng.random(rows) < 0.8)
    y_rows = np.flatnonzero(rng.random(len(y_values)) < 0.8)
    x_order = x_rows[np.argsort(x_values[x_rows], kind="stable")]
    continuous = [sk.ContinuousSweep(x_values, x_order, y_values)]
    arguments = dict(x_payload=rng.integers(0, 3, rows), x_codes=3, y_payload=rng.integers(0, 2, len(y_values)),
                     y_codes=2, min_samples=min_samples, number_of_samples=len(x_rows), y_rows=y_rows)
    kernel = sk.sweep_features(continuous, [], x_rows, **arguments)
    assert_same_results(kernel, sk._sweep_features_reference(continuous, [], x_rows, **arguments))
    result = kernel[0][0]
    assert result is not None or len(np.unique(x_values[x_rows])) < 2  # 2**60 and 2**60 + 1 as floats
    # Each threshold's left side holds exactly the rows the split function puts there.
    for j, candidate in enumerate([] if result is None else result.candidates.tolist()):
        threshold = split_search.exact_threshold(x_values, candidate)
        on_left = x_rows[split_search.less_or_equal(x_values[x_rows], threshold)]
        assert result.x_left[j].tolist() == np.bincount(arguments["x_payload"][on_left], minlength=3).tolist()
