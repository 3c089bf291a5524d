import logging
import math

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqConceptDriftDecisionTree
from vorq.algorithms import concept_drift_decision_tree
from vorq.algorithms._concept_drift import growth, growth_plan, node_columns, side_scores
from vorq.algorithms.concept_drift_decision_tree import ColumnCodes
from vorq.algorithms._concept_drift.node_code_tables import NodeTables
from vorq.algorithms.abstract_decision_tree import TreeNode, VorqBaseDecisionTree
from vorq.drift_measures import earth_mover_distance, jensen_shannon_distance, kl_divergence

from helpers.scipy_steps import within_log_rounding


class HookTree(VorqConceptDriftDecisionTree):
    """The same tree scored hook by hook: overriding a hook turns the one-pass sweep off."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def tree(x, y=None, tree_class=VorqConceptDriftDecisionTree, **kwargs):
    kwargs.setdefault("score_feature", "f")
    kwargs.setdefault("target_feature", "t")
    return tree_class(x, x if y is None else y, **kwargs)


def root(a_tree):
    return TreeNode(x_mask=np.ones(a_tree.x.shape[0], dtype=bool), y_mask=np.ones(a_tree.y.shape[0], dtype=bool))


def same_bits(mine, theirs):
    """Equal bit for bit, NaN and the sign of zero included, whether a NumPy or a Python float holds it."""
    return repr(float(mine) if isinstance(mine, float) else mine) == repr(
        float(theirs) if isinstance(theirs, float) else theirs)


def assert_same_nodes(swept, hooked, same_score):
    """The same nodes with the same rows, and scores the same by `same_score`: the sweep's come from the
    core, the hooks' from SciPy, which both take the same steps only before SciPy 1.17."""
    assert [(node.segment_name, node.x_mask.tolist(), node.y_mask.tolist()) for node in swept.nodes] == [
        (node.segment_name, node.x_mask.tolist(), node.y_mask.tolist()) for node in hooked.nodes]
    for mine, theirs in zip(swept.nodes, hooked.nodes):
        assert same_score(mine.score, theirs.score) or within_log_rounding(mine.score, theirs.score), mine.segment_name


def test_defaults_and_pooled_values():
    x = pd.DataFrame({"f": [1, 2, 3], "t": [0, 1, 0], "g": [5, 6, 7]})
    y = pd.DataFrame({"t": [1, 1], "g": [8, 9], "f": [4, 5]})
    a_tree = tree(x, y, disjoint_mask=False, encoders=None, other=1)
    assert (a_tree.measure, a_tree.threshold, a_tree.min_samples, a_tree.max_depth) == (kl_divergence, 0.5, 2, -1)
    assert (a_tree.maximize, a_tree.find_most_granular, a_tree.number_of_bins, a_tree.disjoint_mask) == (
        True, False, 10, True)
    assert a_tree.config["other"] == 1
    assert a_tree._feature_values_all.tolist() == [1, 2, 3, 4, 5]
    assert a_tree._target_values_all.tolist() == [0, 1, 0, 1, 1]
    assert a_tree.get_title() == "Concept Drift for feature f RCA Decision Tree"
    split_on = tree(x, y, split_on_features=["f", "t", "g"])
    assert [split_on.is_split_feature(name) for name in ("f", "t", "g", "h")] == [False, False, True, False]
    with pytest.raises(ValueError):
        tree(x, y, score_feature="missing")


