"""The random split of a builder's whole data into its training, validation and testing parts: the row
positions of each part, checked before any row is copied, and the parts cut from one copy of the data."""
from __future__ import annotations

import warnings
from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq.datasets.builders._frames_and_roles import PART_NAMES, DatasetError
from vorq.datasets.builders._rows_taken import rows_taken
from vorq.utils import split_dataset

__all__ = ["split_positions", "whole_data_parts"]

# Below this many rows a validation part's metrics are mostly chance: a few rows more or less
# move an accuracy by whole tenths.
_FEWEST_VALIDATION_ROWS = 30


def _rows_text(count: int) -> str:
    return str(count) + (" row" if count == 1 else " rows")


def split_positions(feature_data: pd.DataFrame, splits: Sequence[float], random_seed: Any,
                    given_parts: Sequence[pd.DataFrame]) -> Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]]:
    """The row positions of a random split of the whole data, or None when the given parts (the
    training, validation and testing features) are to be used; raises when there is nothing to build
    from."""
    positions: Tuple[Sequence[int], ...] = ((), (), ())
    # Each part's positions as the split gives them, then as arrays.
    training: Any
    validation: Any
    testing: Any
    if len(splits) >= 1 and len(feature_data.index) >= 1:
        positions = _measurable_split(feature_data, splits, random_seed)
    if all(len(part) == 0 for part in positions) and all(len(part.index) == 0 for part in given_parts):
        raise DatasetError("No training, test or validation data provided.")
    if all(len(part) == 0 for part in positions):
        return None
    training, validation, testing = (np.asarray(part, dtype=np.int64) for part in positions)
    return training, validation, testing


def _measurable_split(feature_data: pd.DataFrame, splits: Sequence[float],
                      random_seed: Any) -> Tuple[Sequence[int], ...]:
    """The random split's row positions, refused when a part given a share would hold no row, and
    warned about when the validation part, on which the scans measure, holds only a handful."""
    rows = len(feature_data.index)
    shares = tuple(splits)
    # The split reads the validation and testing shares only, but a training share given is a
    # training part asked for.
    wanted = (shares[0] > 0, shares[1] > 0, shares[2] > 0)
    try:
        positions = tuple(split_dataset(feature_data, splits, random_seed))
        empty = [part for part, rows_of, share in zip(PART_NAMES, positions, wanted) if share and not len(rows_of)]
    except ValueError:
        # The splitter refuses a draw that would leave its kept side empty: training, or without a
        # training share, validation.
        empty = [PART_NAMES[0] if wanted[0] else PART_NAMES[1]]
    if empty:
        raise DatasetError(
            "The split of the " + _rows_text(rows) + " of the dataframe by the shares " + str(shares)
            + " (training, validation, testing) leaves the " + " and the ".join(empty) + " part"
            + ("s" if len(empty) > 1 else "") + " without a row. Give the dataframe more rows, or shares"
            " (train_valid_test_splits) that leave each part with a share at least one row."
        )
    validation = len(positions[1])
    if 0 < validation < _FEWEST_VALIDATION_ROWS:
        warnings.warn(
            "The validation part of the split of the " + _rows_text(rows) + " of the dataframe by the shares "
            + str(shares) + " holds " + _rows_text(validation) + ": the metrics the scans measure on it rest on"
            " too few rows to mean much. Give the dataframe more rows, or the validation part a larger share"
            " (train_valid_test_splits).",
            UserWarning,
            stacklevel=2,
        )
    return positions


def whole_data_parts(positions: Tuple[np.ndarray, ...], *whole: Tuple[str, Any]) -> Dict[str, Any]:
    """Keyword parts of a random split (a None whole stays None), with their stacks.

    Each whole frame or series is taken once at the positions of every part in turn: that one
    copy is the stack the dataset answers from (keyword "stacks", by prefix), and each part is
    its slice of rows. Cutting each part on its own and stacking the cuts would copy the data twice."""
    bounds = np.cumsum([0, *(len(rows) for rows in positions)])
    every_row = np.concatenate(positions)
    parts: Dict[str, Any] = {}
    stacks: Dict[str, Any] = {}
    for prefix, data in whole:
        stack = None if data is None else rows_taken(data, every_row)
        if stack is not None:
            stacks[prefix] = stack
        for suffix, start, stop in zip(("train", "valid", "test"), bounds[:-1], bounds[1:]):
            parts[prefix + "_" + suffix] = None if stack is None else stack.iloc[start:stop]
    parts["stacks"] = stacks
    return parts
