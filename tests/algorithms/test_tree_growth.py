"""Split search and growth of the array engine, and the proof that the C++ path and the NumPy
reference grow the very same trees."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq._trees import split_search
from vorq.algorithms.abstract_decision_tree import TreeNode

pytestmark = pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")


def shape_of(tree):
    """Everything growth decides, node by node in position order; scores bit for bit."""
    return [
        (
            node.segment_name,
            repr(node.score),
            node.number_of_samples,
            node.depth,
            node.parent_index,
            list(node.child_indices),
            np.asarray(node.x_mask).tobytes(),
            np.asarray(node.y_mask).tobytes(),
        )
        for node in tree.nodes
    ]


def random_case(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(30, 400))
    kind = seed % 7
    x = pd.DataFrame(
        {
            "ints": rng.integers(0, 40, n),
            "floats": rng.normal(50.0, 15.0, n),
            "ties": np.round(rng.normal(0.0, 1.0, n), 1),
            "level": rng.integers(0, 5, n),
        }
    )
    settings = {"continuous": ["ints", "floats", "ties"], "categorical": ["level"], "threshold": 0.8, "max_depth": 6}
    if kind == 1:
        x.loc[rng.random(n) < 0.15, "floats"] = np.nan
        x.loc[rng.random(n) < 0.1, "ties"] = np.nan
    elif kind == 2:
        x = x.iloc[:93].reset_index(drop=True)
        settings.update(min_samples=1, max_depth=7)
    elif kind == 3:
        x["ints"] = 7
        x["floats"] = 2.5
    elif kind == 4:
        x["city"] = rng.choice(["Paris", "Rome", "Oslo", "New York"], len(x))
        x.loc[rng.random(len(x)) < 0.1, "floats"] = np.nan
        settings["categorical"] = ["level", "city"]
    elif kind == 5:
        x["level"] = x["level"].astype(float)
        x.loc[rng.random(len(x)) < 0.1, "level"] = np.nan
        settings.update(find_most_granular=True, min_samples=int(rng.integers(1, 6)))
    elif kind == 6:
        x["ints"] = rng.integers(-(2**40), 2**40, len(x))
        settings.update(maximize=False, threshold=0.2)
    m = len(x)
    signal = (x["ints"].to_numpy() % 7 < 3) * 0.5 + (x["level"].to_numpy() == 2) * 0.4
    y = pd.DataFrame({"target": np.round(signal + rng.random(m) * 0.3, 2)})
    return x, y, settings


@pytest.mark.parametrize("seed", range(28))
def test_kernel_and_reference_grow_identical_trees(seed, use_reference, MeanTree):
    x, y, settings = random_case(seed)
    fast = MeanTree(x, y, **settings)
    fast.build_decision_tree()
    use_reference()
    reference = MeanTree(x, y, **settings)
    reference.build_decision_tree()
    assert len(fast.nodes) > 1 or x.nunique().max() < 2
    assert shape_of(fast) == shape_of(reference)
    for simplify in (True, False):
        fast_segments = fast.get_all_segments(simplify=simplify, include_segments_below_min=True)
        reference_segments = reference.get_all_segments(simplify=simplify, include_segments_below_min=True)
        assert list(fast_segments) == list(reference_segments)
        assert [repr(s.score) for s in fast_segments.values()] == [repr(s.score) for s in reference_segments.values()]
    assert fast.as_dot() == reference.as_dot()


def test_numeric_columns_go_through_the_kernel(monkeypatch, small_frame, MeanTree):
    calls = []
    real = split_search._core

    class Spy:
        def __getattr__(self, name):
            calls.append(name)
            return getattr(real, name)

    monkeypatch.setattr(split_search, "_core", Spy())
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"], threshold=0.99)
    tree.build_decision_tree()
    assert {"split_quantile_candidates", "split_child_mask"} <= set(calls)


def test_overridden_accessor_hook_is_used_and_grows_the_same_tree(small_frame, MeanTree):
    x, y = small_frame
    seen = []

    class GenericValues(MeanTree):
        def get_x_masked_feature(self, anode, afeature=None):
            seen.append(afeature)
            return np.asarray(super().get_x_masked_feature(anode, afeature), dtype=object)

    custom = GenericValues(x, y, continuous=["age", "income"], threshold=0.99)
    custom.build_decision_tree()
    plain = MeanTree(x, y, continuous=["age", "income"], threshold=0.99)
    plain.build_decision_tree()
    assert seen and shape_of(custom) == shape_of(plain)


def test_positions_rules_and_masks(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"], threshold=1.5, max_depth=2)
    tree.build_decision_tree()
    root, left, right = tree.nodes[:3]
    assert root.child_indices == [1, 2] and left.parent_index == 0 == right.parent_index
    assert root.y_mask is root.x_mask and left.y_mask is left.x_mask
    assert [n.depth for n in tree.nodes] == [0, 1, 1, 2, 2, 2, 2]
    assert tree.nodes[1].child_indices == [3, 4] and tree.nodes[2].child_indices == [5, 6]
    feature, symbol, _ = left.segment_name.split(" ")
    assert feature.startswith("`") and symbol in ("<=", "==")
    assert tree.nodes[3].segment_name.startswith(left.segment_name + " and ")
    assert all(node.score is not None for node in tree.nodes)
    assert (left.x_mask | right.x_mask).tolist() == root.x_mask.tolist()
    assert not (left.x_mask & right.x_mask).any()
    nodes = tree.nodes
    tree.build_decision_tree()
    assert tree.nodes is nodes and len(nodes) == 7 and nodes[0] is not root


def test_stop_at_root_and_unscorable_split(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"], threshold=0.1)
    tree.build_decision_tree()
    assert len(tree.nodes) == 1 and tree.nodes[0].score == 0.5

    class NoScore(MeanTree):
        def score_split(self, *args, **kwargs):
            return None

    tree = NoScore(x, y, continuous=["age", "income"], threshold=0.99)
    tree.build_decision_tree()
    assert len(tree.nodes) == 1 and tree.find_best_split(tree.nodes[0]) is None


def test_nan_rows_in_a_continuous_split_belong_to_neither_child(MeanTree):
    x = pd.DataFrame({"v": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0], "c": [0, 0, 1, 1, np.nan, 1]})
    y = pd.DataFrame({"t": [0.0, 0.0, 0.0, 1.0, 1.0, 1.0]})
    tree = MeanTree(x, y, continuous=["v"], categorical=["c"], threshold=2.0, max_depth=1, split_on_features=["v"])
    node = tree.nodes_root = TreeNode(x_mask=np.ones(6, dtype=bool))
    left = tree.create_split_node(node, split_search.less_or_equal, 3.0, "<=", "v")
    right = tree.create_split_node(node, split_search.greater_than, 3.0, ">", "v")
    assert left.x_int_mask == [0, 1] and right.x_int_mask == [3, 4, 5]
    left = tree.create_split_node(node, split_search.equal_to, 1.0, "==", "c")
    right = tree.create_split_node(node, split_search.not_equal_to, 1.0, "!=", "c")
    assert left.x_int_mask == [2, 3, 5] and right.x_int_mask == [0, 1, 4]
    assert left.segment_name == "`c` == 1.0" and left.depth == 1


def test_disjoint_mask_splits_y_by_its_own_column(MeanTree):
    x = pd.DataFrame({"v": [1, 2, 3, 4]})
    y = pd.DataFrame({"v": [4, 1, 1, 4, 2], "t": [1.0, 0.0, 0.0, 1.0, 0.0]})

    class YScore(MeanTree):
        def calculate_score(self, anode):
            return float(len(anode.y_int_mask))

        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            return float(split_function(self.get_x_masked_feature(anode, split_feature), split_value).sum())

    tree = YScore(x, y, continuous=["v"], threshold=99.0, max_depth=1, disjoint_mask=True)
    tree.build_decision_tree()
    root, left, right = tree.nodes
    assert len(root.y_mask) == 5 and root.y_mask is not root.x_mask
    assert left.segment_name == "`v` <= 2.5" and left.y_int_mask == [1, 2, 4] and right.y_int_mask == [0, 3]
    missing = YScore(x, y[["t"]], continuous=["v"], threshold=99.0, disjoint_mask=True)
    with pytest.raises(ValueError):
        missing.build_decision_tree()


def test_ties_keep_the_first_feature_and_the_smaller_value(MeanTree):
    x = pd.DataFrame({"b": [1, 2, 3, 4], "a": [1, 2, 3, 4]})
    y = pd.DataFrame({"t": [0.0, 1.0, 0.0, 1.0]})

    class Constant(MeanTree):
        def score_split(self, *args, **kwargs):
            return 0.5

    tree = Constant(x, y, categorical=["a", "b"], continuous=["z"])
    assert tree.find_best_split(TreeNode(x_mask=np.ones(4, dtype=bool))) == ("b", 1, 0.5)

    class FirstNan(MeanTree):
        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            return float("nan") if split_value == 1 else 0.9

    feature, value, score = FirstNan(x, y, categorical=["b"], continuous=["a"]).find_best_split(
        TreeNode(x_mask=np.ones(4, dtype=bool))
    )
    assert (feature, value) == ("b", 1) and score != score


def test_search_messages(caplog, MeanTree):
    x = pd.DataFrame({"f": [1.0, 5.0, 5.0], "c": ["a", "a", "a"], "skip": [1, 2, 3], "other": [1, 2, 3]})
    y = pd.DataFrame({"t": [0.0, 1.0, 1.0]})
    tree = MeanTree(x, y, continuous=["f"], categorical=["c"], split_on_features=["f", "c", "other"])
    with caplog.at_level(logging.DEBUG, logger="MeanTree"):
        best = tree.find_best_split(TreeNode(x_mask=np.ones(3, dtype=bool)))
    messages = [record.getMessage() for record in caplog.records if record.name == "MeanTree"]
    assert best == ("f", 11 / 3, 1.0)
    assert messages == [
        "Testing split on continuous colummn f",
        "Quantile Step = 0.6666666666666666",
        "Quantiles = []",
        "Split Issues on f = {1.0: 1, 5.0: 2}",
        "f split values =  [3.6666666666666665] , 1",
        "Split Score at 3.6666666666666665 = 1.0",
        'Previous Best Split "None"',
        "Best Split \"('f', 3.6666666666666665, 1.0)\"",
        'Testing split on categorical colummn "c"',
        '"c" split values =  [\'a\']',
        "No split",
        "Best Split \"('f', 3.6666666666666665, 1.0)\"",
        "Best Split \"('f', 3.6666666666666665, 1.0)\"",
    ]


def test_a_missing_value_goes_right_and_both_children_are_linked_and_scored(MeanTree):
    x = pd.DataFrame({"v": [1.0, np.nan, 3.0, 4.0]})
    y = pd.DataFrame({"t": [0.0, 1.0, 0.0, 1.0]})
    offered = []

    class Constant(MeanTree):
        def calculate_score(self, anode):
            return 0.0

        def score_split(self, *args, **kwargs):
            return 0.5

        def stop_split(self, anode):
            offered.append(anode.number_of_samples)
            return anode.depth >= 1

    tree = Constant(x, y, continuous=["v"])
    tree.build_decision_tree()
    root, left, right = tree.nodes
    # The threshold is the median of the values present; the row without a value takes the right side.
    assert left.segment_name == "`v` <= 3.0" and right.segment_name == "not `v` <= 3.0"
    assert left.x_int_mask == [0, 2] and right.x_int_mask == [1, 3]
    assert (left.score, right.score) == (0.0, 0.0) and offered == [4, 2, 2]
    assert root.child_indices == [1, 2] and left.parent_index == right.parent_index == 0


def test_a_split_whose_child_holds_every_row_of_its_parent_is_never_made(MeanTree):
    # A scoring hook that reads other values than the child masks select: the score sees two sides
    # where the mask puts every row on one, so the same split would be chosen again below it.
    class Positions(MeanTree):
        def get_x_masked_feature(self, anode, afeature=None):
            return np.arange(anode.number_of_samples, dtype=np.float64)

    x = pd.DataFrame({"v": [5.0] * 6})
    y = pd.DataFrame({"t": [0.0, 1.0, 0.0, 1.0, 1.0, 0.0]})
    tree = Positions(x, y, continuous=["v"], threshold=2.0, max_depth=30)  # the depth limit only bounds a failure
    tree.build_decision_tree()
    assert len(tree.nodes) == 1 and tree.nodes[0].isleaf()