@pytest.mark.parametrize(
    "pooled, bins, values, expected_cuts, expected_classes",
    [
        (np.arange(1, 101), 10, [10, 11, 100],
         [1.0, 10.9, 20.8, 30.7, 40.6, 50.5, 60.4, 70.3, 80.2, 90.1], [1, 2, 10]),
        (np.array([0] * 80 + [1] * 20), 10, [0, 1], [0.0] * 8 + [0.2, 1.0], [8, 10]),
        (np.arange(5), 1, [0, 4], [0.0], [1, 1]),
        (np.arange(5), 0, [0, 4], [], [0, 0]),
    ],
)
def test_binned_counting_of_pooled_cut_points(pooled, bins, values, expected_cuts, expected_classes):
    x = pd.DataFrame({"f": pooled.astype(float), "t": np.zeros(len(pooled)), "g": np.zeros(len(pooled))})
    a_tree = tree(x, number_of_bins=bins, continuous=["f", "g"], categorical=["t"])
    all_values = a_tree._feature_values_all
    counter, classes = a_tree.get_counter_values(np.asarray(values, dtype=float), all_values, is_categorical=False)
    assert classes == expected_classes
    assert np.allclose(a_tree._classes_of(all_values, False).cut_points, expected_cuts)
    assert set(counter) == set(np.digitize(all_values, a_tree._classes_of(all_values, False).cut_points).tolist())


def test_counter_lists_every_pooled_class_and_conditionals_follow_the_worked_example():
    x = pd.DataFrame({"f": list("aaaabb"), "t": [0, 0, 1, 1, 1, 1], "g": [1, 2, 3, 4, 5, 6]})
    a_tree = tree(x, pd.DataFrame({"f": ["c"], "t": [2], "g": [0]}))
    counter, classes = a_tree.get_counter_values(np.array(["a", "a"], dtype=object), a_tree._feature_values_all)
    assert counter == {"a": 2, "b": 0, "c": 0} and list(classes) == ["a", "a"]
    matrix = a_tree.calculate_conditionals({0: 2, 1: 4}, {"a": 4, "b": 2}, [0, 0, 1, 1, 1, 1], list("aaaabb"))
    assert matrix.tolist() == [[0.5, 0.0], [0.5, 1.0]]


@pytest.mark.parametrize(
    "base, comparison, expected",
    [
        # One class: base (1, 0) and comparison (1/2, 1/2) give ln 2; swapped, infinity.
        (([0, 0], ["a", "a"]), ([0, 1], ["a", "a"]), math.log(2)),
        (([0, 1], ["a", "a"]), ([0, 0], ["a", "a"]), math.inf),
        # Class b has no comparison rows: skipped.
        (([0, 1, 0, 0], ["a", "a", "b", "b"]), ([0, 1], ["a", "a"]), 0.0),
        # Base all a, comparison all b: nothing measurable on both sides.
        (([0, 1], ["a", "a"]), ([0, 1], ["b", "b"]), 0.0),
    ],
)
def test_node_score_is_the_largest_class_distance(base, comparison, expected):
    x = pd.DataFrame({"t": base[0], "f": base[1], "g": range(len(base[0]))})
    y = pd.DataFrame({"t": comparison[0], "f": comparison[1], "g": range(len(comparison[0]))})
    for tree_class in (VorqConceptDriftDecisionTree, HookTree):
        a_tree = tree(x, y, tree_class=tree_class, categorical=["f", "t"], continuous=["g"])
        assert a_tree.calculate_score(root(a_tree)) == pytest.approx(expected)


def test_a_categorical_target_is_counted_by_value_beside_a_continuous_score_feature():
    # A rare positive class (5 %) whose rate flips: binned by quantiles it would share one bin
    # with the negatives and show no drift.
    rng = np.random.default_rng(3)
    f = rng.random(400)
    base_t = (f < 0.05).astype(int)
    comparison_t = (f > 0.95).astype(int)
    x = pd.DataFrame({"f": f, "t": base_t, "g": rng.random(400)})
    y = pd.DataFrame({"f": f, "t": comparison_t, "g": rng.random(400)})
    binned = tree(x, y, continuous=["f", "g"], categorical=["g2"])
    assert binned.calculate_score(root(binned)) == 0.0
    by_value = tree(x, y, continuous=["f", "g"], categorical=["t"])
    assert by_value.calculate_score(root(by_value)) == math.inf


