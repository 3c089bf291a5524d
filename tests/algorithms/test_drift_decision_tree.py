"""The drift segment tree of the array engine: its hooks, and the per-bin sweep that must grow the very
tree the hook-by-hook search grows."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqDriftDecisionTreePandas as DriftTree
from vorq._trees import split_search
from vorq.drift_measures import DriftMeasure, jensen_shannon, kolmogorov_smirnov, psi

from helpers.drift_trees import INTEGER_SCORES, WIDE_IDS, HookTree, drift_frames, settings, wide_id_frames, wide_id_settings
from vorq._kernel_inputs import INT64_MAX, INT64_MIN


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
@pytest.mark.parametrize("base_rows, comparison_rows, min_samples", [(600, 400, 20), (40, 25, 1), (12, 3, 2)])
def test_sweep_grows_the_hook_by_hook_tree(same_tree, seed, measure, maximize, threshold, base_rows,
                                           comparison_rows, min_samples):
    x, y = drift_frames(base_rows, comparison_rows, seed)
    config = settings(x, y, measure=measure, maximize=maximize, threshold=threshold, min_samples=min_samples,
                      find_most_granular=seed == 1)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    same_tree(swept, hooked)


def test_planted_drift_is_found_in_a_segment_naming_both_features():
    x, y = drift_frames(3000, 3000, 4, shift=3.0)
    tree = DriftTree(**settings(x, y, measure=psi, threshold=4.0, min_samples=60))
    tree.build_decision_tree()
    rules = list(tree.get_segments())
    assert any("`a`" in rule and "`b`" in rule for rule in rules), rules


def test_scores_node_base_first_and_sides_comparison_first():
    calls = []

    def lopsided(first, second, **kwargs):
        calls.append((len(first), len(second), sorted(kwargs)))
        return DriftMeasure("lopsided", float(len(first)))

    x = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "s": [0.0] * 6})
    y = pd.DataFrame({"v": [1.0, 1.5, 6.0], "s": [0.0] * 3})
    tree = DriftTree(x=x, y=y, score_feature="s", measure=lopsided, continuous=["v", "s"], extra=1)
    tree.build_decision_tree()
    assert calls[0] == (6, 3, ["extra"])
    calls.clear()
    assert tree.score_split(tree.nodes[0], "v", split_search.less_or_equal, 2.0, "<=") == 2.0
    assert [call[:2] for call in calls] == [(2, 2), (1, 4)]
    assert tree.score_split(tree.nodes[0], "v", split_search.less_or_equal, 1.0, "<=") is None
    assert tree.get_title() == "Feature [s] Drift RCA Decision Tree"


def test_score_feature_is_never_split_on():
    x, y = drift_frames(50, 50, 0)
    tree = DriftTree(**settings(x, y, split_on_features=["a", "s"]))
    assert tree.is_split_feature("a") and not tree.is_split_feature("s") and not tree.is_split_feature("b")


@pytest.mark.filterwarnings("ignore:invalid value encountered")
def test_missing_score_values_of_a_mixed_table_fall_in_no_bin():
    x, y = drift_frames(300, 300, 2)
    mixed = HookTree(**settings(x, y, measure=psi, threshold=99.0, max_depth=1))
    mixed.build_decision_tree()
    numeric = HookTree(**settings(x[["a", "gaps", "s"]], y[["a", "gaps", "s"]], measure=psi, threshold=99.0,
                                  max_depth=1))
    numeric.build_decision_tree()
    assert mixed.x.dtype == object
    assert mixed.nodes[0].score == numeric.nodes[0].score


def test_other_measures_and_binnings_take_the_hook_path():
    x, y = drift_frames(50, 50, 0)
    no_edges = settings(x, y, measure=psi)
    no_edges["breakpoints"] = None
    assert DriftTree(**no_edges).sweep_scorer() is None
    fine = settings(x, y, measure=psi)
    fine["breakpoints"] = np.linspace(-10.0, 10.0, 70000)
    assert DriftTree(**fine).sweep_scorer() is None


def test_a_categorical_score_feature_is_swept_unless_a_debug_log_or_many_nan_ask_otherwise(caplog):
    x, y = drift_frames(50, 50, 0)
    categorical = settings(x, y, measure=psi)
    categorical["is_categorical"] = True
    assert DriftTree(**categorical).sweep_scorer() is not None
    with caplog.at_level(logging.DEBUG, logger=DriftTree.__name__):
        assert DriftTree(**categorical).sweep_scorer() is None
    # Beside many NaN, each a category of its own, a node's features are searched one at a time.
    many = 2100
    x, y = drift_frames(many, many, 1)
    many_nan = settings(x.assign(s=np.nan), y.assign(s=np.nan), measure=psi)
    many_nan["is_categorical"] = True
    assert DriftTree(**many_nan)._score_categories() is not None
    assert DriftTree(**many_nan).sweep_scorer() is None


class HookScoredTree(DriftTree):
    """The same tree scored candidate by candidate: an overridden scoring hook turns every sweep off."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def categorical_score_frames(base_rows, comparison_rows, seed, make_score):
    """Drift frames whose score column `s` is categorical (from `make_score(rng, rows)`), its classes
    drawn anew where `a > 0.6 and b == 1` in the comparison rows."""
    x, y = drift_frames(base_rows, comparison_rows, seed)
    rng = np.random.default_rng(seed + 100)
    x = x.assign(s=make_score(rng, base_rows))
    drifted = make_score(rng, comparison_rows)
    replaced = make_score(rng, comparison_rows)
    weak = ((y["a"] > 0.6) & (y["b"] == 1)).to_numpy()
    # Objects are sorted by their texts: None orders against no text.
    key = replaced.astype(str) if replaced.dtype == object else replaced
    y = y.assign(s=np.where(weak, replaced[np.argsort(key, kind="stable")], drifted))
    return x, y


