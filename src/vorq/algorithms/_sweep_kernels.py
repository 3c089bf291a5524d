"""The C++ core's candidate sweeps of a node as the sweep trees call them: the features a sweep is
handed (`ContinuousSweep`, `CategoricalSweep`), its arguments, its results (`SweepResult`), and the
stable partition of a node's feature orders into its children's, each beside the plain NumPy form it
agrees with (`_sweep_features_reference`, `_partition_orders_reference`).
"""
from __future__ import annotations

from typing import Any, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from vorq import _core
from vorq._trees import split_search
from vorq.algorithms._sweep_scorers import SweepArguments
from vorq.utils import thread_count

__all__ = [
    "CategoricalSweep",
    "ContinuousSweep",
    "SweepResult",
    "partition_orders",
    "sweep_arguments",
    "sweep_features",
]


class ContinuousSweep(NamedTuple):
    """One continuous feature of a node: its values over every row of x (int64 or float64) and the
    node's x rows in ascending order of them (NaN last); in disjoint-mask mode its values over every
    row of y, whose rows need no order (each is placed among the thresholds by binary search)."""

    x_values: np.ndarray
    x_order: np.ndarray
    y_values: Optional[np.ndarray] = None
    # The x code of each row of the order, in the order (uint16), when the caller keeps them there: the
    # counting pass then reads them one after the other rather than looking each up.
    x_codes: Optional[np.ndarray] = None


class CategoricalSweep(NamedTuple):
    """One categorical feature: the category code of every row of x (0 .. categories - 1) and, in
    disjoint-mask mode, of every row of y (-1 for a value that no x row holds)."""

    x_codes: np.ndarray
    categories: int
    y_codes: Optional[np.ndarray] = None


class SweepResult(NamedTuple):
    """The candidates of one feature of a node and, per candidate, the count of every row code on its
    left side: `x_left[j, c]` x rows of code c (and `y_left` the same of the node's y rows).

    Continuous candidates are the thresholds of the split search (left: value <= threshold, an integer
    value compared with it exactly, as with the integer `split_search.exact_threshold` writes for it);
    categorical ones the codes of the categories the node's x rows hold, ascending (left: equal). The
    rows without a value of a continuous feature are on the right of every candidate.
    """

    candidates: np.ndarray
    x_left: np.ndarray
    y_left: Optional[np.ndarray] = None


def sweep_features(*arguments: Any, **keywords: Any) -> Tuple[List[Optional[SweepResult]], List[SweepResult]]:
    """The candidates of every feature of a node and the code counts on their left sides (the arguments
    of `sweep_arguments`).

    `x_rows` are the node's x rows ascending, `x_payload` the code (0 .. `x_codes` - 1) of every row
    of x; likewise for y. A continuous feature the split search cannot split (fewer than two distinct
    values, a missing one counting as one) answers None; its thresholds come from the values present. `threads`
    (None: the scans' thread count; 0: every core) changes only how fast the answer comes, never the answer.
    """
    return _sweep_results(*_core.sweep_features(*sweep_arguments(*arguments, **keywords)))


def _sweep_results(continuous: List[Any], categorical: List[Any]) -> Tuple[List[Optional[SweepResult]],
                                                                          List[SweepResult]]:
    return ([None if result is None else SweepResult(*result) for result in continuous],
            [SweepResult(*result) for result in categorical])


def sweep_arguments(
    continuous: Sequence[ContinuousSweep],
    categorical: Sequence[CategoricalSweep],
    x_rows: np.ndarray,
    x_payload: np.ndarray,
    x_codes: int,
    min_samples: Any,
    number_of_samples: int,
    y_rows: Optional[np.ndarray] = None,
    y_payload: Optional[np.ndarray] = None,
    y_codes: int = 0,
    threads: Optional[int] = None,
) -> SweepArguments:
    """The arguments of the core's sweeps of a node (`sweep_features` and the sweeps that reduce its
    counts), from those of `sweep_features`."""
    _, levels = split_search.quantile_levels(min_samples, number_of_samples)
    node = _core.SweepNodeInputs()
    node.continuous = [tuple(feature) for feature in continuous]
    node.categorical = [tuple(feature) for feature in categorical]
    node.x_rows = np.ascontiguousarray(x_rows, dtype=np.int64)
    node.x_payload = np.ascontiguousarray(x_payload, dtype=np.int64)
    node.x_codes = int(x_codes)
    if y_rows is not None:
        node.y_rows = np.ascontiguousarray(y_rows, dtype=np.int64)
    if y_payload is not None:
        node.y_payload = np.ascontiguousarray(y_payload, dtype=np.int64)
    node.y_codes = int(y_codes)
    node.levels = np.asarray(levels, dtype=np.float64)
    return SweepArguments(node, thread_count() if threads is None else int(threads))