@pytest.mark.parametrize(
    "num_lhs, num_rhs, min_samples, maximize, expected",
    [
        (5, 1, 2, True, "left"),
        (1, 5, 2, True, "right"),
        (1, 1, 2, True, "right"),
        (1, 1, 2, False, "left"),
        (5, 5, 0, True, "right"),
    ],
)
def test_split_score_prefers_the_side_that_is_large_enough(num_lhs, num_rhs, min_samples, maximize, expected):
    x = pd.DataFrame({"f": [0, 1], "t": [0, 1], "g": [0, 1]})
    a_tree = tree(x, min_samples=min_samples, maximize=maximize)
    assert a_tree._split_score(num_lhs, num_rhs, 0.2, 0.7) == {"left": 0.2, "right": 0.7}[expected]
    assert a_tree._split_score(1, 1, None, 0.7) == 0.7
    assert a_tree._split_score(1, 1, 0.2, math.nan) == 0.2
    # A split that leaves a side without base rows divides nothing.
    assert a_tree._split_score(0, 6, None, 0.7) is None


def test_nodes_without_drift_and_rows_with_a_missing_split_value(caplog):
    x = pd.DataFrame({"f": ["a", "a", "b", "b"], "t": [0, 1, 0, 1], "g": [1.0, 2.0, np.nan, 4.0]})
    a_tree = tree(x, categorical=["f", "t"], continuous=["g"], min_samples=1)
    node = root(a_tree)
    node.score = a_tree.calculate_score(node)
    assert node.score == 0.0 and a_tree.stop_split(node)
    # The NaN row is not <= 2.0: it is scored with the rest.
    caplog.set_level("DEBUG", logger="VorqConceptDriftDecisionTree")
    a_tree.score_split(node, "g", lambda values, value: values <= value, 2.0, "<=")
    assert "g <= 2.0 = 2  members, not g <= 2.0 = 2 members" in caplog.messages


def random_frames(seed, rows, missing_share=0.05):
    rng = np.random.default_rng(seed)

    def frame(flip):
        a = rng.normal(size=rows).round(1)
        a[rng.random(rows) < missing_share] = np.nan
        b = rng.integers(0, 4, size=rows)
        city = rng.choice(["north", "south", 'we"st'], size=rows)
        f = rng.choice(["x", "y", "z"], size=rows)
        constant = np.full(rows, 7)
        p = np.where(f == "x", 0.8, 0.3)
        if flip:
            p = np.where((a > 0) & (b == 1), 1 - p, p)
        t = (rng.random(rows) < p).astype(int)
        # A float column without missing values, with ties and negative zeros: searched by the core.
        d = rng.normal(size=rows).round(1) * 0.0 + rng.integers(-2, 3, size=rows) * -0.5
        return pd.DataFrame({"a": a, "b": b, "city": city, "c": constant, "f": f, "t": t, "d": d})

    return frame(False), frame(True)


def own_kl_divergence(base, comparison):
    """A measure of the caller's own: its distances are taken class by class in Python."""
    return kl_divergence(base, comparison)


@pytest.mark.parametrize("measure", [kl_divergence, jensen_shannon_distance, earth_mover_distance, own_kl_divergence])
@pytest.mark.parametrize("seed, rows, min_samples, score_feature", [
    (0, 400, 20, "f"), (1, 150, 1, "f"), (2, 300, 10, "a"), (3, 60, 2, "b"),
])
def test_sweep_and_hooks_grow_the_same_tree(measure, seed, rows, min_samples, score_feature):
    x, y = random_frames(seed, rows)
    arguments = dict(score_feature=score_feature, target_feature="t", measure=measure, min_samples=min_samples,
                     categorical=["b", "city", "f", "t"], continuous=["a", "c", "d"], threshold=0.4, max_depth=4)
    swept = VorqConceptDriftDecisionTree(x, y, **arguments)
    hooked = HookTree(x, y, **arguments)
    assert swept._sweeps() and not hooked._sweeps()
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert len(swept.nodes) == len(hooked.nodes) > 1
    for mine, theirs in zip(swept.nodes, hooked.nodes):
        assert mine.segment_name == theirs.segment_name
        assert (mine.score is None and theirs.score is None) or np.array_equal(
            np.float64(mine.score), np.float64(theirs.score), equal_nan=True) or within_log_rounding(mine.score,
                                                                                                theirs.score)
        assert np.array_equal(mine.x_mask, theirs.x_mask) and np.array_equal(mine.y_mask, theirs.y_mask)
    assert list(swept.get_all_segments(include_segments_below_min=True)) == list(
        hooked.get_all_segments(include_segments_below_min=True))
    assert swept.as_dot() == hooked.as_dot()


