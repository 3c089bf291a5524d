"""The SciPy whose steps the core repeats, and how closely scores meet SciPy's under the others.

The core's drift measures take SciPy's steps as SciPy took them before 1.17: there they are equal bit
for bit. SciPy 1.17 computes the relative entropy and the earth mover's distance in other steps, which
round otherwise; what goes through a logarithm is then compared within 1e-12 relative.
"""
from __future__ import annotations

import math
from typing import Any

import scipy

__all__ = ["SCIPY_STEPS", "SCIPY_VERSION", "within_log_rounding"]

SCIPY_VERSION = tuple(int(part) for part in scipy.__version__.split(".")[:2])
SCIPY_STEPS = SCIPY_VERSION < (1, 17)
# A divergence of two like distributions is what is left when terms of about one cancel: a few of their
# rounding errors, which no relative bound holds.
CANCELLED = 1e-15


def within_log_rounding(first: Any, second: Any) -> bool:
    """Under SciPy 1.17 and later, two finite scores other than zero within 1e-12 relative, or apart by no
    more than what is left of cancelling terms; never under the SciPy whose steps the core repeats, where
    only equal bits are the same score. Zero, which both take where the distributions are equal, stays
    exact."""
    return (not SCIPY_STEPS and isinstance(first, float) and isinstance(second, float) and first != 0
            and second != 0 and math.isfinite(first) and math.isfinite(second)
            and abs(first - second) <= max(1e-12 * abs(second), CANCELLED))
