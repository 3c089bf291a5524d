"""Numbers that k-means cannot place: a missing or infinite value in a numeric feature.

Tables in the wild hold missing values; scikit-learn's clustering refuses them. For the clustering
alone (the dataset, and what the model sees, keep their values), such a value counts as the median of
its column's finite values over the rows clustered, and as 0 in a column that holds no finite value.
A table whose numbers are all finite is clustered exactly as it stands.
"""
from __future__ import annotations

from logging import Logger
from typing import Dict, Mapping, Sequence

import numpy as np

__all__ = ["fill_unplaceable_numbers", "unplaceable_numbers_warning"]


def fill_unplaceable_numbers(numbers: Mapping[str, np.ndarray], log: Logger) -> Dict[str, np.ndarray]:
    """`numbers` (a float array per column name) with every missing or infinite value replaced by its
    column's median of finite values, 0 when the column has none; one warning names the columns
    changed. A column without such a value is returned as it is."""
    filled: Dict[str, np.ndarray] = {}
    for name, column in numbers.items():
        finite = np.isfinite(column)
        if not finite.all():
            column = np.where(finite, column, float(np.median(column[finite])) if finite.any() else 0.0)
        filled[name] = column
    changed = [name for name in numbers if filled[name] is not numbers[name]]
    if changed:
        log.warning(unplaceable_numbers_warning(changed))
    return filled


def unplaceable_numbers_warning(names: Sequence[str]) -> str:
    return (
        "Missing or infinite values in the numeric features " + ", ".join(repr(name) for name in names)
        + " are clustered as the median of their column's finite values (0 in a column without one); "
        "the data itself is not changed."
    )