@pytest.mark.parametrize("measure", [kl_divergence, earth_mover_distance])
@pytest.mark.parametrize("seed, min_samples", [(0, 5), (4, 1)])
def test_larger_children_taken_off_their_parents_code_tables_grow_the_tree_counted_row_by_row(
        monkeypatch, measure, seed, min_samples):
    x, y = random_frames(seed, 600)
    arguments = dict(score_feature="f", target_feature="t", measure=measure, min_samples=min_samples,
                     categorical=["b", "city", "f", "t"], continuous=["a", "c", "d"], threshold=0.4)
    given = NodeTables.given
    taken = []

    def counted_given(tables, node, nodes):
        found = given(tables, node, nodes)
        taken.append(found[1] is not None)
        return found

    tabled = []

    def recorded_tabled_ranks(*args):
        found = tabled_ranks(*args)
        tabled.append(found)
        return found

    tabled_ranks = node_columns._tabled_ranks
    monkeypatch.setattr(NodeTables, "given", counted_given)
    monkeypatch.setattr(node_columns, "_tabled_ranks", recorded_tabled_ranks)
    from_tables = VorqConceptDriftDecisionTree(x, y, **arguments)
    from_tables.build_decision_tree()
    # Tables were taken, of the held columns and of the float columns of few values (`c`, `d`; not `a`).
    assert any(taken) and tabled == [[1, 2]]
    monkeypatch.setattr(NodeTables, "given", lambda tables, node, nodes: (None, None))
    monkeypatch.setattr(node_columns, "_tabled_ranks", lambda *args: [])
    from_rows = VorqConceptDriftDecisionTree(x, y, **arguments)
    from_rows.build_decision_tree()
    # The same nodes, rows and scores, bit for bit.
    assert [(node.segment_name, node.x_mask.tolist(), node.y_mask.tolist(), repr(node.score))
            for node in from_tables.nodes] == [(node.segment_name, node.x_mask.tolist(), node.y_mask.tolist(),
                                                repr(node.score)) for node in from_rows.nodes]
    assert list(from_tables.get_all_segments(include_segments_below_min=True)) == list(
        from_rows.get_all_segments(include_segments_below_min=True))


class WholeColumnTree(VorqConceptDriftDecisionTree):
    """The same tree with each child's rows tested over the whole column and ANDed with the parent's."""

    _split_child = VorqBaseDecisionTree._split_child


@pytest.mark.parametrize("seed, missing_share, score_feature", [(0, 0.05, "f"), (6, 0.3, "b"), (7, 0.0, "a")])
def test_children_picked_from_their_parents_rows_match_the_whole_column_split(seed, missing_share, score_feature):
    # Rows missing the split value go to neither child, which the parent's rows must show alike.
    x, y = random_frames(seed, 500, missing_share)
    arguments = dict(score_feature=score_feature, target_feature="t", min_samples=5, threshold=0.2,
                     categorical=["b", "city", "f", "t"], continuous=["a", "c", "d"])
    picked, whole = VorqConceptDriftDecisionTree(x, y, **arguments), WholeColumnTree(x, y, **arguments)
    picked.build_decision_tree()
    whole.build_decision_tree()
    assert len(picked.nodes) == len(whole.nodes) > 3
    for mine, theirs in zip(picked.nodes, whole.nodes):
        assert mine.segment_name == theirs.segment_name
        for rows, mask, their_rows, their_mask in ((mine.x_int_mask, mine.x_mask, theirs.x_int_mask, theirs.x_mask),
                                                   (mine.y_int_mask, mine.y_mask, theirs.y_int_mask, theirs.y_mask)):
            assert mask.dtype == their_mask.dtype == bool and np.array_equal(mask, their_mask)
            assert np.array_equal(rows, their_rows) and np.array_equal(rows, np.flatnonzero(mask))