SCORES = {
    "two classes": lambda rng, rows: rng.integers(0, 2, rows),
    "text": lambda rng, rows: rng.choice(np.array(["low", "mid", "high", "n/a"], dtype=object), rows),
    "many classes": lambda rng, rows: rng.integers(0, 40, rows) * 3,
    "float classes": lambda rng, rows: rng.integers(-3, 9, rows) * 0.5,
    # Each NaN a category of its own, at its place, that neither sample holds.
    "float classes beside NaN": lambda rng, rows: np.where(rng.random(rows) < 0.15, np.nan,
                                                           rng.integers(-3, 9, rows) * 0.5),
    # Objects the measure's binning compares one by one, where None is a category like any other.
    "text beside None": lambda rng, rows: rng.choice(np.array(["low", "mid", None], dtype=object), rows),
    "truth values": lambda rng, rows: (rng.random(rows) < 0.3).astype(object),
    "narrow integers": lambda rng, rows: rng.integers(-2, 3, rows).astype(np.int8).astype(object),
}


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("score", sorted(SCORES))
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.3), (False, 1e-6)])
@pytest.mark.parametrize("base_rows, comparison_rows, min_samples, seed", [(500, 350, 15, 0), (40, 25, 1, 1),
                                                                            (12, 4, 2, 2)])
def test_category_counts_grow_the_candidate_by_candidate_tree(same_tree, score, measure, maximize, threshold,
                                                              base_rows, comparison_rows, min_samples, seed):
    x, y = categorical_score_frames(base_rows, comparison_rows, seed, SCORES[score])
    config = dict(x=x, y=y, score_feature="s", categorical=["b", "city", "s"], continuous=["a", "gaps"],
                  breakpoints=None, is_categorical=True, measure=measure, maximize=maximize, threshold=threshold,
                  min_samples=min_samples, find_most_granular=seed > 0)
    counted, hooked = DriftTree(**config), HookScoredTree(**config)
    assert counted._score_categories() is not None and hooked._score_categories() is None
    assert counted.sweep_scorer() is not None
    counted.build_decision_tree()
    hooked.build_decision_tree()
    assert len(counted.nodes) > 1
    same_tree(counted, hooked)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("score", ["text beside None", "float classes beside NaN"])
def test_category_counts_feature_by_feature_grow_the_candidate_by_candidate_tree(caplog, same_tree, score):
    # Under a debug log the node is searched feature by feature, the shares still counted on the codes.
    x, y = categorical_score_frames(300, 200, 4, SCORES[score])
    config = dict(x=x, y=y, score_feature="s", categorical=["b", "city", "s"], continuous=["a", "gaps"],
                  breakpoints=None, is_categorical=True, measure=psi, threshold=0.3, min_samples=10)
    with caplog.at_level(logging.DEBUG, logger=DriftTree.__name__):
        counted, hooked = DriftTree(**config), HookScoredTree(**config)
        assert counted.sweep_scorer() is None and counted._score_categories() is not None
        counted.build_decision_tree()
        hooked.build_decision_tree()
    assert len(counted.nodes) > 1
    same_tree(counted, hooked)


