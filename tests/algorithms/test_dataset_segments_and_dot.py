"""Segment read-out and DOT rendering of the query engine."""
from __future__ import annotations

import pandas as pd
import pytest

from vorq.algorithms.abstract_dataset_decision_tree import TreeNode
from vorq.datasets.abstract_dataset import DatasetSegment


def node(dataset, name, score, rows, parent=-1, children=()):
    made = TreeNode(dataset, segment_name=name, number_of_samples=rows)
    made.score, made.parent_index = score, parent
    made.child_indices.extend(children)
    return made


@pytest.fixture
def handmade(people, TargetMeanTree):
    """root (0.3, 10 rows) -> age <= 40 (0.9, 3) and age > 40 (0.1, 7); the latter -> two more."""
    tree = TargetMeanTree(people, threshold=0.5, min_samples=2)
    tree.nodes[:] = [
        node(people, "", 0.3, 10, children=(1, 2)),
        node(people, "`age` <= 40", 0.9, 3, parent=0),
        node(people, "`age` > 40", 0.1, 7, parent=0, children=(3, 4)),
        node(people, '`age` > 40 and `city` == "Paris"', 0.8, 2, parent=2),
        node(people, '`age` > 40 and `city` != "Paris"', None, 1, parent=2),
    ]
    return tree


def test_an_ungrown_tree_reads_out_empty(people, TargetMeanTree):
    tree = TargetMeanTree(people)
    assert tree.get_segments() == {} and tree.get_all_segments(include_segments_below_min=True) == {}
    assert tree.as_dot() == 'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n\n}'


def test_segments_right_subtree_first_and_summaries(handmade, people):
    segments = handmade.get_segments()
    assert list(segments) == ['`age` > 40.0 and `city`  == "Paris"', "`age` <= 40.0"]
    deep = segments['`age` > 40.0 and `city`  == "Paris"']
    assert deep.business_rule_or_mask is None and deep.raw_business_rule == '`age` > 40 and `city` == "Paris"'
    assert deep.parent_business_rule == "`age` > 40" and deep.total_number_of_samples == 10
    child = segments["`age` <= 40.0"]
    assert (child.score, child.number_of_samples, child.parent_business_rule) == (0.9, 3, "")


def test_all_segments_hide_small_subtrees(handmade):
    assert list(handmade.get_all_segments()) == ["all", "`age` > 40.0", "`age` <= 40.0"]
    every = handmade.get_all_segments(simplify=False, include_segments_below_min=True)
    assert list(every) == ["all", "`age` > 40", '`age` > 40 and `city` != "Paris"', '`age` > 40 and `city` == "Paris"',
                           "`age` <= 40"]
    root = every["all"]
    assert (root.raw_business_rule, root.parent_business_rule, root.score) == ("", None, 0.3)
    handmade.nodes[2].number_of_samples = 2
    assert list(handmade.get_all_segments()) == ["all", "`age` <= 40.0"]


def test_a_root_alone_and_simplify_calls(people, TargetMeanTree, monkeypatch):
    tree = TargetMeanTree(people)
    tree.nodes[:] = [node(people, "", 0.3, 10)]
    monkeypatch.setattr(tree, "is_node_segment_valid", lambda anode: anode.isleaf())
    assert list(tree.get_segments()) == ["all"] and list(tree.get_all_segments(False)) == ["all"]
    tree.nodes[0].number_of_samples = 2
    assert tree.get_all_segments() == {} and list(tree.get_all_segments(True, True)) == ["all"]


def test_equal_names_keep_the_later_node_in_the_earlier_place(handmade, monkeypatch):
    calls = []
    monkeypatch.setattr(handmade, "simplify_segment_name", lambda text: calls.append(text) or "same")
    every = handmade.get_all_segments(include_segments_below_min=True)
    assert list(every) == ["all", "same"] and every["same"].raw_business_rule == "`age` <= 40"
    assert len(calls) == 4
    calls.clear()
    handmade.get_segments(simplify=False)
    assert calls == []


def test_totals_count_every_part(make_simple, TargetMeanTree):
    frames = [pd.DataFrame({"v": range(n), "y": [0, 1] * (n // 2)}) for n in (60, 20, 20)]
    tree = TargetMeanTree(make_simple(*frames), dataset_segment=DatasetSegment.VALIDATION, threshold=0.2, max_depth=2)
    tree.build_decision_tree()
    summaries = tree.get_all_segments(include_segments_below_min=True).values()
    assert tree.number_of_samples == 20 and {s.total_number_of_samples for s in summaries} == {100}
    assert tree.nodes[0].number_of_samples == 20


def test_dot_of_a_handmade_tree(handmade):
    assert handmade.as_dot() == (
        'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n'
        '0 [label = "score = 0.3000\nsize = 10", color = blue, shape=circle]\n'
        '0 -> 1 [label = "`age` <= 40"]\n'
        '0 -> 2 [label = "`age` > 40"]\n'
        '2 [label = "score = 0.1000\nsize = 7", color = blue, shape=circle]\n'
        '2 -> 3 [label = "`city` == \\"Paris\\""]\n'
        '2 -> 4 [label = "`city` != \\"Paris\\""]\n'
        '4 [label = "score = None\nsize = 1", color = blue, shape=square]\n'
        '3 [label = "score = 0.8000\nsize = 2", color = red, shape=circle]\n'
        '1 [label = "score = 0.9000\nsize = 3", color = red, shape=circle]\n'
        "\n}"
    )


def test_dot_calls_and_escapes(handmade, monkeypatch):
    titles, tested = [], []
    monkeypatch.setattr(handmade, "get_title", lambda: titles.append(1) or 'a "quoted" \\ title')
    exceeds = handmade.exceeds_threshold
    monkeypatch.setattr(handmade, "exceeds_threshold", lambda anode: tested.append(anode) or exceeds(anode))
    handmade.nodes[1].segment_name = '`k` == "dark and light"'
    text = handmade.as_dot()
    assert len(titles) == 1 and len(tested) == 5
    assert 'label="a \\"quoted\\" \\\\ title"' in text and '0 -> 1 [label = "light\\""]' in text
