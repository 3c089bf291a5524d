"""How closely the core's scores meet SciPy's where they go through a logarithm.

The core's drift measures take SciPy's steps as SciPy took them before 1.17: there they are equal bit
for bit. SciPy 1.17 computes the relative entropy and the earth mover's distance in other steps, which
round otherwise. One rule serves every release, as it does for every score through a logarithm: equal, or
within 1e-12 relative.
"""
from __future__ import annotations

import math
from typing import Any

__all__ = ["within_log_rounding"]

# A divergence of two like distributions is what is left when terms of about one cancel: a few of their
# rounding errors, which no relative bound holds.
CANCELLED = 1e-15


def within_log_rounding(first: Any, second: Any) -> bool:
    """Two finite scores other than zero within 1e-12 relative, or apart by no more than what is left of
    cancelling terms. Zero, which both take where the distributions are equal, stays exact."""
    return (isinstance(first, float) and isinstance(second, float) and first != 0
            and second != 0 and math.isfinite(first) and math.isfinite(second)
            and abs(first - second) <= max(1e-12 * abs(second), CANCELLED))