@pytest.mark.parametrize("categories", [3, 9, 40, 1500])
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
def test_side_values_from_category_counts_are_the_measures_on_the_side_samples(categories, measure):
    # Sides whose measure adds up to 2 x `categories` terms, the sums of more than eight terms pairwise.
    from vorq.algorithms._category_shares import category_side_shares
    from vorq.algorithms._score_categories import _measured_sides

    rng = np.random.default_rng(categories)
    sides = 12
    first_samples = [rng.integers(0, categories, int(rng.integers(1, 4 * categories))) for _ in range(sides)]
    second_samples = [rng.integers(0, categories, int(rng.integers(1, 4 * categories))) for _ in range(sides)]
    first_samples[0] = np.array([], dtype=np.int64)  # an empty sample has no value

    def sample(samples):
        # Each side the left side of an equality candidate of its own, its rows in their order.
        groups = np.concatenate([np.full(len(values), side) for side, values in enumerate(samples)])
        codes = np.concatenate(samples)
        return groups.astype(np.int64), codes.astype(np.int64), np.arange(len(codes), dtype=np.int64)

    first, second = sample(first_samples), sample(second_samples)
    shares = category_side_shares(first, second, sides, categories, False, offset=len(first[0]))
    values = _measured_sides(measure, shares)[:sides]
    for value, first, second in zip(values, first_samples, second_samples):
        expected = measure(first, second, is_categorical=True).value
        assert (value is None and expected is None) or np.float64(value).tobytes() == np.float64(expected).tobytes()


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("nan_share", [0.3, 0.9, 1.0])
def test_side_values_beside_many_nan_scores_are_the_measures_on_the_side_samples(nan_share, measure):
    # Each NaN a category of its own that neither sample holds: most of a side's entries are shares of 0,
    # every one of them on sides of NaN alone; sides long enough to be summed in blocks.
    from vorq.algorithms._category_shares import category_side_shares
    from vorq.algorithms._score_categories import _category_codes, _measured_sides

    rng = np.random.default_rng(int(nan_share * 10))
    sides = 6
    samples = [[np.where(rng.random(n) < nan_share, np.nan, rng.integers(0, 5, n) * 1.0)
                for n in rng.integers(1, 600, sides)] for _ in range(2)]
    codes, width, nan_code = _category_codes(np.concatenate(samples[0] + samples[1]))
    first_codes, second_codes = np.split(codes, [sum(len(values) for values in samples[0])])

    def sample(values, coded):
        groups = np.concatenate([np.full(len(part), side) for side, part in enumerate(values)])
        return groups.astype(np.int64), coded, np.arange(len(coded), dtype=np.int64)

    shares = category_side_shares(sample(samples[0], first_codes), sample(samples[1], second_codes), sides, width,
                                  False, offset=len(first_codes), nan_code=nan_code)
    for value, first, second in zip(_measured_sides(measure, shares)[:sides], *samples):
        expected = measure(first, second, is_categorical=True).value
        assert np.float64(value).tobytes() == np.float64(expected).tobytes()


