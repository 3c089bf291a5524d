"""What the profiling and protected statistics steps share: the data part the segment masks index, the
masks as boolean arrays, ranks within a segment, the clean form of a per-segment table and its JSON."""
from __future__ import annotations

from typing import Any, Tuple

import numpy as np
import pandas as pd

from vorq.pipelines._shared.group_label_step import segmented_part

__all__ = ["as_mask", "clean_rows", "part_arrays", "rank_in_segment", "register_thresholds", "split_json"]


def part_arrays(dataset: Any) -> Tuple[pd.DataFrame, np.ndarray, np.ndarray]:
    """The features (a frame), target and protected values of the part the segment masks index."""
    part = segmented_part(dataset)
    return (
        getattr(dataset, "features_" + part),
        getattr(dataset, "target_" + part).to_numpy(),
        getattr(dataset, "protected_" + part).to_numpy(),
    )


def as_mask(mask: Any) -> np.ndarray:
    """A stored segment mask as a boolean array (the whole-data segment is a plain list of True)."""
    return np.asarray(mask, dtype=bool)


def register_thresholds(store: Any, step_name: str, settings: Any) -> None:
    """Append the step's (name, setting, value) rows to the thresholds list the store reads, made in
    this store only when no store of the chain holds one."""
    store.set_default("thresholds", [])
    store.thresholds.extend((step_name, name, value) for name, value in settings)


def rank_in_segment(table: pd.DataFrame, column: str) -> pd.Series:
    """The rank of `column` within each segment, 1 for the largest value; ties share the mean of their
    positions and a missing value has no rank."""
    return table.groupby("segment", sort=False)[column].rank(method="average", ascending=False)


def clean_rows(table: pd.DataFrame, group_threshold: Any) -> pd.DataFrame:
    """The rows of segments with at least `group_threshold` rows, their row labels kept."""
    return table[table["group_volume"] >= group_threshold]


def split_json(table: pd.DataFrame) -> str:
    return table.to_json(orient="split")
