"""The memo of a segment tree's node accessors (the arrays of a node's rows, of one feature or of
every one), which a growth reads again and again for the same node.
"""
from __future__ import annotations

import functools
from typing import Any, Callable

import numpy as np

__all__ = ["memoized_accessor"]

_ACCESSOR_CACHE_SIZE = 32


def memoized_accessor(with_feature: bool) -> Callable[[Callable[..., np.ndarray]], Callable[..., np.ndarray]]:
    """One least-recently-used cache of 32 entries per accessor, shared by every tree, keyed by
    (tree, node, feature): trees and nodes compare by identity, and an entry keeps both alive, so
    a key never answers for a later tree or node. Failed lookups are not cached. A feature given
    by position, by name or left out (None) makes the same key."""

    def decorate(function: Callable[..., np.ndarray]) -> Callable[..., np.ndarray]:
        cached = functools.lru_cache(maxsize=_ACCESSOR_CACHE_SIZE)(function)

        if with_feature:

            @functools.wraps(function)
            def accessor(self: Any, anode: Any, afeature: Any = None) -> np.ndarray:
                return cached(self, anode, afeature)

        else:

            @functools.wraps(function)
            def accessor(self: Any, anode: Any) -> np.ndarray:
                return cached(self, anode)

        accessor.cache_info = cached.cache_info  # type: ignore[attr-defined]
        accessor.cache_clear = cached.cache_clear  # type: ignore[attr-defined]
        return accessor

    return decorate
