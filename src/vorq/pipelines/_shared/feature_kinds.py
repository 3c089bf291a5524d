"""Which features the drift measures and the segment trees take as categories.

A feature of truth values is a two-valued category, also where its dataset counts it continuous (a
builder given the categorical features counts every other feature continuous): there is no range
between False and True to bin, and no threshold between them that a rule text could read back.
"""
from __future__ import annotations

from typing import Any, Callable, List, Sequence, Tuple

import pandas as pd

__all__ = ["feature_kinds", "truth_values_as_categories"]


def truth_values_as_categories(
    continuous: Sequence[Any], categorical: Sequence[Any], is_truth_value: Callable[[Any], bool]
) -> Tuple[List[Any], List[Any]]:
    """The continuous and categorical features, in their order, with the continuous features of
    truth values moved to the end of the categorical ones."""
    flags = [name for name in continuous if is_truth_value(name)]
    return [name for name in continuous if name not in flags], list(categorical) + flags


def feature_kinds(dataset: Any) -> Tuple[List[str], List[str]]:
    """The dataset's continuous and categorical features as the drift measures and the trees take them."""
    return truth_values_as_categories(
        dataset.continuous_features, dataset.categorical_features,
        lambda name: pd.api.types.is_bool_dtype(dataset.feature(name).dtype),
    )