def test_categorical_score_features_the_counts_cannot_serve_take_the_hook_path():
    x, y = categorical_score_frames(60, 40, 3, SCORES["float classes"])
    base = dict(x=x, y=y, score_feature="s", categorical=["b", "city", "s"], continuous=["a", "gaps"],
                breakpoints=None, is_categorical=True, measure=psi)
    assert DriftTree(**base)._score_categories() is not None
    assert DriftTree(**{**base, "measure": kolmogorov_smirnov})._score_categories() is None
    assert DriftTree(**{**base, "is_categorical": False})._score_categories() is None
    with_missing = x.assign(s=x["s"].where(x.index != 3))  # a NaN is a category at each occurrence, coded apart
    assert DriftTree(**{**base, "x": with_missing})._score_categories() is not None
    mixed = x.assign(s=x["s"].astype(object).where(x.index != 5, "text"))
    assert DriftTree(**{**base, "x": mixed})._score_categories() is None
    texts = x.assign(s=np.where(x.index % 2 == 0, "low", "high").astype(object))
    assert DriftTree(**{**base, "x": texts, "y": y.assign(s="low")})._score_categories() is not None
    # NaN is a category of its own at each place, NA and NaT a category each; a NaN of another type the
    # interpreter's equality matches is left to the hooks.
    for missing, coded in ((np.nan, True), (pd.NA, True), (pd.NaT, True), (np.float32("nan"), False)):
        values = texts["s"].to_numpy(dtype=object, copy=True)
        values[3] = missing
        with_missing_text = texts.assign(s=pd.Series(values, index=texts.index, dtype=object))
        found = DriftTree(**{**base, "x": with_missing_text, "y": y.assign(s="low")})._score_categories()
        assert (found is not None) == coded


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("seed", [1, 2])
def test_sweep_grows_the_hook_by_hook_tree_over_missing_categories(same_tree, seed):
    x, y = drift_frames(500, 400, seed)
    rng = np.random.default_rng(seed)
    for frame in (x, y):
        frame["city"] = frame["city"].astype(object).where(rng.random(len(frame)) > 0.2, None)
    # The column with missing numbers is left out: it holds a drift of its own to split on.
    config = settings(x, y, measure=psi, threshold=0.4, min_samples=10, split_on_features=["a", "b", "city"])
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept._swept_features() is not None
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert any("`city` != " in node.segment_name for node in swept.nodes)
    same_tree(swept, hooked)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("ids", sorted(WIDE_IDS))
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
@pytest.mark.parametrize("mixed, float_comparison", [(False, False), (True, True)])
@pytest.mark.parametrize("base_rows, comparison_rows, min_samples", [(300, 200, 10), (15, 6, 1)])
def test_sweep_grows_the_hook_by_hook_tree_over_wide_ids(grow_alike, ids, measure, maximize, threshold, mixed,
                                                         float_comparison, base_rows, comparison_rows, min_samples):
    x, y = wide_id_frames(WIDE_IDS[ids], base_rows, comparison_rows, 3, mixed, float_comparison)
    config = wide_id_settings(x, y, measure=measure, maximize=maximize, threshold=threshold,
                              min_samples=min_samples, find_most_granular=True)
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None and swept._swept_features() is not None
    grow_alike(swept, hooked)
    assert base_rows < 100 or any("`id`" in node.segment_name for node in swept.nodes)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("ids", sorted(WIDE_IDS))
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.3), (False, 1e-6)])
def test_category_counts_grow_the_candidate_by_candidate_tree_over_wide_ids(grow_alike, ids, measure, maximize,
                                                                            threshold):
    x, y = wide_id_frames(WIDE_IDS[ids], 300, 200, 4, mixed=True, float_comparison=ids == "hashes")
    rng = np.random.default_rng(4)
    x["s"], y["s"] = rng.integers(0, 3, len(x)), np.where(y["id"] % 2 == 1, 2, rng.integers(0, 3, len(y)))
    config = dict(x=x, y=y, score_feature="s", categorical=["b", "city", "s"], continuous=["id", "a"],
                  breakpoints=None, is_categorical=True, measure=measure, maximize=maximize, threshold=threshold,
                  min_samples=10, find_most_granular=True)
    counted, hooked = DriftTree(**config), HookScoredTree(**config)
    assert counted._score_categories() is not None
    grow_alike(counted, hooked)
    assert any("`id`" in node.segment_name for node in counted.nodes)


WIDE = [2**60 - 1, 2**60, 2**60 + 1, -(2**60) - 1, INT64_MIN, INT64_MAX, 0]


@pytest.mark.parametrize("candidates", [
    [float(2**60)],  # stands for 2**60 and 2**60 + 1 alike, as a float
    [2**60 - 1, 2**60, 2**60 + 1],  # the integers the split search writes for wide thresholds
    [-(2**60) - 1, -0.5, 0.5, 2**63 - 1],
    [INT64_MIN, 1.5],
    [float(-(2**60)), 3.0],
])
def test_threshold_groups_count_the_thresholds_a_value_passes_as_the_split_function_compares(candidates):
    from vorq.algorithms._score_categories import _threshold_groups

    for column in (np.array(WIDE, dtype=np.int64), np.array(WIDE, dtype=np.int64).astype(np.float64)):
        rows = np.arange(len(column))
        groups = _threshold_groups(column, rows, candidates)
        expected = sum(~split_search.less_or_equal(column, candidate) for candidate in candidates)
        if groups is not None:
            assert groups.tolist() == expected.tolist(), column.dtype
            distinct = _threshold_groups(column, rows, candidates, np.unique(column, return_inverse=True))
            assert distinct is not None and distinct.tolist() == groups.tolist()
        else:  # wide float thresholds of integers: NumPy compares them as floats, which the groups do not
            assert column.dtype == np.int64 and any(isinstance(c, float) and abs(c) >= 2**53 for c in candidates)