def grown_nodes(a_tree):
    a_tree.build_decision_tree()
    return [(node.segment_name, node.score, node.x_mask.tolist(), node.y_mask.tolist()) for node in a_tree.nodes]


def test_trees_on_the_same_frames_share_their_codes_and_grow_as_alone():
    x, y = random_frames(8, 400)
    arguments = dict(target_feature="t", min_samples=5, threshold=0.2, categorical=["b", "city", "f", "t"],
                     continuous=["a", "c", "d"])
    codes = ColumnCodes(x, y)
    # A categorical score feature, then a binned one, then the first again on the other side.
    for score_feature, maximize in (("f", True), ("a", True), ("f", False)):
        shared = VorqConceptDriftDecisionTree(x, y, score_feature=score_feature, maximize=maximize,
                                              column_codes=codes, **arguments)
        alone = VorqConceptDriftDecisionTree(x, y, score_feature=score_feature, maximize=maximize, **arguments)
        assert shared._column_codes is codes and alone._column_codes is not codes
        assert grown_nodes(shared) == grown_nodes(alone)
    assert codes.ranked_texts["city"] is not None and codes.pooled_classes
    # Codes made for other frames (a copy holds other values as soon as one is changed) are not used.
    other = VorqConceptDriftDecisionTree(x.copy(), y, score_feature="f", column_codes=codes, **arguments)
    assert other._column_codes is not codes


def passing_on(hook):
    """A tree class that overrides the search hook `hook` with one that passes the call on."""

    def passed(self, *arguments):
        return getattr(super(own, self), hook)(*arguments)

    own = type("Own" + hook, (VorqConceptDriftDecisionTree,), {hook: passed})
    return own


@pytest.mark.parametrize("hook", ["_feature_search", "_candidate_values", "_categorical_search",
                                  "_continuous_search", "_split_searches", "_offer_all"])
@pytest.mark.parametrize("measure", [kl_divergence, own_kl_divergence])
@pytest.mark.parametrize("debug", [False, True])
def test_a_tree_that_overrides_a_search_hook_grows_the_same_tree(hook, measure, debug, caplog):
    # An override turns the core's answers to that hook off: the tree's own search then makes every
    # candidate, and the same ones, at every node; its debug records are written alike.
    x, y = random_frames(3, 400, missing_share=0.1)
    x["mixed"] = y["mixed"] = pd.Series([1, 2.5, 3] * 133 + [1], dtype=object)
    arguments = dict(score_feature="f", target_feature="t", measure=measure, min_samples=10, threshold=10.0,
                     max_depth=3, categorical=["b", "city", "mixed", "f", "t"], continuous=["a", "c", "d"])
    grown = []
    for tree_class in (VorqConceptDriftDecisionTree, passing_on(hook)):
        caplog.clear()
        with caplog.at_level(logging.DEBUG if debug else logging.WARNING):
            nodes = grown_nodes(tree_class(x, y, **arguments))
        grown.append((nodes, [record.getMessage() for record in caplog.records]))
    assert len(grown[0][0]) > 3 and bool(grown[0][1]) == debug
    assert grown[0][0] == grown[1][0]
    # Without the built-in `_split_searches` the node is no longer searched in one call of the core,
    # whose records are its own.
    assert hook == "_split_searches" or grown[0][1] == grown[1][1]


def test_the_tree_finds_where_the_dependence_flipped():
    x, y = random_frames(5, 4000, missing_share=0.0)
    a_tree = VorqConceptDriftDecisionTree(x, y, score_feature="f", target_feature="t", min_samples=80,
                                          categorical=["b", "city", "f", "t"], continuous=["a", "c"], threshold=0.3)
    a_tree.build_decision_tree()
    best = max(a_tree.get_segments().items(), key=lambda item: item[1].score)
    assert "`b`" in best[0] and "`a`" in best[0]


