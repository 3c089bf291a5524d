"""The category shares of both sides of every candidate split of a node, in one call of the C++ core per
node and feature.

A drift tree over a categorical score feature measures each side of a split by the shares of the score
feature's categories in the side's two samples, listed as the measure's category binning lists them: by
first occurrence in the first sample, then the categories only the second sample holds, by first
occurrence there. A side's rows keep their tables' order, so a category's place is its first row on the
side. Each row of a sample comes with its group (the candidate it equals, or the number of thresholds
below its value; `candidates` for none) and its category code. `_category_side_shares_reference` is the
plain NumPy form the core agrees with, bit for bit.

Each NaN of the score feature is a category of its own at its place, with shares of 0 in both samples:
beside many of them a side would list mostly zeros. A side lists only the categories its rows count,
each with its place among all the side holds, and `row_sums` adds a measure's terms as NumPy adds the
side's whole row, each NaN's term (0.0) at its place.

`sweep_category_shares` takes a node's candidates from the candidate sweeps instead and the shares of every
side of every split feature in one call: a tree searched by sweeps then pays one call a node, not one a
feature. `_sweep_category_shares_reference` is its plain form.
"""
from __future__ import annotations

from typing import Any, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from vorq import _core
from vorq._trees import split_search
from vorq.algorithms._sweep_kernels import _sweep_features_reference
from vorq.algorithms._sweep_scorers import SweepArguments

__all__ = ["SideShares", "SweptShares", "category_side_shares", "row_sums", "sweep_category_shares"]

# (groups, category codes, row numbers) of one sample of a node, one entry per row.
Sample = Tuple[np.ndarray, np.ndarray, np.ndarray]

# The row number that stands for "no row": the first row of a category a side does not hold.
_NO_ROW = np.iinfo(np.int64).max


class SideShares(NamedTuple):
    """Per side (every candidate's left side, then every right side): each sample's shares of the
    categories its rows count, in the binning's order, as many columns as the most such categories a
    side lists (past a side's `listed` ones: 0), and each listed category's place among the side's
    `held` ones; then each sample's rows on the side. A NaN, a category of its own at its place, is held
    but not listed: its shares are 0 in both samples, and so is its term of a measure that sums the
    terms of a side's places. A share of a sample without rows on the side is NaN."""

    first: np.ndarray
    second: np.ndarray
    places: np.ndarray
    listed: np.ndarray
    held: np.ndarray
    first_sizes: np.ndarray
    second_sizes: np.ndarray


def category_side_shares(first: Sample, second: Sample, candidates: int, width: int, cumulative: bool,
                         offset: int, nan_code: int = -1) -> SideShares:
    """The shares of both samples on every side of `candidates` candidates over `width` categories; a
    candidate's left side holds its own group (`cumulative`: every group up to its own). `offset`
    exceeds every row number of the first sample. A row of `nan_code` is a NaN, which equals nothing:
    it counts among its sample's rows and is a category of its own, at its place, that neither sample
    holds: held, not listed."""
    (first_groups, first_codes, first_rows), (second_groups, second_codes, second_rows) = (
        tuple(np.ascontiguousarray(array, dtype=np.int64) for array in sample) for sample in (first, second))
    return SideShares(*_core.category_side_shares(first_groups, first_codes, first_rows, second_groups, second_codes,
                                                  second_rows, int(candidates), int(width), bool(cumulative),
                                                  int(offset), int(nan_code)))


# (each continuous feature's thresholds, None for one the search cannot split; each categorical feature's
# candidates, the codes of the categories the node's base rows hold; the shares of every feature's sides,
# feature after feature, each feature's left sides before its right ones). A categorical feature of fewer
# than two candidates is no split and has no sides.
SweptShares = Tuple[List[Optional[np.ndarray]], List[np.ndarray], SideShares]


def sweep_category_shares(arguments: SweepArguments, nan_code: int) -> SweptShares:
    """The candidates and side shares of every feature of a node, from the arguments of a sweep of the
    node (as `_sweep_kernels.sweep_arguments` makes them, the payloads the score feature's category
    codes of both tables, `nan_code` that of NaN or -1). Each side's comparison rows are its first
    sample, its base rows its second."""
    continuous, categorical, *shares = _core.category_sweep_shares(arguments.node, arguments.threads, int(nan_code))
    return list(continuous), list(categorical), SideShares(*shares)


