"""Which features the drift measures and the segment trees take as categories.

A feature of truth values is a two-valued category, also where its dataset counts it continuous (a
builder given the categorical features counts every other feature continuous): there is no range
between False and True to bin, and no threshold between them that a rule text could read back.
"""
from __future__ import annotations

from typing import Any, List, Tuple

import pandas as pd

__all__ = ["feature_kinds"]


def feature_kinds(dataset: Any) -> Tuple[List[str], List[str]]:
    """The dataset's continuous and categorical features, in the dataset's order, with the
    continuous features of truth values moved to the end of the categorical ones."""
    continuous, truth_values = [], []
    for name in dataset.continuous_features:
        (truth_values if pd.api.types.is_bool_dtype(dataset.feature(name).dtype) else continuous).append(name)
    return continuous, list(dataset.categorical_features) + truth_values
