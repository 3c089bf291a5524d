"""The category shares of both sides of every candidate split of a node, in one call of the C++ core per
node and feature.

A drift tree over a categorical score feature measures each side of a split by the shares of the score
feature's categories in the side's two samples, listed as the measure's category binning lists them: by
first occurrence in the first sample, then the categories only the second sample holds, by first
occurrence there. A side's rows keep their tables' order, so a category's place is its first row on the
side. Each row of a sample comes with its group (the candidate it equals, or the number of thresholds
below its value; `candidates` for none) and its category code. `_category_side_shares_reference` is the
plain NumPy form the core agrees with, bit for bit.
"""
from __future__ import annotations

from typing import List, NamedTuple, Tuple

import numpy as np

from vorq import _core

__all__ = ["SideShares", "category_side_shares", "row_sums"]

# (groups, category codes, row numbers) of one sample of a node, one entry per row.
Sample = Tuple[np.ndarray, np.ndarray, np.ndarray]

# The row number that stands for "no row": the first row of a category a side does not hold.
_NO_ROW = np.iinfo(np.int64).max


class SideShares(NamedTuple):
    """Per side (every candidate's left side, then every right side): each sample's shares in the
    binning's order, as many columns as the most categories a side holds (past a side's `held`
    categories: 0), and each sample's rows on the side. A share of a sample without rows on the side is
    NaN."""

    first: np.ndarray
    second: np.ndarray
    held: np.ndarray
    first_sizes: np.ndarray
    second_sizes: np.ndarray


def category_side_shares(first: Sample, second: Sample, candidates: int, width: int, cumulative: bool,
                         offset: int, nan_code: int = -1) -> SideShares:
    """The shares of both samples on every side of `candidates` candidates over `width` categories; a
    candidate's left side holds its own group (`cumulative`: every group up to its own). `offset`
    exceeds every row number of the first sample. A row of `nan_code` is a NaN, which equals nothing:
    it counts among its sample's rows and is a category of its own, at its place, that neither sample
    holds."""
    (first_groups, first_codes, first_rows), (second_groups, second_codes, second_rows) = (
        tuple(np.ascontiguousarray(array, dtype=np.int64) for array in sample) for sample in (first, second))
    return SideShares(*_core.category_side_shares(first_groups, first_codes, first_rows, second_groups, second_codes,
                                                  second_rows, int(candidates), int(width), bool(cumulative),
                                                  int(offset), int(nan_code)))


def row_sums(values: np.ndarray, lengths: np.ndarray) -> np.ndarray:
    """The sum of the first `lengths[r]` values of each row r of a matrix, each as NumPy's sum of that
    row's part: the measure of a side over the categories it holds, without grouping the sides by how
    many they hold."""
    sums: np.ndarray = _core.category_row_sums(np.ascontiguousarray(values, dtype=np.float64),
                                               np.ascontiguousarray(lengths, dtype=np.int64))
    return sums


def _row_sums_reference(values: np.ndarray, lengths: np.ndarray) -> np.ndarray:
    return np.array([np.sum(np.ascontiguousarray(row[:length])) for row, length in zip(values, lengths.tolist())],
                    dtype=np.float64)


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
    columns = max((len(entries) for entries in listed), default=0)
    ordered_first = np.zeros((2 * candidates, columns), dtype=np.int64)
    ordered_second = np.zeros((2 * candidates, columns), dtype=np.int64)
    for side, entries in enumerate(listed):
        for k, (_, code) in enumerate(entries):
            if code >= 0:
                ordered_first[side, k] = first_counts[side, code]
                ordered_second[side, k] = second_counts[side, code]
    held = np.array([len(entries) for entries in listed], dtype=np.int64)
    beyond = np.arange(columns)[None, :] >= held[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        first_shares = ordered_first / first_sizes[:, None]
        second_shares = ordered_second / second_sizes[:, None]
    first_shares[beyond] = 0.0
    second_shares[beyond] = 0.0
    return SideShares(first_shares, second_shares, held, first_sizes.astype(np.int64), second_sizes.astype(np.int64))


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