def _sweep_category_shares_reference(continuous: Sequence[Any], categorical: Sequence[Any], x_rows: np.ndarray,
                                     x_payload: np.ndarray, x_codes: int, min_samples: Any, number_of_samples: int,
                                     y_rows: np.ndarray, y_payload: np.ndarray, nan_code: int) -> SweptShares:
    """`sweep_category_shares` of the features (`ContinuousSweep` and `CategoricalSweep` of the sweeps) of
    a node of `number_of_samples` rows."""
    found = _sweep_features_reference(continuous, categorical, x_rows, x_payload, x_codes, min_samples,
                                      number_of_samples, y_rows, y_payload, x_codes)
    parts: List[SideShares] = []
    thresholds: List[Optional[np.ndarray]] = []
    for feature, result in zip(continuous, found[0]):
        if result is None:
            thresholds.append(None)
            continue
        thresholds.append(result.candidates)
        bounds = [split_search.exact_threshold(feature.x_values, value) for value in result.candidates.tolist()]

        def groups(values: np.ndarray) -> np.ndarray:
            # The thresholds a value lies above: its first left side; NaN lies above all.
            return np.sum([~np.asarray(split_search.less_or_equal(values, bound), dtype=bool) for bound in bounds],
                          axis=0).astype(np.int64)

        parts.append(_node_side_shares_reference(
            groups(feature.y_values[y_rows]), groups(feature.x_values[x_rows]), len(bounds), True, x_rows, x_payload,
            x_codes, y_rows, y_payload, nan_code))
    present: List[np.ndarray] = []
    for feature, result in zip(categorical, found[1]):
        present.append(result.candidates)
        if len(result.candidates) < 2:
            continue
        slot = np.full(feature.categories + 1, len(result.candidates), dtype=np.int64)
        slot[result.candidates] = np.arange(len(result.candidates))
        y_categories = feature.y_codes[y_rows]
        y_groups = slot[np.where((y_categories >= 0) & (y_categories < feature.categories), y_categories, -1)]
        parts.append(_node_side_shares_reference(
            y_groups, slot[feature.x_codes[x_rows]], len(result.candidates), False, x_rows, x_payload, x_codes, y_rows,
            y_payload, nan_code))
    columns = max((part.first.shape[1] for part in parts), default=0)

    def stacked(field: int) -> np.ndarray:
        if field < 3:  # the shares and places, one row per side
            empty = np.zeros((0, columns), dtype=np.int64 if field == 2 else np.float64)
            return np.concatenate([empty] + [np.pad(part[field], ((0, 0), (0, columns - part[field].shape[1])))
                                             for part in parts])
        return np.concatenate([np.zeros(0, dtype=np.int64)] + [part[field] for part in parts])

    return thresholds, present, SideShares(*(stacked(field) for field in range(len(SideShares._fields))))


def _node_side_shares_reference(y_groups: np.ndarray, x_groups: np.ndarray, candidates: int, cumulative: bool,
                                x_rows: np.ndarray, x_payload: np.ndarray, width: int, y_rows: np.ndarray,
                                y_payload: np.ndarray, nan_code: int) -> SideShares:
    """`_category_side_shares_reference` of a node's grouped rows, the comparison rows first."""
    return _category_side_shares_reference((y_groups, y_payload[y_rows], y_rows), (x_groups, x_payload[x_rows], x_rows),
                                           candidates, width, cumulative, len(y_payload), nan_code)


def row_sums(values: np.ndarray, places: np.ndarray, listed: np.ndarray, lengths: np.ndarray) -> np.ndarray:
    """Per row r of a matrix, NumPy's sum of the row of `lengths[r]` values that holds `values[r, k]` at
    place `places[r, k]` for every k below `listed[r]` and 0.0 at every other place: the measure of a side
    over all the categories it holds, from the terms of those it lists (each NaN's term 0.0), without
    writing the side out nor grouping the sides by how many they hold."""
    sums: np.ndarray = _core.category_row_sums(np.ascontiguousarray(values, dtype=np.float64),
                                               np.ascontiguousarray(places, dtype=np.int64),
                                               np.ascontiguousarray(listed, dtype=np.int64),
                                               np.ascontiguousarray(lengths, dtype=np.int64))
    return sums


