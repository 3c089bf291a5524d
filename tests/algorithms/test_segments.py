"""Segment listing and the summary records."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms.abstract_decision_tree import TreeNode
from vorq.algorithms.segment_types import SegmentSummary


def test_summary_defaults_and_fields():
    summary = SegmentSummary(None, 0.5, 3, 10)
    assert summary.raw_business_rule == "" and summary.parent_business_rule is None
    assert summary[1:4] == (0.5, 3, 10)
    with pytest.raises(AttributeError):
        summary.score = 1.0


def grown_by_hand(tree, scores, sizes, names):
    """The seven-node tree of positions 0; 1, 2; 3, 4 under 1; 5, 6 under 2."""
    tree.nodes = []
    for score, size, name in zip(scores, sizes, names):
        node = TreeNode(x_mask=np.arange(10) < size, segment_name=name)
        node.score = score
        tree.nodes.append(node)
    for parent, children in ((0, [1, 2]), (1, [3, 4]), (2, [5, 6])):
        tree.nodes[parent].child_indices = children
        for child in children:
            tree.nodes[child].parent_index = parent
    return tree


NAMES = [
    "",
    "`age` <= 40.0",
    "`age` > 40.0",
    "`age` <= 40.0 and `city` == \"Paris\"",
    "`age` <= 40.0 and `city` != \"Paris\"",
    "`age` > 40.0 and `age` <= 50.0",
    "`age` > 40.0 and `age` > 50.0",
]


@pytest.fixture
def seven(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"])
    return grown_by_hand(tree, [0.9] * 7, [10, 6, 4, 3, 3, 2, 2], NAMES)


def test_visiting_order_keys_and_fields(seven):
    segments = seven.get_all_segments(include_segments_below_min=True)
    assert list(segments) == [
        "all",
        "`age` > 40.0",
        "`age` > 50.0",
        "40.0 < `age` <= 50.0",
        "`age` <= 40.0",
        "`age` <= 40.0 and `city` != \"Paris\"",
        "`age` <= 40.0 and `city`  == \"Paris\"",
    ]
    root = segments["all"]
    assert root.raw_business_rule == "" and root.parent_business_rule is None
    assert root.business_rule_or_mask is seven.nodes[0].x_mask and root.total_number_of_samples == 10
    assert segments["`age` > 40.0"].parent_business_rule == ""
    assert segments["`age` > 50.0"].parent_business_rule == "`age` > 40.0"
    raw = seven.get_segments(simplify=False)
    assert list(raw) == ["all"] + [NAMES[i] for i in (2, 6, 5, 1, 4, 3)]
    assert [s.raw_business_rule for s in raw.values()] == [NAMES[i] for i in (0, 2, 6, 5, 1, 4, 3)]


def test_validity_and_size_rules(seven):
    seven.nodes[2].score = None  # not a segment, but its subtree still is visited
    seven.nodes[1].score = 0.1
    segments = seven.get_segments(simplify=False)
    assert NAMES[2] not in segments and NAMES[1] not in segments and NAMES[6] in segments
    everything = seven.get_all_segments(simplify=False)
    assert list(everything) == ["all", NAMES[2], NAMES[1], NAMES[4], NAMES[3]]  # 2-row nodes are cut off
    assert everything[NAMES[2]].score is None
    seven.nodes[2].x_mask = np.arange(10) < 2
    seven.nodes[2].number_of_samples = 2
    assert list(seven.get_all_segments(simplify=False)) == ["all", NAMES[1], NAMES[4], NAMES[3]]


def test_simplified_collisions_keep_the_first_place_and_the_last_summary(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"])
    names = ["", "`age` <= 40.0", "`age` > 40.0", "`age` <= 40.0 and `age` <= 45.0", "x", "y", "z"]
    names[4] = "`age` <= 40.0 and `age` > 45.0"
    grown_by_hand(tree, [0.9, 0.9, 0.9, 0.8, 0.9, 0.9, 0.9], [10, 6, 4, 3, 3, 2, 2], names)
    tree.nodes[2].child_indices = []
    tree.nodes = tree.nodes[:5]
    segments = tree.get_segments()
    assert list(segments) == ["all", "`age` > 40.0", "`age` <= 40.0", "45.0 < `age` <= 40.0"]
    assert segments["`age` <= 40.0"].score == 0.8  # node 3, visited after node 1
    assert segments["`age` <= 40.0"].raw_business_rule == names[3]


def test_ungrown_tree_lists_nothing(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"])
    assert tree.get_segments() == {} and tree.get_all_segments(include_segments_below_min=True) == {}


def test_grown_tree_lists_every_node_on_request(small_frame, MeanTree):
    x, y = small_frame
    tree = MeanTree(x, y, continuous=["age", "income"], threshold=1.5, max_depth=3)
    tree.build_decision_tree()
    everything = tree.get_all_segments(simplify=False, include_segments_below_min=True)
    assert len(everything) == len(tree.nodes)
    assert sum(s.number_of_samples for s in everything.values() if s.raw_business_rule.count(" and ") == 0) == 20


def test_a_tree_of_our_own_grows_lists_and_draws():
    from vorq.algorithms.abstract_decision_tree import VorqBaseDecisionTree

    class PositiveRate(VorqBaseDecisionTree):
        def get_title(self):
            return "Positive rate"

        def calculate_score(self, anode):
            y = self.get_y_masked_feature(anode)
            return float(y.mean()) if len(y) else None

        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            left = split_function(self.get_x_masked_feature(anode, split_feature), split_value)
            y = self.get_y_masked_feature(anode)
            return float(y[left].mean()) if left.any() else None

    x = pd.DataFrame(
        {
            "age": list(range(20, 80)),
            "city": ["Oslo", "Rome", "Paris"] * 20,
            "income": np.linspace(10.0, 70.0, 60).round(1),
        }
    )
    y = pd.DataFrame({"bought": ((x["city"] == "Oslo") & (x["age"] > 50)).astype(float)})
    tree = PositiveRate(x, y, categorical=["city"], continuous=["age", "income"], threshold=0.9, min_samples=5)
    tree.build_decision_tree()

    segments = tree.get_segments()
    assert list(segments) == ['`age` > 62.75 and `city`  == "Oslo"']
    found = segments['`age` > 62.75 and `city`  == "Oslo"']
    assert found.raw_business_rule == '`city` == "Oslo" and `age` > 62.75'
    assert found.parent_business_rule == '`city` == "Oslo"'
    assert (found.score, found.number_of_samples, found.total_number_of_samples) == (1.0, 5, 60)
    assert found.business_rule_or_mask.tolist() == ((x["city"] == "Oslo") & (x["age"] > 62.75)).tolist()
    everything = tree.get_all_segments(include_segments_below_min=True)
    assert list(everything)[0] == "all" and everything["all"].score == pytest.approx(0.15)
    assert '`city` != "Oslo"' in everything

    dot = tree.as_dot()
    assert dot.startswith('digraph {\n labelloc="t"\n label="Positive rate"\n0 [label = "score = 0.1500\nsize = 60"')
    assert '0 -> 1 [label = "`city` == \\"Oslo\\""]' in dot
    assert 'size = 5", color=red, shape=circle]' in dot
    assert dot.endswith("\n\n}")
