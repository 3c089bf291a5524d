"""What the bias-source and leakage scans share in choosing their correlation measures and the size
below which a segment counts as small."""
from __future__ import annotations

from typing import Any, Callable, List, Optional

from vorq._trees.tree_rules import DEFAULT_SEGMENT_SHARE
from vorq.measures import CORRELATION_MEASURES

__all__ = ["measure_named", "minimum_segment_rows", "registered_measure_names"]


def registered_measure_names() -> List[str]:
    """Read at each call, so that measures registered before a scan are found."""
    return [measure.__name__ for measure in CORRELATION_MEASURES]


def measure_named(names: List[str], name: str, message: str) -> Callable:
    """The registered correlation measure of that name (the first one registered under it)."""
    if name in names:
        return CORRELATION_MEASURES[names.index(name)]
    raise ValueError(message + '"' + str(name) + '"')


def minimum_segment_rows(dataset: Any, minimum_segment_size: Optional[Any]) -> Any:
    """The given size, or 2% of the training rows (of the validation rows without training rows)."""
    if minimum_segment_size is not None:
        return minimum_segment_size
    rows = dataset.number_of_training_samples
    if rows <= 0:
        rows = dataset.number_of_validation_samples
    return rows * DEFAULT_SEGMENT_SHARE