def _row_sums_reference(values: np.ndarray, places: np.ndarray, listed: np.ndarray,
                        lengths: np.ndarray) -> np.ndarray:
    sums = []
    for row, at, count, length in zip(values, places, listed.tolist(), lengths.tolist()):
        written = np.zeros(length)
        written[at[:count]] = row[:count]
        sums.append(np.sum(written))
    return np.array(sums, dtype=np.float64)


def _category_side_shares_reference(first: Sample, second: Sample, candidates: int, width: int, cumulative: bool,
                                    offset: int, nan_code: int = -1) -> SideShares:
    first_counts, first_rows, first_nans = _side_counts(first, candidates, width, cumulative, nan_code)
    second_counts, second_rows, second_nans = _side_counts(second, candidates, width, cumulative, nan_code)
    first_sizes, second_sizes = first_counts.sum(axis=1), second_counts.sum(axis=1)
    listed = []
    for side in range(2 * candidates):
        entries = [(int(first_rows[side, code]) if first_counts[side, code] else int(second_rows[side, code]) + offset,
                    code)
                   for code in range(width) if code != nan_code and (first_counts[side, code] or second_counts[side, code])]
        entries += [(int(row), -1) for row in first_nans[side]] + [(int(row) + offset, -1) for row in second_nans[side]]
        listed.append(sorted(entries))
    held = np.array([len(entries) for entries in listed], dtype=np.int64)
    # The categories a row counts, in their order, and their places among all a side holds.
    counted = [[(place, code) for place, (_, code) in enumerate(entries) if code >= 0] for entries in listed]
    columns = max((len(entries) for entries in counted), default=0)
    ordered_first = np.zeros((2 * candidates, columns), dtype=np.int64)
    ordered_second = np.zeros((2 * candidates, columns), dtype=np.int64)
    places = np.zeros((2 * candidates, columns), dtype=np.int64)
    for side, entries in enumerate(counted):
        for k, (place, code) in enumerate(entries):
            ordered_first[side, k] = first_counts[side, code]
            ordered_second[side, k] = second_counts[side, code]
            places[side, k] = place
    counts = np.array([len(entries) for entries in counted], dtype=np.int64)
    beyond = np.arange(columns)[None, :] >= counts[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        first_shares = ordered_first / first_sizes[:, None]
        second_shares = ordered_second / second_sizes[:, None]
    first_shares[beyond] = 0.0
    second_shares[beyond] = 0.0
    return SideShares(first_shares, second_shares, places, counts, held, first_sizes.astype(np.int64),
                      second_sizes.astype(np.int64))


def _side_counts(sample: Sample, candidates: int, width: int, cumulative: bool,
                 nan_code: int) -> Tuple[np.ndarray, np.ndarray, List[np.ndarray]]:
    """(count, first row) of every category on every left side, then on every right side, and the rows
    of NaN on each side."""
    groups, codes, rows = (np.asarray(array, dtype=np.int64) for array in sample)
    keys = groups * width + codes
    counts = np.bincount(keys, minlength=(candidates + 1) * width).reshape(candidates + 1, width)
    first = np.full((candidates + 1) * width, _NO_ROW, dtype=np.int64)
    nan = codes == nan_code
    np.minimum.at(first, keys[~nan], rows[~nan])
    first = first.reshape(candidates + 1, width)
    if cumulative:
        left_counts = np.cumsum(counts, axis=0)[:candidates]
        left_first = np.minimum.accumulate(first, axis=0)[:candidates]
        right_first = np.minimum.accumulate(first[::-1], axis=0)[::-1][1:]
        left_nans = [rows[nan & (groups <= j)] for j in range(candidates)]
        right_nans = [rows[nan & (groups > j)] for j in range(candidates)]
    else:
        left_counts, left_first = counts[:candidates], first[:candidates]
        lowest, holder = first.min(axis=0), first.argmin(axis=0)
        others = first.copy()
        others[holder, np.arange(width)] = _NO_ROW
        right_first = np.where(np.arange(candidates)[:, None] == holder[None, :], others.min(axis=0), lowest)
        left_nans = [rows[nan & (groups == j)] for j in range(candidates)]
        right_nans = [rows[nan & (groups != j)] for j in range(candidates)]
    right_counts = counts.sum(axis=0) - left_counts
    return (np.concatenate([left_counts, right_counts]), np.concatenate([left_first, right_first]),
            left_nans + right_nans)
