"""The plain way of building a tabular dataset, step by step with a copy at every step, that the
building code must match exactly: the renumbered parts, the stacked frames, the side-by-side
frames, the random split of a whole frame and the checksums of the parts."""
import math

import numpy as np
import pandas as pd
from pandas.core.dtypes.cast import find_common_type
from pandas.core.dtypes.missing import is_valid_na_for_dtype, na_value_for_dtype
from sklearn.model_selection import train_test_split

from vorq.datasets.utils import _hash_pandas_df_reference

PART_NAMES = ("train", "valid", "test")


def reference_frames(xs, ys, predictions, with_predictions):
    """The stored frames of a dataset over the completed parts, by field name."""
    frames = {}
    for prefix, parts in (("x", xs), ("y", ys), ("prediction", predictions)):
        for name, part in zip(PART_NAMES, parts):
            frames["_%s_%s" % (prefix, name)] = part.reset_index(drop=True)
    for field, prefix in (("_all_features", "_x_"), ("_all_target", "_y_"), ("_all_prediction", "_prediction_")):
        frames[field] = stacked_rows([frames[prefix + name] for name in PART_NAMES])
    n_pieces = 3 if with_predictions else 2
    sides = {
        "_all_data": ("_all_features", "_all_target", "_all_prediction"),
        "_all_training": ("_x_train", "_y_train", "_prediction_train"),
        "_all_validation": ("_x_valid", "_y_valid", "_prediction_valid"),
        "_all_testing": ("_x_test", "_y_test", "_prediction_test"),
    }
    for field, pieces in sides.items():
        frames[field] = pd.concat([frames[piece] for piece in pieces[:n_pieces]], axis=1)
    return frames


def stacked_rows(parts):
    """The parts stacked by rows and numbered 0 to N-1, typed by the rule pandas 2 stacks by, written out
    so that the reference does not move with pandas (pandas 3 counts every part towards every type).

    A series: parts without rows count for nothing, unless no part has rows; the stack is named by the name
    the parts share. A frame, column by column: a part counts for nothing towards the column's type when it
    has no rows, or when the run of neighbouring columns that lie in one block of every part is all missing
    values in it, in a type that holds missing values; unless no part counts, the column takes the type the
    counted parts meet in, and an uncounted part's missing values that stand for missing values of that type
    become them (None in a text column whose first value is None). Frames of differing column labels are
    stacked by label as pandas stacks them."""
    if isinstance(parts[0], pd.Series):
        name = parts[0].name if all(part.name == parts[0].name for part in parts) else None
        return pd.concat(_with_rows(parts), ignore_index=True).rename(name)
    labels = parts[0].columns
    if not labels.is_unique or any(not part.columns.equals(labels) for part in parts):
        return pd.concat(parts, ignore_index=True)
    columns = []
    for position in range(len(labels)):
        pieces = [part.iloc[:, position] for part in parts]
        uncounted = [_uncounted(parts, part, position) for part in parts]
        counted = [piece for piece, out in zip(pieces, uncounted) if not out] or pieces
        dtype = find_common_type([piece.dtype for piece in counted])
        if len(counted) < len(pieces) and not (isinstance(dtype, np.dtype) and dtype.kind in "iub"):
            # A type without a missing value of its own (integers, truth values) is not imposed.
            pieces = [_missing_of(dtype, piece) if out and _stands_for_missing(piece, dtype) else piece
                      for piece, out in zip(pieces, uncounted)]
        # The pieces then meet in one type, those without rows included.
        stacked_type = find_common_type([piece.dtype for piece in pieces])
        columns.append(pd.concat([piece.astype(stacked_type) for piece in pieces], ignore_index=True))
    stack = pd.concat(columns, axis=1)
    stack.columns = labels
    return stack


def _with_rows(pieces):
    return [piece for piece in pieces if len(piece.index)] or list(pieces)


