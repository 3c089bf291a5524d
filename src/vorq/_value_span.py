"""The extremes and the span of a column's values, in types whose arithmetic cannot overflow.

A column's own type cannot always hold the difference of its extremes: int8 values from -100 to 100
span 200, an int64 column of 64-bit hashes spans nearly 2**64, and float64 values near ±1.7e308 span
more than the largest float. Bin edges spread over that difference would wrap around or come out NaN.
Integer extremes are therefore taken as Python integers, whose difference is exact, and the span is
that difference rounded once to float64; float extremes keep their type, and a span beyond its
largest value is infinite rather than an error. Wherever the column's own subtraction did not
overflow, both give the very numbers it gave.
"""
from __future__ import annotations

from typing import Any, Tuple

import numpy as np

__all__ = ["value_span", "wide_extremes"]


def wide_extremes(low: Any, high: Any) -> Tuple[Any, Any]:
    """`low` and `high`, NumPy integers of any width as Python integers; anything else unchanged."""
    return _wide(low), _wide(high)


def value_span(low: Any, high: Any) -> Any:
    """`high` - `low` as a float: for integers the exact difference rounded once to float64, for
    floats their difference in their own type, infinite where it exceeds that type's largest value."""
    low, high = wide_extremes(low, high)
    if isinstance(low, int) and isinstance(high, int):
        return np.float64(high - low)
    with np.errstate(over="ignore"):
        return high - low


def _wide(value: Any) -> Any:
    return int(value) if isinstance(value, np.integer) else value
