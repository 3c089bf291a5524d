"""Split search and growth of the query engine: candidates from dataset queries, the comparison
of candidates, the mask and segment texts of the children, and the growth order."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import LabelEncoder

from vorq import rule_text
from vorq.algorithms.abstract_dataset_decision_tree import SplitMode, TreeNode
from vorq.datasets.abstract_dataset import DatasetSegment


def recorded(tree, monkeypatch):
    """The (feature, value) of every candidate the search scores, in order."""
    calls = []
    for name in ("score_split_categorical", "score_split_continuous"):
        original = getattr(tree, name)

        def record(anode, split_value, split_feature, original=original):
            calls.append((split_feature, split_value))
            return original(anode, split_value, split_feature)

        monkeypatch.setattr(tree, name, record)
    return calls


def root_of(tree):
    root = TreeNode(tree.x, dataset_segment=tree.dataset_segment)
    root.score = tree.calculate_score(root)
    return root


@pytest.mark.parametrize(
    "rows, min_samples, points",
    [
        (1000, 2, [round(0.01 * i, 10) for i in range(1, 100)]),
        (199, 2, 98),
        (50, 2, [round(0.04 * i, 10) for i in range(1, 25)]),
        (30, 10, [1 / 3, 2 / 3]),
        (4, 2, [0.5]),
        (3, 2, []),
    ],
)
def test_quantile_points_follow_the_node_size(make_simple, TargetMeanTree, monkeypatch, rows, min_samples, points):
    dataset = make_simple(pd.DataFrame({"v": np.arange(rows, dtype=float), "y": np.arange(rows) % 2}))
    asked = []
    quantiles = dataset.quantiles
    monkeypatch.setattr(dataset, "quantiles", lambda *args, **kw: asked.append(args[1]) or quantiles(*args, **kw))
    tree = TargetMeanTree(dataset, min_samples=min_samples)
    candidates = recorded(tree, monkeypatch)
    tree.find_best_split(root_of(tree))
    levels = asked[0] if asked else []
    if isinstance(points, int):
        assert len(levels) == points
    else:
        assert [round(level, 10) for level in levels] == [round(point, 10) for point in points]
    if rows == 3:
        assert asked == [[]] and candidates == [("v", 1.0)]  # the median
    else:
        assert [value for _, value in candidates] == sorted(set(quantiles("v", levels)))


def test_coinciding_quantiles_collapse(make_simple, TargetMeanTree, monkeypatch):
    dataset = make_simple(pd.DataFrame({"v": [1.0, 2.0, 3.0] * 333 + [4.0], "y": [0, 1] * 500}))
    tree = TargetMeanTree(dataset)
    candidates = recorded(tree, monkeypatch)
    tree.find_best_split(root_of(tree))
    assert [value for _, value in candidates] == [1.0, 2.0, 3.0]


def test_median_mode_falls_back_on_the_mean(make_simple, TargetMeanTree, monkeypatch, caplog):
    dataset = make_simple(pd.DataFrame({"v": [1.0, 5.0, 5.0], "y": [0, 1, 1]}))
    tree = TargetMeanTree(dataset, cont_split_mode=SplitMode.MEDIAN, min_samples=1)
    candidates = recorded(tree, monkeypatch)
    with caplog.at_level(logging.DEBUG, logger="TargetMeanTree"):
        tree.find_best_split(root_of(tree))
    assert candidates == [("v", 11 / 3)]
    messages = caplog.messages
    assert messages[0] == "Testing split on continuous column v using SplitMode.MEDIAN"
    assert "Quantiles = [0.5]" in messages and not any(m.startswith("Quantile Step") for m in messages)


def test_debug_texts_of_one_search(people, TargetMeanTree, caplog):
    tree = TargetMeanTree(people, split_on_features=["city"])
    with caplog.at_level(logging.DEBUG, logger="TargetMeanTree"):
        best = tree.find_best_split(root_of(tree))
    messages = caplog.messages
    assert messages[:2] == ['Testing split on categorical column "city"', "'city' split values = ('Oslo', 'Paris', 'Rome')"]
    assert messages[2].startswith("city == Oslo = 3 members city != Oslo = 7 members")
    assert 'Previous Best Split "None"' in messages and messages[-1] == f"Best Split '{best}'"
    assert best[2:5] == ("city", "Paris", 0.6) and best[0] == (5, 5) and best[5] == (0.6, 0.0)


def test_features_without_a_candidate(make_simple, TargetMeanTree, monkeypatch, caplog):
    frame = pd.DataFrame({"flat": [2.0] * 6, "one": ["a"] * 6, "odd": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "y": [0, 1] * 3})
    dataset = make_simple(frame, categorical=("one",))
    monkeypatch.setattr(dataset, "is_continuous_feature", lambda name: name == "flat")
    tree = TargetMeanTree(dataset)
    with caplog.at_level(logging.DEBUG, logger="TargetMeanTree"):
        assert tree.find_best_split(root_of(tree)) is None
    assert caplog.messages == [
        "Testing split on continuous column flat using SplitMode.PERCENTILES", "No split", "Best Split 'None'",
        'Testing split on categorical column "one"', "'one' split values = ('a',)", "No split", "Best Split 'None'",
        "Best Split 'None'",
    ]


def test_no_scored_candidate_gives_no_split(people, TargetMeanTree, monkeypatch):
    tree = TargetMeanTree(people)
    monkeypatch.setattr(tree, "score_split", lambda anode, **kw: ((5, 5), None, (None, None), None))
    assert tree.find_best_split(root_of(tree)) is None


def test_mirror_splits_keep_the_first_category(make_simple, TargetMeanTree):
    frame = pd.DataFrame({"k": ["b", "a", "b", "a"], "y": [0, 1, 0, 1]})
    tree = TargetMeanTree(make_simple(frame, categorical=("k",)), maximize=False)
    assert tree.find_best_split(root_of(tree))[2:6] == ("k", "a", 0.0, (1.0, 0.0))


def test_a_missing_category_is_no_candidate(make_simple, TargetMeanTree, monkeypatch):
    frame = pd.DataFrame({"k": ["a", None, "a", None, "b", "b"], "y": [1, 0, 1, 0, 0, 0]})
    tree = TargetMeanTree(make_simple(frame, categorical=("k",)))
    candidates = recorded(tree, monkeypatch)
    tree.build_decision_tree()
    assert candidates[:2] == [("k", "a"), ("k", "b")]
    assert [node.x_mask for node in tree.nodes[1:3]] == ["`k` == 'a'", "`k` != 'a'"]
    assert tree.nodes[2].number_of_samples == 4  # the missing values go right


def test_growth_order_positions_and_scores(people, TargetMeanTree, monkeypatch):
    tree = TargetMeanTree(people, threshold=0.9)
    calls = []
    calculate = tree.calculate_score
    monkeypatch.setattr(tree, "calculate_score", lambda anode: calls.append(anode) or calculate(anode))
    tree.build_decision_tree()
    assert len(calls) == 1 and calls[0] is tree.nodes[0]
    root, left, right = tree.nodes[:3]
    assert root.child_indices == [1, 2] and (left.parent_index, right.parent_index) == (0, 0)
    assert (left.x_mask, right.x_mask) == ("`city` == 'Paris'", "`city` != 'Paris'")
    assert (left.segment_name, right.segment_name) == ('`city` == "Paris"', '`city` != "Paris"')
    assert (left.score, right.score, left.depth) == (0.6, 0.0, 1)
    assert left.child_indices == [3, 4] and tree.nodes[3].parent_index == 1
    assert tree.nodes[3].x_mask.startswith("`city` == 'Paris' and ")
    for node in tree.nodes:
        assert node.depth == (node.x_mask.count(" and ") + 1 if node.x_mask else 0)
        assert node.number_of_samples == people.filter_count(node.x_mask)
    # node 1's whole subtree is grown before node 2 is expanded
    right_children = [i for i, node in enumerate(tree.nodes) if node.parent_index == 2]
    assert not right_children or min(right_children) > max(i for i, n in enumerate(tree.nodes) if n.depth >= 2
                                                            and n.x_mask.startswith("`city` == 'Paris'"))
    shape = [(n.x_mask, n.segment_name, n.score, n.child_indices) for n in tree.nodes]
    tree.build_decision_tree()
    assert [(n.x_mask, n.segment_name, n.score, n.child_indices) for n in tree.nodes] == shape


def test_a_stopped_or_unsplittable_root_stays_alone(people, TargetMeanTree, monkeypatch, caplog):
    tree = TargetMeanTree(people, threshold=0.1)
    monkeypatch.setattr(tree, "find_best_split", lambda anode: pytest.fail("searched"))
    with caplog.at_level(logging.DEBUG, logger="TargetMeanTree"):
        tree.build_decision_tree()
    assert len(tree.nodes) == 1 and tree.nodes[0].score == 0.3 and caplog.messages == []
    tree = TargetMeanTree(people)
    monkeypatch.setattr(tree, "find_best_split", lambda anode: None)
    with caplog.at_level(logging.DEBUG, logger="TargetMeanTree"):
        tree.build_decision_tree()
    assert len(tree.nodes) == 1 and caplog.messages == ["Expanding node root with 10 samples and score = 0.3"]


def test_debug_records_of_one_expansion(people, TargetMeanTree, caplog):
    tree = TargetMeanTree(people, max_depth=1, split_on_features=["city"])
    with caplog.at_level(logging.DEBUG, logger="TargetMeanTree"):
        tree.build_decision_tree()
    growth = [m for m in caplog.messages if m.split(" ")[0] in ("Expanding", "Best", "Creating") and "'" not in m]
    assert growth == [
        "Expanding node root with 10 samples and score = 0.3",
        "Best split is for feature city for value Paris with score 0.6",
        'Creating split `city` == "Paris"',
        'Creating split `city` != "Paris"',
    ]


@pytest.mark.parametrize(
    "feature, value, symbol, mask, name",
    [
        ("owner", 3, "==", "`owner` == 3", "`owner` == 3"),
        ("city", "red", "==", "`city` == 'red'", '`city` == "red"'),
        ("income", 30.0, "<=", "`income` <= 30.0", "`income` <= 30.0"),
        ("income", np.float64(1e-05), ">", "`income` > 1e-05", "`income` > 1e-05"),
        ("city", "it's", "!=", "`city` != 'it\\'s'", '`city` != "it\'s"'),
        ("city", "a\\b\nc", "==", "`city` == 'a\\\\b\nc'", '`city` == "a\\\\b\nc"'),
        ("city", np.bool_(True), "==", "`city` == True", "`city` == True"),
        ("owner", True, "==", "`owner` == True", "`owner` == True"),
        ("owner", np.int64(2), "!=", "`owner` != 2", "`owner` != 2"),
    ],
)
def test_mask_clause_and_segment_name_of_a_child(people, TargetMeanTree, feature, value, symbol, mask, name):
    tree = TargetMeanTree(people)
    root = root_of(tree)
    child = tree.create_split_node(root, value, symbol, feature)
    assert (child.x_mask, child.segment_name, child.depth, child.y_mask, child.y_dataset) == (mask, name, 1, None, None)
    grandchild = tree.create_split_node(child, 40, "<=", "age")
    assert grandchild.x_mask == mask + " and `age` <= 40" and grandchild.segment_name == name + " and `age` <= 40"


def test_a_text_value_reads_back_as_itself(make_simple, TargetMeanTree):
    frame = pd.DataFrame({"k": ["it's", "a\\b", "x and y", "plain"] * 2, "y": [1, 0, 1, 0] * 2})
    tree = TargetMeanTree(make_simple(frame, categorical=("k",)), min_samples=1)
    root = root_of(tree)
    for value in ("it's", "a\\b", "x and y"):
        assert tree.create_split_node(root, value, "==", "k").number_of_samples == 2


def test_an_encoded_feature_masks_the_code_and_shows_the_label(make_simple, TargetMeanTree):
    frame = pd.DataFrame({"k": [0, 1, 2, 1], "y": [1, 0, 1, 0]})
    encoder = LabelEncoder().fit(["blue", "green", "red"])
    tree = TargetMeanTree(make_simple(frame, categorical=("k",)), encoders={"k": encoder})
    child = tree.create_split_node(root_of(tree), 1, "==", "k")
    assert (child.x_mask, child.segment_name, child.number_of_samples) == ("`k` == 1", '`k` == "green"', 2)


def test_disjoint_masks_repeat_the_rule_over_y(people, TargetMeanTree):
    tree = TargetMeanTree(people, y=people, disjoint_mask=True, max_depth=2)
    tree.build_decision_tree()
    assert tree.nodes[0].y_dataset is people and tree.nodes[0].y_mask is None
    assert all(node.y_mask == node.x_mask for node in tree.nodes[1:])
    plain = TargetMeanTree(people, y=people, max_depth=2)
    plain.build_decision_tree()
    assert plain.nodes[0].y_dataset is None
    assert all(node.y_mask is None and node.y_dataset is people for node in plain.nodes[1:])


def test_missing_values_of_a_continuous_split_go_to_its_right_child(make_simple, TargetMeanTree):
    frame = pd.DataFrame({"v": [1.0, 2.0, np.nan, 4.0, np.nan, 6.0, 7.0, 8.0], "y": [0, 0, 1, 0, 1, 1, 1, 1]})
    dataset = make_simple(frame)
    tree = TargetMeanTree(dataset, max_depth=1, threshold=0.9)
    tree.build_decision_tree()
    left, right = tree.nodes[1:3]
    # a quantile of the values present, not a value of the data; the rows without v (target 1) go
    # right, with 7 and 8
    assert (left.number_of_samples, right.number_of_samples) == (4, 4)
    assert (left.x_mask, right.x_mask) == ("`v` <= 6.75", "not `v` <= 6.75")
    assert (left.segment_name, right.segment_name) == ("`v` <= 6.75", "not `v` <= 6.75")
    masks = [rule_text.evaluate(frame, node.segment_name) for node in (left, right)]
    assert (masks[0] ^ masks[1]).all()


def test_a_dataset_error_reaches_the_caller_and_the_tree_stays_as_grown(people, TargetMeanTree, monkeypatch):
    tree = TargetMeanTree(people)
    count = people.filter_count
    monkeypatch.setattr(
        people, "filter_count",
        lambda condition, segment=DatasetSegment.ALL: count(condition, segment)
        if "!=" not in condition and " > " not in condition else (_ for _ in ()).throw(KeyError(condition)),
    )
    monkeypatch.setattr(tree, "score_split", lambda anode, split_value, split_feature, split_symbol: (
        (5, 5), None, (0.9, 0.1), 0.9))
    with pytest.raises(KeyError):
        tree.build_decision_tree()
    assert len(tree.nodes) == 1
