"""The demographic summary of a grown exploratory tree: one row per segment, by decreasing distance,
and its consolidation, which drops every segment whose target values do not differ significantly
from those of a segment containing it."""
from __future__ import annotations

import logging
from typing import Any, Callable, Dict, List, Set

import numpy as np
import pandas as pd

from vorq.eda_decisiontree._base_tree import SegmentEntry, log_number

__all__ = ["SUMMARY_COLUMNS", "consolidate_segments", "is_mask_subset", "summary_frame"]

SUMMARY_COLUMNS = ["segment", "sample_size", "distance", "pvalue", "segment_mask"]


def summary_frame(segments: Dict[str, SegmentEntry]) -> pd.DataFrame:
    """The segments as rows, largest score first; equal scores keep the listing's order."""
    entries = list(segments.items())
    scores = np.array([float(score) for _, (_, score, _) in entries], dtype=float)
    order = np.argsort(-scores, kind="stable")
    rows = []
    for position in order:
        name, (mask, score, significance) = entries[position]
        rows.append((name, int(np.sum(mask)), score, significance, mask))
    frame = pd.DataFrame({
        "segment": pd.Series([row[0] for row in rows], dtype=object),
        "sample_size": pd.Series([row[1] for row in rows], dtype=np.int64),
        "distance": pd.Series([row[2] for row in rows], dtype=float),
        "pvalue": pd.Series([row[3] for row in rows], dtype=float),
        "segment_mask": pd.Series([row[4] for row in rows], dtype=object),
    })
    return frame[SUMMARY_COLUMNS]


def is_mask_subset(asuperset: np.ndarray, asubset: np.ndarray) -> bool:
    return bool(np.count_nonzero(np.logical_and(asuperset, asubset) == asubset) == len(asuperset))


def consolidate_segments(
    y: Any,
    segments: Dict[str, np.ndarray],
    analysis_summary: pd.DataFrame,
    distance_metric: Callable[[Any, Any], Any],
    threshold: Any,
) -> pd.DataFrame:
    """The summary without the segments that lie inside another one and are not significantly
    different from it.

    The pairs are compared in one fixed order, by size, largest first, and on equal sizes in summary
    order: a metric that draws from the random generator then gives every pair the same draws.
    """
    comparison = analysis_summary.sort_values("sample_size", ascending=False, kind="stable")
    labels: List[Any] = list(comparison.index)
    names: List[str] = list(comparison["segment"])
    merged: Set[Any] = set()
    for a, container in enumerate(names):
        container_mask = segments[container]
        logging.debug("Checking for subsets of |%s|", container)
        for c, contained in enumerate(names):
            if c == a:
                continue
            contained_mask = segments[contained]
            if not is_mask_subset(container_mask, contained_mask):
                continue
            result = distance_metric(y[container_mask], y[contained_mask])
            distance, significance = result[0], result[1]
            logging.debug("|%s| is %s away from |%s| with significance %s.",
                          contained, log_number(distance), container, log_number(significance))
            if significance > threshold:
                merged.add(labels[c])
    kept = [label for label in analysis_summary.index if label not in merged]
    return analysis_summary.loc[kept].reset_index(drop=True)
