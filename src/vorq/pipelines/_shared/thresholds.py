"""Threshold intervals of the metric and drift tests: a (lower, upper) pair per metric or measure name,
both bounds inside, with a default pair for the names without their own, and the one rule by which a
value leaves an interval when a side of it is not tested."""
from __future__ import annotations

import math
from typing import Any, Mapping, Optional, Sequence, Tuple

__all__ = ["ABOVE", "BELOW", "drift_test", "interval_for", "is_nan", "side_left", "tested_bounds"]

BELOW = "below"
ABOVE = "above"

# Drift measures whose value reads the other way round from a distance, with the interval they are
# tested against when the caller gives none: the Kolmogorov-Smirnov measure is the test's p-value,
# small when the samples differ. Such a measure is tested on its lower side whatever the flags say, as
# the flags are set for the distances; on both sides only against an interval the caller gives, with
# neither side ignored (no p-value lies above the upper bound 1.0 of its own).
_P_VALUE_INTERVALS = {"kolmogorov_smirnov": (0.05, 1.0)}


def interval_for(name: str, lookup: Optional[Mapping[str, Sequence[float]]], default: Sequence[float]) -> Any:
    """The interval configured for `name`: its own entry of `lookup`, else `default`."""
    if lookup is not None and name in lookup:
        return lookup[name]
    return default


def drift_test(name: str, lookup: Optional[Mapping[str, Sequence[float]]], default: Sequence[float],
               ignore_lower: Any, ignore_upper: Any) -> Tuple[Any, Any, Any]:
    """(interval, ignore_lower, ignore_upper) of the drift measure `name`: a distance takes its interval
    (the caller's, else `default`) and the flags; a p-value its own interval on its lower side, or the
    caller's on its lower side, and on both sides when neither flag is set."""
    if name not in _P_VALUE_INTERVALS:
        return interval_for(name, lookup, default), ignore_lower, ignore_upper
    if lookup is None or name not in lookup:
        return _P_VALUE_INTERVALS[name], False, True
    return lookup[name], False, bool(ignore_lower or ignore_upper)


def tested_bounds(value: Any, interval: Sequence[float], ignore_lower: bool, ignore_upper: bool) -> Tuple[Any, Any]:
    """The bounds `value` is tested against: a side that is not tested moves out to the value, so that it
    can never be left."""
    lower, upper = interval
    if ignore_lower and value < lower:
        lower = value
    if ignore_upper and value > upper:
        upper = value
    return lower, upper


def side_left(value: Any, lower: Any, upper: Any) -> Optional[str]:
    """BELOW or ABOVE the bounds (both inside), or None within them; a value that compares false both
    ways (NaN) counts as ABOVE."""
    if lower <= value <= upper:
        return None
    if lower > value:
        return BELOW
    return ABOVE


def is_nan(value: Any) -> bool:
    """True for a NaN number; False for any other value, numbers or not."""
    try:
        return math.isnan(value)
    except TypeError:
        return False