@pytest.mark.parametrize("column", [
    np.array([3, -1, 7, 3, 0, 12, -5, 7], dtype=np.int64),
    np.array([3.5, np.nan, -0.0, 0.0, 7.25, np.nan, -2.0, 3.5]),
    np.array([2**60, 1, -3, 2**60, 5], dtype=np.int64),  # beyond float64 on some rows only
])
@pytest.mark.parametrize("candidates", [[0.0, 3.5, 7.0], [-1, 3, 7], [0.5], [2.0, 2**60 - 1]])
def test_threshold_groups_read_off_the_distinct_values_equal_those_of_the_rows(column, candidates):
    from vorq.algorithms._score_categories import _threshold_groups

    distinct = np.unique(column, return_inverse=True)
    for rows in (np.arange(len(column)), np.array([4, 1, 2]), np.array([], dtype=np.int64)):
        direct = _threshold_groups(column, rows, candidates)
        read_off = _threshold_groups(column, rows, candidates, distinct)
        assert (direct is None) == (read_off is None)
        if direct is not None:
            assert read_off.dtype == direct.dtype and read_off.tolist() == direct.tolist()


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("score", sorted(INTEGER_SCORES))
@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("maximize, threshold", [(True, 0.4), (False, 0.02)])
def test_sweep_bins_integer_scores_as_the_histogram_does(grow_alike, score, measure, maximize, threshold):
    x, y = wide_id_frames(WIDE_IDS["2**60 and 2**60 + 1"], 300, 200, 7, mixed=True)
    rng = np.random.default_rng(7)
    x["s"] = INTEGER_SCORES[score](rng, len(x))
    # The comparison's scores of odd ids are the base's upper half.
    y["s"] = np.where(y["id"] % 2 == 1, rng.choice(np.sort(x["s"].to_numpy())[len(x) // 2:], len(y)),
                      INTEGER_SCORES[score](rng, len(y)))
    y["s"] = y["s"].astype(x["s"].dtype)
    config = wide_id_settings(x, y, measure=measure, maximize=maximize, threshold=threshold, min_samples=10,
                              find_most_granular=True)
    # Edges between ids float64 cannot tell apart: the histogram places both on the upper side.
    config["breakpoints"] = np.unique(np.concatenate([config["breakpoints"], [2.0**60, -(2.0**60)]]))
    swept, hooked = DriftTree(**config), HookTree(**config)
    assert swept.sweep_scorer() is not None
    grow_alike(swept, hooked)


@pytest.mark.filterwarnings("ignore:invalid value encountered")
def test_trees_sharing_split_codes_grow_as_each_coding_its_own(same_tree):
    from vorq.algorithms.drift_decision_tree import SplitCodes

    x, y = drift_frames(400, 300, 5)
    rng = np.random.default_rng(5)
    for frame in (x, y):
        frame["region"] = frame["city"].astype(object).where(rng.random(len(frame)) > 0.2, None)
        frame["grade"] = rng.choice(np.array(["low", "mid", "high"], dtype=object), len(frame))
    categorical = ["b", "city", "region", "grade"]
    shared = SplitCodes(x, y)
    # Continuous score features grow by sweeps, categorical ones by category counts; every one of them
    # splits on texts with and without missing values, coded once for all of them.
    for score, is_categorical in (("s", False), ("grade", True), ("a", False), ("city", True)):
        config = dict(settings(x, y, measure=psi, threshold=0.2 if is_categorical else 0.4, min_samples=10),
                      score_feature=score, is_categorical=is_categorical,
                      categorical=categorical, continuous=[name for name in ("a", "gaps", "s") if name != score])
        if is_categorical:
            config["breakpoints"] = None
        trees = [DriftTree(**config, split_codes=shared), DriftTree(**config), HookTree(**config)]
        for tree in trees:
            tree.build_decision_tree()
        assert len(trees[0].nodes) > 1
        same_tree(trees[0], trees[1])
        same_tree(trees[0], trees[2])
    assert shared.features and any(codes is not None for codes in shared.split_codes.values())
    assert shared.table_arrays is not None and DriftTree(**config, split_codes=shared).x is shared.table_arrays[0]
    assert DriftTree(**dict(config, x=x.copy()), split_codes=shared)._codes is not shared
