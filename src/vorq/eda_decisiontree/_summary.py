"""The demographic summary of a grown exploratory tree: one row per segment, by decreasing distance,
and its consolidation, which drops every segment whose target values do not differ significantly
from those of a segment containing it."""
from __future__ import annotations

import logging
from typing import Any, Callable, Dict, List, Mapping, NamedTuple, Optional, Sequence, Set, Tuple

import numpy as np
import pandas as pd

from vorq.eda_decisiontree._base_tree import debugging, log_number

__all__ = [
    "SUMMARY_COLUMNS",
    "CompareAll",
    "Nesting",
    "consolidate_segments",
    "is_mask_subset",
    "segment_nesting",
    "summary_frame",
]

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


class Nesting(NamedTuple):
    """Which listed segments lie inside which, pair by pair: the positions in `names` of a segment
    (`outer`) and of a segment inside it (`inner`)."""

    names: List[str]
    outer: np.ndarray
    inner: np.ndarray


# The test of pairs of segments at once: given the segments' names and, pair by pair, the positions
# among them of a containing and a contained segment, the distances and the significances.
CompareAll = Callable[[Sequence[str], np.ndarray, np.ndarray], Tuple[Sequence[Any], Sequence[Any]]]


def segment_nesting(root: Any, segment_nodes: Dict[str, Any]) -> Nesting:
    """For the listed segments of the tree under `root` (name to node), the pairs of a segment and a
    segment whose rows lie inside its rows, found without comparing a row.

    The sides of a split never share a row, so the nodes of one tree are nested or apart: a node lies
    inside every node it descends from, inside a descendant only when that holds all its rows (a
    split that moved no row), and a node without rows lies inside every node."""
    names = list(segment_nodes)
    listed = {id(node): at for at, node in enumerate(segment_nodes.values())}
    sizes = np.array([int(node.number_of_samples) for node in segment_nodes.values()], dtype=np.int64)
    # The listed nodes in the order they are met, and where each one's listed descendants begin and
    # end among them.
    met: List[int] = []
    begin = np.zeros(len(names), dtype=np.int64)
    end = np.zeros(len(names), dtype=np.int64)
    stack: List[Tuple[Any, bool]] = [(root, False)]
    while stack:
        node, done = stack.pop()
        at = listed.get(id(node))
        if done:
            end[at] = len(met)
            continue
        if at is not None:
            met.append(at)
            begin[at] = len(met)
            stack.append((node, True))
        stack.extend((child, False) for child in reversed(node.children))
    order = np.array(met, dtype=np.int64)
    descendants = end - begin
    outer = np.repeat(np.arange(len(names), dtype=np.int64), descendants)
    inner = np.concatenate([order[b:e] for b, e in zip(begin.tolist(), end.tolist())] + [order[:0]])
    same = sizes[outer] == sizes[inner]
    outer, inner = np.concatenate([outer, inner[same]]), np.concatenate([inner, outer[same]])
    empty = np.flatnonzero(sizes == 0)
    if len(empty):
        every = np.repeat(np.arange(len(names), dtype=np.int64), len(empty))
        each_empty = np.tile(empty, len(names))
        apart = every != each_empty
        # Each pair once, those of a segment without rows among the others.
        keys = np.unique(np.concatenate([outer, every[apart]]) * len(names) + np.concatenate([inner, each_empty[apart]]))
        outer, inner = keys // len(names), keys % len(names)
    return Nesting(names, outer, inner)


def consolidate_segments(
    y: Any,
    segments: Dict[str, np.ndarray],
    analysis_summary: pd.DataFrame,
    distance_metric: Callable[[Any, Any], Any],
    threshold: Any,
    inside: Optional[Nesting] = None,
    compare: Optional[Callable[[str, str], Any]] = None,
    compare_all: Optional[CompareAll] = None,
) -> pd.DataFrame:
    """The summary without the segments that lie inside another one and are not significantly
    different from it. `inside` tells which segments lie inside which where that is known without
    comparing masks (`segment_nesting`); `compare`, given the names
    of a containing and a contained segment, gives what `distance_metric` gives for their target
    values, where that is known without selecting them, and `compare_all` gives the distances and the
    significances of every pair at once, in the order given (`CompareAll`). With `inside` and either,
    `segments` (the masks) is not read.

    The pairs are compared in one fixed order, by size, largest first, and on equal sizes in summary
    order, and within a containing segment in that order too: a metric that draws from the random
    generator then gives every pair the same draws. Which pairs are compared does not depend on the
    answers, so they can all be asked for at once.
    """
    comparison = analysis_summary.sort_values("sample_size", ascending=False, kind="stable")
    labels: List[Any] = list(comparison.index)
    names: List[str] = list(comparison["segment"])
    containers, contained = _comparison_plan(names, segments, inside)
    logged = debugging()
    merged: Set[Any] = set()
    distances: Sequence[Any] = ()
    significances: Sequence[Any] = ()
    if compare_all is not None:
        distances, significances = compare_all(names, containers, contained)
        if not logged:
            different = np.asarray(significances) > threshold
            merged = {labels[at] for at in np.unique(contained[different]).tolist()}
    if compare_all is None or logged:
        bounds = np.searchsorted(containers, np.arange(len(names) + 1)).tolist()
        contained_at = contained.tolist()
        for a, container in enumerate(names):
            if logged:
                logging.debug("Checking for subsets of |%s|", container)
            for pair in range(bounds[a], bounds[a + 1]):
                c = contained_at[pair]
                if compare_all is not None:
                    distance, significance = distances[pair], significances[pair]
                else:
                    result = (distance_metric(y[segments[container]], y[segments[names[c]]]) if compare is None
                              else compare(container, names[c]))
                    distance, significance = result[0], result[1]
                if logged:
                    logging.debug("|%s| is %s away from |%s| with significance %s.",
                                  names[c], log_number(distance), container, log_number(significance))
                if significance > threshold:
                    merged.add(labels[c])
    kept = [label for label in analysis_summary.index if label not in merged]
    return analysis_summary.loc[kept].reset_index(drop=True)


def _comparison_plan(names: List[str], segments: Dict[str, np.ndarray],
                     inside: Optional[Nesting]) -> Tuple[np.ndarray, np.ndarray]:
    """The pairs to compare, as the positions in `names` of the containing and the contained segment,
    ordered by the one and then by the other."""
    if inside is not None:
        position = {name: c for c, name in enumerate(names)}
        at = np.array([position[name] for name in inside.names], dtype=np.int64)
        containers, contained = at[inside.outer], at[inside.inner]
    else:
        pairs = [(a, c) for a, container in enumerate(names) for c, other in enumerate(names)
                 if c != a and is_mask_subset(segments[container], segments[other])]
        containers = np.array([pair[0] for pair in pairs], dtype=np.int64)
        contained = np.array([pair[1] for pair in pairs], dtype=np.int64)
    order = np.lexsort((contained, containers))
    return containers[order], contained[order]
