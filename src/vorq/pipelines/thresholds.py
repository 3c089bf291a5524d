"""Threshold intervals of the metric and drift tests: a (lower, upper) pair per metric or measure name,
both bounds inside, with a default pair for the names without their own."""
from __future__ import annotations

import math
from typing import Any, Mapping, Optional, Sequence

__all__ = ["interval_for", "is_nan"]


def interval_for(name: str, lookup: Optional[Mapping[str, Sequence[float]]], default: Sequence[float]) -> Any:
    """The interval configured for `name`: its own entry of `lookup`, else `default`."""
    if lookup is not None and name in lookup:
        return lookup[name]
    return default


def is_nan(value: Any) -> bool:
    """True for a NaN number; False for any other value, numbers or not."""
    try:
        return math.isnan(value)
    except TypeError:
        return False