@pytest.mark.parametrize("values, candidates, expected", [
    # Texts with a missing value: a missing value equals no candidate, even a missing one.
    (["a", None, "b", "a"], ["a", "b", None], [0, -1, 1, 0]),
    # Whole floats are found by the equal integers the typed column gives as candidates.
    ([1.0, 2.0, 2.0, math.nan], [2, 1], [1, 0, 0, -1]),
    # A candidate no row holds, and a row whose value is no candidate.
    ([3, 4, 5, 3], [3, 7, 5], [0, -1, 2, 0]),
])
def test_each_row_finds_the_candidate_equal_to_its_value(values, candidates, expected):
    x = pd.DataFrame({"k": pd.Series(values, dtype=object), "f": [0, 1, 0, 1], "t": [1, 0, 0, 1]})
    a_tree = tree(x, categorical=["k", "f", "t"], continuous=[])
    rows = np.arange(len(values))
    base, comparison = a_tree._column_codes.candidate_positions("k", candidates, rows, rows[::-1])
    assert base.tolist() == expected and comparison.tolist() == expected[::-1]


def number_frames(seed, rows):
    """A table of numbers alone, whose generic values are float64: a categorical float column with
    missing values and both zeros, and ids beyond 2**53 that differ by one."""
    rng = np.random.default_rng(seed)

    def frame(flip):
        k = rng.choice([-0.0, 0.0, 1.0, 2.5, np.nan], size=rows)
        w = rng.choice(np.array([2**60, 2**60 + 1, 2**60 + 2, 5], dtype=np.int64), size=rows)
        f = rng.integers(0, 3, size=rows)
        p = np.where(f == 1, 0.8, 0.3)
        if flip:
            p = np.where((w == 2**60 + 1) | (k == 2.5), 1 - p, p)
        t = (rng.random(rows) < p).astype(np.int64)
        return pd.DataFrame({"k": k, "w": w, "a": rng.normal(size=rows).round(1), "f": f, "t": t})

    return frame(False), frame(True)


@pytest.mark.parametrize("measure", [kl_divergence, own_kl_divergence])
def test_categories_of_numbers_are_scored_on_the_rows_each_child_holds(measure):
    x, y = number_frames(0, 600)
    arguments = dict(score_feature="f", target_feature="t", measure=measure, min_samples=10,
                     categorical=["k", "w", "f", "t"], continuous=["a"], threshold=0.2, max_depth=4)
    swept, hooked = VorqConceptDriftDecisionTree(x, y, **arguments), HookTree(x, y, **arguments)
    assert swept.x.dtype == np.float64
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert any(node.segment_name.endswith("`w` == 1152921504606846977") for node in swept.nodes)
    assert_same_nodes(swept, hooked, lambda mine, theirs: mine == theirs)


@pytest.mark.parametrize("values", [
    np.array([3, 1, 3, 7], dtype=np.int64),
    np.array([0.0, 2.5, 0.0, -1.0, np.inf]),
    np.array([0.0, -0.0, 1.0]),  # both zeros: one class, labelled by the zero seen first
    np.array([-0.0, 0.0, 1.0]),
    np.array(["b", "a", "b"], dtype=object),
])
def test_class_labels_and_codes_of_every_kind_of_value(values):
    labels, codes = concept_drift_decision_tree._labels_and_codes(values, values)
    expected = concept_drift_decision_tree._sorted_labels(values)
    assert [repr(label) for label in labels] == [repr(label) for label in expected]
    assert codes.tolist() == pd.Index(expected, dtype=object).get_indexer(values).tolist()