def _uncounted(parts, part, position):
    dtype = part.dtypes.iloc[position]
    if (isinstance(dtype, np.dtype) and dtype.kind in "iub") or isinstance(dtype, pd.SparseDtype):
        return False
    if not len(part.index):
        return True
    return all(_all_missing(part.iloc[:, column]) for column in _block_run(parts, position))


def _block_run(parts, position):
    """The neighbouring columns of `position` that lie in one block of every part, as pandas 2 judges them."""
    blocks = [getattr(part._mgr, "blknos", None) for part in parts]
    if any(numbers is None or len(numbers) != part.shape[1] for numbers, part in zip(blocks, parts)):
        return [position]
    blocks = np.vstack(blocks)
    start, stop = position, position + 1
    while start > 0 and (blocks[:, start - 1] == blocks[:, position]).all():
        start -= 1
    while stop < blocks.shape[1] and (blocks[:, stop] == blocks[:, position]).all():
        stop += 1
    return range(start, stop)


def _all_missing(column):
    first = column.iloc[0]
    return bool(pd.api.types.is_scalar(first) and pd.isna(first) and column.isna().all())


def _stands_for_missing(piece, dtype):
    if piece.dtype == object:
        return all(is_valid_na_for_dtype(value, dtype) for value in piece)
    missing = na_value_for_dtype(piece.dtype, compat=False)
    if missing is pd.NaT and piece.dtype != dtype:
        return False
    if missing is pd.NA and (pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype)):
        return False
    return bool(is_valid_na_for_dtype(missing, dtype))


def _missing_of(dtype, piece):
    """As many missing values of `dtype` as `piece` has rows; None in a text column whose first value is None."""
    if dtype == np.dtype(object) and len(piece.index) and piece.iloc[0] is None:
        return pd.Series([None] * len(piece.index), dtype=object)
    return pd.Series([], dtype=dtype).reindex(pd.RangeIndex(len(piece.index)))


def assert_same_frames(dataset, expected, fields=None):
    """Every expected frame equals the dataset's field exactly: values, types, labels and row numbers."""
    for field in expected if fields is None else fields:
        actual, wanted = getattr(dataset, field), expected[field]
        assert type(actual) is type(wanted), field
        if isinstance(wanted, pd.Series):
            pd.testing.assert_series_equal(actual, wanted, check_exact=True, check_index_type=True, obj=field)
        else:
            pd.testing.assert_frame_equal(
                actual, wanted, check_exact=True, check_index_type=True, check_column_type=True, obj=field
            )


def reference_checksums(parts):
    """The checksum text of every named part, row by row."""
    return {name: format(_hash_pandas_df_reference(_as_frame(part)), "x") for name, part in parts}


def _as_frame(part):
    return part.to_frame() if isinstance(part, pd.Series) else part


def reference_split(n_rows, splits, seed):
    """The row positions of the training, validation and testing parts, drawn from lists of positions."""
    ratio_valid, ratio_test = splits[1], splits[2]

    def draw(positions, share):
        if share <= 0:
            return list(positions), []
        if share >= 1:
            return [], list(positions)
        return train_test_split(positions, test_size=share, random_state=seed)

    if ratio_valid == 0:
        training, testing = draw(list(range(n_rows - 1)), ratio_test)
        return _positions(training, [n_rows - 1], testing)
    if ratio_valid == 1:
        return _positions([], range(n_rows), [])
    if ratio_test == 0:
        remaining, testing = list(range(n_rows)), []
    else:
        remaining, testing = draw(list(range(n_rows)), ratio_test)
    ratio_remaining = 1 - ratio_test
    adjusted = 1.0 if math.isclose(ratio_valid, ratio_remaining) else ratio_valid / ratio_remaining
    training, validation = draw(list(remaining), adjusted)
    return _positions(training, validation, testing)


def _positions(*parts):
    return [np.asarray(list(part), dtype=np.int64) for part in parts]
