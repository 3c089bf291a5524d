"""SciPy's two-sample Kolmogorov-Smirnov test as the core computes it: the statistic by its rule
(`_ks_2samp_statistic_reference`; SciPy's own moves in its last bit between releases) and SciPy's p-value."""
from __future__ import annotations

from typing import Any, Tuple

from scipy.stats import ks_2samp

from vorq._sorted_two_sample import _ks_2samp_statistic_reference


def ks_2samp_by_rule(first: Any, second: Any) -> Tuple[float, Any]:
    """(the statistic by its rule, SciPy's p-value) of two samples of numbers without NaN."""
    return _ks_2samp_statistic_reference(first, second), ks_2samp(first, second)[1]
