"""DOT rendering of array-engine trees."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms.abstract_decision_tree import TreeNode


@pytest.fixture
def tree(MeanTree):
    x = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0]})
    return MeanTree(x, x, continuous=["v"])


def add(tree, score, size, name="", parent=None):
    node = TreeNode(x_mask=np.arange(4) < size, segment_name=name)
    node.score = score
    if parent is not None:
        node.parent_index = parent
        tree.nodes[parent].child_indices.append(len(tree.nodes))
    tree.nodes.append(node)


def test_ungrown_tree_is_the_title_alone(tree):
    assert tree.as_dot() == 'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n\n}'


def test_statements_order_and_forms(tree):
    add(tree, 0.25, 4)
    add(tree, None, 1, "`v` <= 1.0", parent=0)
    add(tree, 2, 3, "`v` > 1.0", parent=0)
    add(tree, 0.75, 2, '`v` > 1.0 and `t` == "dark and light"', parent=2)
    add(tree, -0.25, 2, "`v` > 1.0 and `v` > 2.0", parent=2)
    assert tree.as_dot() == (
        'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n'
        '0 [label = "score = 0.2500\nsize = 4", color=blue, shape=circle]\n'
        '0 -> 1 [label = "`v` <= 1.0"]\n'
        '0 -> 2 [label = "`v` > 1.0"]\n'
        '2 [label = "score = 2.0000\nsize = 3", color=red, shape=circle]\n'
        '2 -> 3 [label = "light\\""]\n'
        '2 -> 4 [label = "`v` > 2.0"]\n'
        '4 [label = "score = -0.2500\nsize = 2", color=blue, shape=circle]\n'
        '3 [label = "score = 0.7500\nsize = 2", color=red, shape=circle]\n'
        '1 [label = "score = None\n size = 1", color = blue,shape=square]\n'
        "\n}"
    )


def test_quotes_and_backslashes_cannot_leave_a_label(tree, MeanTree):
    class Titled(MeanTree):
        def get_title(self):
            return 'Drift of "price" \\ test'

    titled = Titled(pd.DataFrame({"v": [1.0]}), pd.DataFrame({"v": [1.0]}), continuous=["v"])
    assert 'label="Drift of \\"price\\" \\\\ test"' in titled.as_dot()
    add(tree, 0.25, 4)
    add(tree, 0.5, 2, '`city` == "x\\", color=red, label=\\"pwned"', parent=0)
    dot = tree.as_dot()
    edge = dot.split("\n")[5]
    assert edge == '0 -> 1 [label = "`city` == \\"x\\\\\\", color=red, label=\\\\\\"pwned\\""]'
    inside = edge[len('0 -> 1 [label = "') : -2]
    unescaped = inside.replace('\\"', "").replace("\\\\", "")
    assert '"' not in unescaped


def test_hooks_called_once(tree, MeanTree, monkeypatch):
    add(tree, 0.25, 4)
    add(tree, 0.5, 2, "`v` <= 2.0", parent=0)
    calls = {"title": 0, "threshold": 0}
    original = type(tree).exceeds_threshold

    def title(self):
        calls["title"] += 1
        return "T"

    def threshold(self, anode):
        calls["threshold"] += 1
        return original(self, anode)

    monkeypatch.setattr(type(tree), "get_title", title)
    monkeypatch.setattr(type(tree), "exceeds_threshold", threshold)
    tree.as_dot()
    assert calls == {"title": 1, "threshold": 2}
