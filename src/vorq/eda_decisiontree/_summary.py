"""The demographic summary of a grown exploratory tree: one row per segment, by decreasing distance,
and its consolidation, which drops every segment whose target values do not differ significantly
from those of a segment containing it."""
from __future__ import annotations

import logging
from typing import Any, Callable, Collection, Dict, Iterator, List, Mapping, Optional, Sequence, Set, Tuple

import numpy as np
import pandas as pd

from vorq.eda_decisiontree._base_tree import log_number

__all__ = ["SUMMARY_COLUMNS", "consolidate_segments", "is_mask_subset", "nested_segments", "summary_frame"]

SUMMARY_COLUMNS = ["segment", "sample_size", "distance", "pvalue", "segment_mask"]


def summary_frame(
    segments: Mapping[str, Tuple[Optional[np.ndarray], Any, Any]], sizes: Optional[Mapping[str, int]] = None,
) -> pd.DataFrame:
    """The segments as rows, largest score first; equal scores keep the listing's order. `sizes`,
    where given, holds each segment's count of rows, which its mask (maybe None then) would give."""
    entries = list(segments.items())
    scores = np.array([float(score) for _, (_, score, _) in entries], dtype=float)
    order = np.argsort(-scores, kind="stable")
    rows = []
    for position in order:
        name, (mask, score, significance) = entries[position]
        size = int(np.sum(mask)) if sizes is None else sizes[name]
        rows.append((name, size, score, significance, mask))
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


def nested_segments(root: Any, segment_nodes: Dict[str, Any]) -> Dict[str, List[str]]:
    """For each listed segment of the tree under `root` (name to node), the segments whose rows lie
    inside its rows, without comparing a row.

    The sides of a split never share a row, so the nodes of one tree are nested or apart: a node lies
    inside every node it descends from, inside a descendant only when that holds all its rows (a
    split that moved no row), and a node without rows lies inside every node."""
    names = {id(node): name for name, node in segment_nodes.items()}
    inside: Dict[str, List[str]] = {name: [] for name in segment_nodes}
    # The listed segments on the path from the root to the node being visited, with their depth.
    path: List[Any] = []
    empty = [name for name, node in segment_nodes.items() if node.number_of_samples == 0]
    for node in _with_depths(root):
        current, depth = node
        while path and path[-1][1] >= depth:
            path.pop()
        name = names.get(id(current))
        if name is None:
            continue
        for above, _ in path:
            inside[names[id(above)]].append(name)
            if above.number_of_samples == current.number_of_samples:
                inside[name].append(names[id(above)])
        path.append((current, depth))
    for name in inside:
        inside[name].extend(other for other in empty if other != name and other not in inside[name])
    return inside


def _with_depths(root: Any) -> Any:
    stack = [(root, 0)]
    while stack:
        node, depth = stack.pop()
        yield node, depth
        stack.extend((child, depth + 1) for child in reversed(node.children))


def consolidate_segments(
    y: Any,
    segments: Dict[str, np.ndarray],
    analysis_summary: pd.DataFrame,
    distance_metric: Callable[[Any, Any], Any],
    threshold: Any,
    inside: Optional[Mapping[str, Collection[str]]] = None,
    compare: Optional[Callable[[str, str], Any]] = None,
    compare_all: Optional[Callable[[List[Tuple[str, str]]], Sequence[Any]]] = None,
) -> pd.DataFrame:
    """The summary without the segments that lie inside another one and are not significantly
    different from it. `inside` names, for each segment, the segments inside it where that is known
    without comparing masks (`nested_segments`); `compare`, given the names of a containing and a
    contained segment, gives what `distance_metric` gives for their target values, where that is
    known without selecting them, and `compare_all` gives the same for every pair at once, in the
    order given. With `inside` and either, `segments` (the masks) is not read.

    The pairs are compared in one fixed order, by size, largest first, and on equal sizes in summary
    order, and within a containing segment in that order too: a metric that draws from the random
    generator then gives every pair the same draws. Which pairs are compared does not depend on the
    answers, so they can all be asked for at once.
    """
    comparison = analysis_summary.sort_values("sample_size", ascending=False, kind="stable")
    labels: List[Any] = list(comparison.index)
    names: List[str] = list(comparison["segment"])
    position = {name: c for c, name in enumerate(names)}
    plan: List[List[int]] = []
    for a, container in enumerate(names):
        if inside is None:
            plan.append([c for c, contained in enumerate(names)
                         if c != a and is_mask_subset(segments[container], segments[contained])])
        else:
            plan.append(sorted(position[contained] for contained in inside[container]))
    answers: Optional[Iterator[Any]] = None
    if compare_all is not None:
        answers = iter(compare_all([(names[a], names[c]) for a, contained_at in enumerate(plan) for c in contained_at]))
    merged: Set[Any] = set()
    for a, container in enumerate(names):
        logging.debug("Checking for subsets of |%s|", container)
        for c in plan[a]:
            contained = names[c]
            if answers is not None:
                result = next(answers)
            elif compare is None:
                result = distance_metric(y[segments[container]], y[segments[contained]])
            else:
                result = compare(container, contained)
            distance, significance = result[0], result[1]
            logging.debug("|%s| is %s away from |%s| with significance %s.",
                          contained, log_number(distance), container, log_number(significance))
            if significance > threshold:
                merged.add(labels[c])
    kept = [label for label in analysis_summary.index if label not in merged]
    return analysis_summary.loc[kept].reset_index(drop=True)
