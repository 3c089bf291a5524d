"""SciPy's two-sample Kolmogorov-Smirnov test as the core computes it, by its rule: the statistic is the
largest gap between the two distribution functions at the pooled values, each the count below divided by
the sample's size, rounded to the common step 1 / lcm(n1, n2) while the samples are small enough for the
exact p-value (at most 10,000 values each); the p-value is SciPy's. SciPy's own statistic moves in its
last bit between releases, so it is no reference for a statistic compared bit for bit."""
from __future__ import annotations

import math
from typing import Any, Tuple

import numpy as np
from scipy.stats import ks_2samp

from vorq._sorted_two_sample import _ks_statistic_reference

# The largest sample SciPy computes the exact p-value of, and rounds the statistic for.
EXACT_MAX_SIZE = 10_000


def ks_2samp_by_rule(first: Any, second: Any) -> Tuple[float, Any]:
    """(the statistic by the rule above, SciPy's p-value) of two samples of numbers without NaN."""
    a, b = (np.sort(np.asarray(sample, dtype=np.float64)) for sample in (first, second))
    statistic = _ks_statistic_reference(a, b)
    if max(a.size, b.size) <= EXACT_MAX_SIZE:
        lcm = math.lcm(a.size, b.size)
        statistic = int(np.round(statistic * lcm)) * 1.0 / lcm
    return statistic, ks_2samp(first, second)[1]
