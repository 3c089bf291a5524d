"""The code tables a concept-drift growth keeps from a node for its children.

A node's code tables (`CodeTables`) count its rows by category code and class cell for every categorical
column whose candidates are the codes the node holds. The counts are integers, so a child's tables are
exactly its parent's less its sibling's. Most splits of a concept-drift tree peel a small segment off a
large node, and the large child goes on: handed its parent's tables less the small child's rows, the core
counts the small child's rows alone, not the large child's. The smaller child, and a node whose parent
kept no tables, is counted from its own rows.
"""
from __future__ import annotations

from typing import Dict, List, Optional, Tuple

import numpy as np

from vorq.algorithms._class_drift_scores import CodeTables, GivenTables
from vorq.algorithms.abstract_decision_tree import TreeNode

__all__ = ["NodeTables"]


def _rows(node: TreeNode) -> int:
    return len(node.x_int_mask) + len(node.y_int_mask)


def _divides(parent: TreeNode, node: TreeNode, sibling: TreeNode) -> bool:
    """Whether the two children hold every row of their parent between them, as a split's children do."""
    return (len(node.x_int_mask) + len(sibling.x_int_mask) == len(parent.x_int_mask)
            and len(node.y_int_mask) + len(sibling.y_int_mask) == len(parent.y_int_mask))


class NodeTables:
    """The code tables of the searched nodes of one growth that a child may still take, and which node
    is whose child. A node's tables are let go once both its children are searched, or when it turns
    out to be a leaf."""

    def __init__(self) -> None:
        # By the node's id, with the node, so that an id reused by a later node is not mistaken for it.
        self._tables: Dict[int, Tuple[TreeNode, CodeTables]] = {}
        self._parents: Dict[int, Tuple[TreeNode, TreeNode]] = {}
        self._children: Dict[int, Tuple[TreeNode, List[TreeNode]]] = {}

    def _held(self, node: TreeNode) -> Optional[CodeTables]:
        entry = self._tables.get(id(node))
        return entry[1] if entry is not None and entry[0] is node else None

    def child_made(self, parent: TreeNode, child: TreeNode) -> None:
        entry = self._children.get(id(parent))
        if entry is None or entry[0] is not parent:
            entry = self._children[id(parent)] = (parent, [])
        entry[1].append(child)
        self._parents[id(child)] = (child, parent)

    def given(self, node: TreeNode) -> Tuple[Optional[GivenTables], Optional[TreeNode]]:
        """The tables to hand the core in place of counting the node's rows (None: count them), and the
        sibling whose rows are taken off its parent's tables (None: none is)."""
        own = self._held(node)
        if own is not None:
            return GivenTables(own), None
        family = self._parents.get(id(node))
        if family is None or family[0] is not node:
            return None, None
        parent = family[1]
        tables = self._held(parent)
        children = self._children.get(id(parent))
        if tables is None or children is None or children[0] is not parent or len(children[1]) != 2:
            return None, None
        first, second = children[1]
        sibling = second if first is node else first
        if _rows(node) <= _rows(sibling) or not _divides(parent, node, sibling):
            return None, None
        less = (np.ascontiguousarray(sibling.x_int_mask, dtype=np.int64),
                np.ascontiguousarray(sibling.y_int_mask, dtype=np.int64))
        return GivenTables(tables, less), sibling

    def searched(self, node: TreeNode, tables: CodeTables, sibling: Optional[TreeNode],
                 sibling_tables: Optional[CodeTables]) -> None:
        """Keeps the searched node's tables for its children, and its sibling's where the core counted
        them; lets its parent's go once both children are searched."""
        self._tables[id(node)] = (node, tables)
        if sibling is not None and sibling_tables is not None and self._held(sibling) is None:
            self._tables[id(sibling)] = (sibling, sibling_tables)
        family = self._parents.pop(id(node), None)
        if family is None or family[0] is not node:
            return
        parent = family[1]
        children = self._children.get(id(parent))
        if children is not None and children[0] is parent and all(
                self._parents.get(id(child), (None,))[0] is not child for child in children[1]):
            self.forget(parent)

    def forget(self, node: TreeNode) -> None:
        """Lets a node's tables go: it has no children to take them, or both have."""
        if self._held(node) is not None:
            del self._tables[id(node)]
        entry = self._children.get(id(node))
        if entry is not None and entry[0] is node:
            del self._children[id(node)]

    def clear(self) -> None:
        self._tables.clear()
        self._parents.clear()
        self._children.clear()
