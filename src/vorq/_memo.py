"""Memos of a method's results kept per object, so that they go when the object goes."""
from __future__ import annotations

import functools
import weakref
from collections import OrderedDict
from typing import Any, Callable, Dict, Hashable, Tuple, TypeVar

__all__ = ["memoised_per_object"]

Result = TypeVar("Result")


def memoised_per_object(maxsize: int) -> Callable[[Callable[..., Result]], Callable[..., Result]]:
    """Memoise a method: each object keeps the results of its latest `maxsize` argument combinations,
    the least recently used dropped first.

    A memo shared by all objects of a class (as `functools.lru_cache` on a method is) holds every
    object it has answered for until newer entries push it out, and with it whatever large frames the
    object holds. Here the memo belongs to its object and is dropped when the object is freed. Keys are
    the arguments as passed (as for `lru_cache`); a call that fails is not memoised.
    """

    def decorate(method: Callable[..., Result]) -> Callable[..., Result]:
        # By object id: the objects need not be hashable, and a memo leaves when its object is
        # finalised, before the id can be reused.
        memos: Dict[int, "OrderedDict[Hashable, Result]"] = {}

        @functools.wraps(method)
        def memoised(self: Any, *args: Any, **kwargs: Any) -> Result:
            memo = memos.get(id(self))
            if memo is None:
                memo = memos[id(self)] = OrderedDict()
                weakref.finalize(self, memos.pop, id(self), None)
            key: Tuple[Hashable, ...] = (args, tuple(kwargs.items()))
            if key in memo:
                memo.move_to_end(key)
                return memo[key]
            result = method(self, *args, **kwargs)
            memo[key] = result
            if len(memo) > maxsize:
                memo.popitem(last=False)
            return result

        return memoised

    return decorate
