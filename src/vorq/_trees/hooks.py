"""Whether a tree still answers through the built-in hooks that a fused kernel path stands for.

A kernel scores every candidate of a node at once, computing what the built-in hooks compute one
candidate at a time. A subclass that overrides one of those hooks must get its own answers, so each
kernel path serves a tree only while the tree's class keeps the owner's versions of the hooks.
"""
from __future__ import annotations

from typing import Any

__all__ = ["keeps_hooks"]


def keeps_hooks(tree: Any, owner: type, *names: str) -> bool:
    """Whether the tree's class keeps `owner`'s own versions of the named methods."""
    tree_class = tree if isinstance(tree, type) else type(tree)
    return all(getattr(tree_class, name) is getattr(owner, name) for name in names)
