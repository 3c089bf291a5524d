"""The inputs of a metric computed on a tabular dataset's validation rows meeting a condition."""
from __future__ import annotations

from typing import Any, Tuple, Union

import numpy as np
import pandas as pd

from vorq.datasets.abstract_dataset import DatasetSegment

__all__ = ["metric_calculation_params"]


def metric_calculation_params(dataset: Any, mask: str) -> Tuple:
    """The validation features (without id and date columns), predictions (None without them) and
    target on the rows meeting `mask`, each numbered from 0, and no weights."""
    if mask == "":
        rows: Union[slice, np.ndarray]
        features, rows = dataset.features_validation, slice(None)
    else:
        # The rule's rows first, then the feature columns: a segment tree asks this for every
        # side it scores, so the part is never copied whole.
        rows = np.flatnonzero(dataset.get_eval(DatasetSegment.VALIDATION, mask).to_numpy())
        features = dataset._x_valid.take(rows)
        if len(dataset._non_date_id_indices) < features.shape[1]:
            features = features.iloc[:, dataset._non_date_id_indices]
    predictions = dataset._prediction_valid.iloc[rows].copy() if dataset.has_predictions else None
    return (
        _renumbered(features),
        None if predictions is None else _renumbered(predictions),
        _renumbered(dataset._y_valid.iloc[rows].copy()),
        None,
    )


def _renumbered(data: Any) -> Any:
    """A copy of a part's rows numbered from 0, without copying it again."""
    data.index = pd.RangeIndex(len(data.index))
    return data