@pytest.mark.parametrize("measure", [kl_divergence, jensen_shannon_distance])
@pytest.mark.parametrize("continuous", [["hash", "id"], ["id"]])
def test_continuous_ids_beyond_float64_are_scored_on_the_rows_each_child_holds(measure, continuous):
    # Random 64-bit hashes and ids just past 2**60, which float64 cannot tell apart, split as
    # thresholds: the core counts their sides by rank, as exactly as the hooks compare them.
    rng = np.random.default_rng(3)

    def frame(flip):
        rows = 500
        hashes = rng.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, size=rows, dtype=np.int64)
        ids = 2**60 + rng.integers(0, 40, size=rows)
        f = rng.integers(0, 3, size=rows)
        p = np.where(f == 1, 0.8, 0.3)
        if flip:
            p = np.where((ids > 2**60 + 20) | (hashes < 0), 1 - p, p)
        t = (rng.random(rows) < p).astype(np.int64)
        return pd.DataFrame({"hash": hashes, "id": ids, "f": f, "t": t})

    x, y = frame(False), frame(True)
    arguments = dict(score_feature="f", target_feature="t", measure=measure, min_samples=10,
                     categorical=["f", "t"], continuous=continuous, split_on_features=continuous, threshold=5.0,
                     max_depth=4)
    swept, hooked = VorqConceptDriftDecisionTree(x, y, **arguments), HookTree(x, y, **arguments)
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert any(f"`{continuous[0]}` <= " in node.segment_name for node in swept.nodes)
    assert_same_nodes(swept, hooked, same_bits)


@pytest.mark.parametrize("candidates, expected", [
    ([2**60, 2**60 + 1], [1, 2]),  # exact integers between and at the values
    ([float(2**60)], [1]),  # a float standing for 2**60 and 2**60 + 1 alike is 2**60 itself
    ([-1.5, 4.5, 10.0], [-1, 0, 0]),
    ([math.inf, -math.inf, 2.0**70, -(2.0**70)], [3, -1, 3, -1]),
])
def test_thresholds_of_integers_become_exact_ranks(candidates, expected):
    values = np.array([3, 2**60, 2**60 + 1, 2**62], dtype=np.int64)
    assert side_scores._rank_thresholds(values, candidates).tolist() == expected


def test_each_split_column_takes_the_path_its_kind_and_values_name():
    rows = 6
    x = pd.DataFrame({
        "floats": np.linspace(0.0, 1.0, rows),
        "ints": np.arange(rows, dtype=np.int64),
        "ids": np.arange(rows, dtype=np.int64) + 2**60,
        "codes": np.array([1, 2, 1, 2, 3, 3], dtype=np.int64),
        "texts": pd.Series(["a", "b", "a", "b", "c", "c"], dtype=object),
        "mixed": pd.Series([1, "b", 1, "b", 2.5, 2.5], dtype=object),
        "texts_none": pd.Series(["a", None, "a", "b", None, "c"], dtype=object),
        # Two kinds of missing value: the one a node lists equals no row and is never a split.
        "texts_two_missing": pd.Series(["a", None, "a", "b", np.nan, "c"], dtype=object),
        "f": [0, 1, 0, 1, 0, 1],
        "t": [1, 0, 0, 1, 1, 0],
    })
    a_tree = tree(x, categorical=["codes", "texts", "mixed", "texts_none", "texts_two_missing", "f", "t"],
                  continuous=["floats", "ints", "ids"])
    paths = {feature: path for feature, path, _ in a_tree._growth.plan.columns}
    nodes = growth_plan
    assert paths == {"floats": nodes.VALUES, "ints": nodes.VALUES, "ids": nodes.SWEPT, "codes": nodes.RANKS,
                     "texts": nodes.RANKS, "texts_none": nodes.RANKS, "mixed": nodes.CODES,
                     "texts_two_missing": nodes.RANKS}


