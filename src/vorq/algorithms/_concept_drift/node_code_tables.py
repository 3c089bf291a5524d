"""The code tables a concept-drift growth keeps from a node for its children.

A node's code tables (`CodeTables`) count its rows by category code and class cell for every categorical
column whose candidates are the codes the node holds, and by rank for every float column of few distinct
values (`NodeColumns.tabled_ranks`). The counts are integers, so a child's tables are
exactly its parent's less its sibling's. Most splits of a concept-drift tree peel a small segment off a
large node, and the large child goes on: handed its parent's tables less the small child's rows, the core
counts the small child's rows alone, not the large child's. The smaller child, and a node whose parent
kept no tables, is counted from its own rows.
"""
from __future__ import annotations

from typing import Dict, Optional, Sequence, Tuple

import numpy as np

from vorq.algorithms._concept_drift.class_drift_scores import CodeTables, GivenTables
from vorq.algorithms.abstract_decision_tree import TreeNode

__all__ = ["NodeTables"]


def _rows(node: TreeNode) -> int:
    return len(node.x_int_mask) + len(node.y_int_mask)


def _divides(parent: TreeNode, node: TreeNode, sibling: TreeNode) -> bool:
    """Whether the two children hold every row of their parent between them, as a split's children do."""
    return (len(node.x_int_mask) + len(sibling.x_int_mask) == len(parent.x_int_mask)
            and len(node.y_int_mask) + len(sibling.y_int_mask) == len(parent.y_int_mask))


class NodeTables:
    """The code tables of one growth's nodes that a node's search may still take: a searched node's,
    for its larger child, and those the core counted of a smaller child, for its own search. A node's
    tables are let go once its larger child takes them, when it turns out to be a leaf, or at the end
    of the growth. Nodes are found in the tree's `nodes` by their parent and child positions."""

    def __init__(self) -> None:
        self._tables: Dict[TreeNode, CodeTables] = {}

    def given(self, node: TreeNode, nodes: Sequence[TreeNode]) -> Tuple[Optional[GivenTables], Optional[TreeNode]]:
        """The tables to hand the core in place of counting the node's rows (None: count them), and the
        sibling whose rows are taken off its parent's tables (None: none is)."""
        own = self._tables.pop(node, None)
        if own is not None:
            return GivenTables(own), None
        if node.parent_index < 0:
            return None, None
        parent = nodes[node.parent_index]
        tables = self._tables.get(parent)
        if tables is None or len(parent.child_indices) != 2:
            return None, None
        first, second = (nodes[position] for position in parent.child_indices)
        sibling = second if first is node else first
        if _rows(node) <= _rows(sibling) or not _divides(parent, node, sibling):
            return None, None
        del self._tables[parent]
        less = (np.ascontiguousarray(sibling.x_int_mask, dtype=np.int64),
                np.ascontiguousarray(sibling.y_int_mask, dtype=np.int64))
        return GivenTables(tables, less), sibling

    def searched(self, node: TreeNode, tables: CodeTables, sibling: Optional[TreeNode],
                 sibling_tables: Optional[CodeTables]) -> None:
        """Keeps the searched node's tables for its children, and its sibling's where the core counted
        them and the sibling keeps none yet."""
        self._tables[node] = tables
        if sibling is not None and sibling_tables is not None:
            self._tables.setdefault(sibling, sibling_tables)

    def forget(self, node: TreeNode) -> None:
        """Lets a node's tables go: it has no children to take them."""
        self._tables.pop(node, None)

    def clear(self) -> None:
        self._tables.clear()
