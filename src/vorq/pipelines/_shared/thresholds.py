"""Threshold intervals of the metric and drift tests: a (lower, upper) pair per metric or measure name,
both bounds inside, with a default pair for the names without their own, and the one rule by which a
value leaves an interval when a side of it is not tested."""
from __future__ import annotations

import math
from typing import Any, Mapping, Optional, Sequence, Tuple

__all__ = ["ABOVE", "BELOW", "drift_test", "interval_for", "is_nan", "side_left", "tested_bounds"]

BELOW = "below"
ABOVE = "above"

# Drift measures whose value reads the other way round from a distance: the Kolmogorov-Smirnov measure is
# the test's p-value, small when the samples differ. Without an interval of the caller's for it, it is
# tested on its lower side only, whatever the flags of the other measures say.
_OWN_DRIFT_TESTS = {"kolmogorov_smirnov": ((0.05, 1.0), False, True)}


def interval_for(name: str, lookup: Optional[Mapping[str, Sequence[float]]], default: Sequence[float]) -> Any:
    """The interval configured for `name`: its own entry of `lookup`, else `default`."""
    if lookup is not None and name in lookup:
        return lookup[name]
    return default


def drift_test(name: str, lookup: Optional[Mapping[str, Sequence[float]]], default: Sequence[float],
               ignore_lower: bool, ignore_upper: bool) -> Tuple[Any, bool, bool]:
    """(interval, ignore_lower, ignore_upper) of the drift measure `name`: an interval the caller gives is
    tested as given; a measure with a test of its own keeps it; any other takes `default` and the flags."""
    if (lookup is None or name not in lookup) and name in _OWN_DRIFT_TESTS:
        return _OWN_DRIFT_TESTS[name]
    return interval_for(name, lookup, default), ignore_lower, ignore_upper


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