@pytest.mark.parametrize("categorical", [False, True])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_side_counts_of_the_core_match_the_reference(seed, categorical):
    rng = np.random.default_rng(seed)
    n_target, n_feature, rows = 3, 4, 200
    samples = []
    for size in (rows, rows // 2):
        target = rng.integers(-1, n_target, size)
        feature = np.where(target < 0, -1, rng.integers(-1, n_feature, size))
        samples.append((target.astype(np.int64), feature.astype(np.int64)))
    if categorical:
        sides = side_scores.CategoricalSides(rng.integers(-1, 5, rows).astype(np.int64),
                                                      rng.integers(-1, 5, rows // 2).astype(np.int64), 5)
    else:
        values = [np.where(rng.random(size) < 0.1, np.nan, rng.normal(size=size).round(1)) for size in (rows, rows // 2)]
        sides = side_scores.ContinuousSides(values[0], values[1], np.array([-np.inf, -0.5, 0.0, 0.3, 2.0]))
    got = side_scores.side_counts(samples[0], samples[1], sides, (n_target, n_feature))
    expected = side_scores._side_counts_reference(samples[0], samples[1], sides, (n_target, n_feature))
    for (counts, counted), (expected_counts, expected_counted) in zip(got, expected):
        assert np.array_equal(counts, expected_counts) and np.array_equal(counted, expected_counted)


@pytest.mark.parametrize("low", [-3.0, -np.inf])
def test_columns_with_missing_numbers_are_scored_as_the_hooks_score_them(low):
    # A node whose values of a column hold a NaN has the one candidate NaN, which the core counts
    # (no row at or below it) unless the column also holds -inf, which the hooks then score.
    rng = np.random.default_rng(5)

    def frame(flip):
        rows = 400
        v = rng.normal(size=rows)
        v[rng.choice(rows, 30, replace=False)] = np.nan
        v[rng.choice(rows, 5, replace=False)] = low
        w = rng.integers(0, 50, size=rows).astype(np.float64)
        f = rng.integers(0, 3, size=rows)
        p = np.where(f == 1, 0.8, 0.3)
        if flip:
            p = np.where(w > 25, 1 - p, p)
        return pd.DataFrame({"v": v, "w": w, "f": f, "t": (rng.random(rows) < p).astype(np.int64)})

    x, y = frame(False), frame(True)
    arguments = dict(score_feature="f", target_feature="t", measure=kl_divergence, min_samples=10,
                     categorical=["f", "t"], continuous=["v", "w"], split_on_features=["v", "w"], threshold=5.0,
                     max_depth=4)
    swept, hooked = VorqConceptDriftDecisionTree(x, y, **arguments), HookTree(x, y, **arguments)
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert len(swept.nodes) > 3
    assert_same_nodes(swept, hooked, same_bits)


def narrow_frames(seed, rows):
    """Numbers stored narrow (float32 thresholds are stored as float32 writes them, int8 ones as whole
    numbers) beside texts with missing values."""
    x, y = random_frames(seed, rows, missing_share=0.1)
    for frame in (x, y):
        frame["a"] = frame["a"].astype(np.float32)
        frame["b"] = frame["b"].astype(np.int8)
        frame["city"] = frame["city"].where(frame["a"].notna(), None)
    return x, y


@pytest.mark.parametrize("frames, score_feature, categorical, continuous", [
    (lambda: random_frames(0, 600), "f", ["b", "city", "f", "t"], ["a", "c", "d"]),
    (lambda: random_frames(2, 400, missing_share=0.3), "a", ["city", "f", "t"], ["a", "b", "c", "d"]),
    (lambda: number_frames(1, 600), "f", ["k", "w", "f", "t"], ["a"]),
    (lambda: narrow_frames(3, 600), "f", ["city", "f", "t"], ["a", "b", "c", "d"]),
])
@pytest.mark.parametrize("measure", [kl_divergence, earth_mover_distance])
def test_children_scored_by_the_split_that_made_them_score_as_their_own_rows(monkeypatch, frames, score_feature,
                                                                             categorical, continuous, measure):
    # A child takes the score the core gave the side it holds; counted again from its own rows, every
    # node scores the same, bit for bit.
    x, y = frames()
    arguments = dict(score_feature=score_feature, target_feature="t", measure=measure, min_samples=8,
                     categorical=categorical, continuous=continuous, threshold=5.0, max_depth=4)
    taken = grown_nodes(VorqConceptDriftDecisionTree(x, y, **arguments))
    monkeypatch.setattr(growth.NodeGrowth, "child_made", lambda *arguments: None)
    counted = grown_nodes(VorqConceptDriftDecisionTree(x, y, **arguments))
    assert len(taken) == len(counted) > 3
    for mine, theirs in zip(taken, counted):
        assert mine[0] == theirs[0] and same_bits(mine[1], theirs[1]) and mine[2:] == theirs[2:], mine[0]
