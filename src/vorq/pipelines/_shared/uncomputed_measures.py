"""Measures that could not be computed for a feature: such a value (NaN, or no value at all) is neither a
pass nor an issue, so the tests leave it out of their aggregates and say so once per feature and measure,
however many segments or rows met it."""
from __future__ import annotations

from logging import Logger
from typing import Any, Optional, Set, Tuple

from vorq.pipelines._shared.thresholds import is_nan

__all__ = ["UncomputedMeasures", "is_uncomputed"]


def is_uncomputed(value: Any) -> bool:
    """Whether a measured value stands for no result: None or NaN."""
    return value is None or is_nan(value)


class UncomputedMeasures:
    """Warns of each (feature, measure) whose value could not be computed, the first time only."""

    def __init__(self, log: Logger, test: str = ""):
        self.log = log
        # The test the values belong to, where a step runs several with the same measure.
        self.test = test
        self._named: Set[Tuple[Optional[str], str]] = set()

    def left_out(self, feature: Optional[str], measure: str, value: Any) -> bool:
        """True, after one warning per (feature, measure), when `value` could not be computed: the caller
        then counts neither a test nor an issue."""
        if not is_uncomputed(value):
            return False
        key = (feature, measure)
        if key not in self._named:
            self._named.add(key)
            target = "the target" if feature is None else "the feature " + str(feature)
            within = " in the " + self.test if self.test else ""
            self.log.warning("The measure " + str(measure) + " could not be computed for " + target + within
                             + "; it is not counted as tested.")
        return True
