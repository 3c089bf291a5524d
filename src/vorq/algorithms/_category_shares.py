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

from typing import NamedTuple, Tuple

import numpy as np

from vorq import _core

__all__ = ["SideShares", "category_side_shares"]

# (groups, category codes, row numbers) of one sample of a node, one entry per row.
Sample = Tuple[np.ndarray, np.ndarray, np.ndarray]

# The row number that stands for "no row": the first row of a category a side does not hold.
_NO_ROW = np.iinfo(np.int64).max


class SideShares(NamedTuple):
    """Per side (every candidate's left side, then every right side): each sample's shares in the
    binning's order (past the side's `held` categories: 0), and each sample's rows on the side. A share
    of a sample without rows on the side is NaN."""

    first: np.ndarray
    second: np.ndarray
    held: np.ndarray
    first_sizes: np.ndarray
    second_sizes: np.ndarray


def category_side_shares(first: Sample, second: Sample, candidates: int, width: int, cumulative: bool,
                         offset: int) -> SideShares:
    """The shares of both samples on every side of `candidates` candidates over `width` categories; a
    candidate's left side holds its own group (`cumulative`: every group up to its own). `offset`
    exceeds every row number of the first sample."""
    (first_groups, first_codes, first_rows), (second_groups, second_codes, second_rows) = (
        tuple(np.ascontiguousarray(array, dtype=np.int64) for array in sample) for sample in (first, second))
    return SideShares(*_core.category_side_shares(first_groups, first_codes, first_rows, second_groups, second_codes,
                                                  second_rows, int(candidates), int(width), bool(cumulative),
                                                  int(offset)))


def _category_side_shares_reference(first: Sample, second: Sample, candidates: int, width: int, cumulative: bool,
                                    offset: int) -> SideShares:
    first_counts, first_rows = _side_counts(first, candidates, width, cumulative)
    second_counts, second_rows = _side_counts(second, candidates, width, cumulative)
    first_sizes, second_sizes = first_counts.sum(axis=1), second_counts.sum(axis=1)
    places = np.where(first_counts > 0, first_rows, np.where(second_counts > 0, second_rows + offset, _NO_ROW))
    order = np.argsort(places, axis=1, kind="stable")
    held = np.count_nonzero(places < _NO_ROW, axis=1)
    beyond = np.arange(width)[None, :] >= held[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        first_shares = np.take_along_axis(first_counts, order, axis=1) / first_sizes[:, None]
        second_shares = np.take_along_axis(second_counts, order, axis=1) / second_sizes[:, None]
    first_shares[beyond] = 0.0
    second_shares[beyond] = 0.0
    return SideShares(first_shares, second_shares, held.astype(np.int64), first_sizes.astype(np.int64),
                      second_sizes.astype(np.int64))


def _side_counts(sample: Sample, candidates: int, width: int, cumulative: bool) -> Tuple[np.ndarray, np.ndarray]:
    """(count, first row) of every category on every left side, then on every right side."""
    groups, codes, rows = (np.asarray(array, dtype=np.int64) for array in sample)
    keys = groups * width + codes
    counts = np.bincount(keys, minlength=(candidates + 1) * width).reshape(candidates + 1, width)
    first = np.full((candidates + 1) * width, _NO_ROW, dtype=np.int64)
    np.minimum.at(first, keys, rows)
    first = first.reshape(candidates + 1, width)
    if cumulative:
        left_counts = np.cumsum(counts, axis=0)[:candidates]
        left_first = np.minimum.accumulate(first, axis=0)[:candidates]
        right_first = np.minimum.accumulate(first[::-1], axis=0)[::-1][1:]
    else:
        left_counts, left_first = counts[:candidates], first[:candidates]
        lowest, holder = first.min(axis=0), first.argmin(axis=0)
        others = first.copy()
        others[holder, np.arange(width)] = _NO_ROW
        right_first = np.where(np.arange(candidates)[:, None] == holder[None, :], others.min(axis=0), lowest)
    right_counts = counts.sum(axis=0) - left_counts
    return np.concatenate([left_counts, right_counts]), np.concatenate([left_first, right_first])