def _code_counts(payload: np.ndarray, rows: np.ndarray, width: int) -> np.ndarray:
    return np.bincount(payload[rows], minlength=width).astype(np.int64)


def _prefix_code_counts(payload: np.ndarray, order: np.ndarray, ends: np.ndarray, width: int) -> np.ndarray:
    return np.array([_code_counts(payload, order[:end], width) for end in ends], dtype=np.int64).reshape(-1, width)


def _sweep_features_reference(
    continuous: Sequence[ContinuousSweep],
    categorical: Sequence[CategoricalSweep],
    x_rows: np.ndarray,
    x_payload: np.ndarray,
    x_codes: int,
    min_samples: Any,
    number_of_samples: int,
    y_rows: Optional[np.ndarray] = None,
    y_payload: Optional[np.ndarray] = None,
    y_codes: int = 0,
    threads: int = 0,
) -> Tuple[List[Optional[SweepResult]], List[SweepResult]]:
    continuous_out: List[Optional[SweepResult]] = []
    for feature in continuous:
        values = feature.x_values[x_rows]
        if values.dtype == np.float64:
            values = values + 0.0
        search = split_search._present_value_candidates_reference(values, min_samples, number_of_samples)
        if not search.splittable:
            continuous_out.append(None)
            continue
        candidates = np.asarray(search.candidates, dtype=np.float64)
        # Compared as the split search compares them: a wide id with the integer floor of a threshold.
        thresholds = [split_search.exact_threshold(feature.x_values, candidate) for candidate in search.candidates]
        ordered = feature.x_values[feature.x_order]
        ends = [int(np.count_nonzero(split_search.less_or_equal(ordered, threshold))) for threshold in thresholds]
        x_left = _prefix_code_counts(x_payload, feature.x_order, np.asarray(ends, dtype=np.int64), x_codes)
        y_left = None
        if feature.y_values is not None and y_rows is not None and y_payload is not None:
            y_values = feature.y_values[y_rows]
            y_left = np.array([_code_counts(y_payload, y_rows[split_search.less_or_equal(y_values, threshold)], y_codes)
                               for threshold in thresholds], dtype=np.int64).reshape(-1, y_codes)
        continuous_out.append(SweepResult(candidates, x_left, y_left))
    categorical_out: List[SweepResult] = []
    for cat in categorical:
        present = np.unique(cat.x_codes[x_rows])
        x_left = np.array([_code_counts(x_payload, x_rows[cat.x_codes[x_rows] == code], x_codes) for code in present],
                          dtype=np.int64).reshape(-1, x_codes)
        y_left = None
        if cat.y_codes is not None and y_rows is not None and y_payload is not None:
            node_codes = cat.y_codes[y_rows]
            y_left = np.array([_code_counts(y_payload, y_rows[node_codes == code], y_codes) for code in present],
                              dtype=np.int64).reshape(-1, y_codes)
        categorical_out.append(SweepResult(present.astype(np.int64), x_left, y_left))
    return continuous_out, categorical_out


Split = Tuple[List[np.ndarray], List[np.ndarray], List[np.ndarray], List[np.ndarray]]


def partition_orders(orders: Sequence[np.ndarray], left: np.ndarray, right: np.ndarray,
                     codes: Sequence[np.ndarray] = (), threads: Optional[int] = None) -> Split:
    """Each order (row positions) split stably into the rows of the boolean mask `left` and those of
    `right` (a row in both counts on the left; a row in neither is dropped); the codes carried along each
    order (uint16, one array per order, or none) go the same way. Answers (left orders, right orders,
    left codes, right codes)."""
    if not orders:
        return [], [], [], []
    parts = _core.sweep_partition_orders(
        [np.ascontiguousarray(order, dtype=np.int64) for order in orders],
        [np.ascontiguousarray(code, dtype=np.uint16) for code in codes],
        np.ascontiguousarray(left, dtype=bool).view(np.uint8), np.ascontiguousarray(right, dtype=bool).view(np.uint8),
        thread_count() if threads is None else int(threads))
    return list(parts[0]), list(parts[1]), list(parts[2]), list(parts[3])


def _partition_orders_reference(orders: Sequence[np.ndarray], left: np.ndarray, right: np.ndarray,
                                codes: Sequence[np.ndarray] = (), threads: int = 0) -> Split:
    right_only = np.asarray(right, dtype=bool) & ~np.asarray(left, dtype=bool)
    return ([order[left[order]] for order in orders], [order[right_only[order]] for order in orders],
            [code[left[order]] for order, code in zip(orders, codes)],
            [code[right_only[order]] for order, code in zip(orders, codes)])
