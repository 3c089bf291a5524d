"""The plain way of building a tabular dataset, step by step with a copy at every step, that the
building code must match exactly: the renumbered parts, the stacked frames, the side-by-side
frames, the random split of a whole frame and the checksums of the parts."""
import math
import warnings

import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

from vorq.datasets.utils import _hash_pandas_df_reference

PART_NAMES = ("train", "valid", "test")


def reference_frames(xs, ys, predictions, with_predictions):
    """The stored frames of a dataset over the completed parts, by field name."""
    with warnings.catch_warnings():
        # Concatenations with empty parts warn of a coming change; this is today's result.
        warnings.simplefilter("ignore", FutureWarning)
        frames = {}
        for prefix, parts in (("x", xs), ("y", ys), ("prediction", predictions)):
            for name, part in zip(PART_NAMES, parts):
                frames["_%s_%s" % (prefix, name)] = part.reset_index(drop=True)
        frames["_all_features"] = pd.concat([frames["_x_" + name] for name in PART_NAMES], ignore_index=True)
        frames["_all_target"] = pd.concat([frames["_y_" + name] for name in PART_NAMES], ignore_index=True)
        frames["_all_prediction"] = pd.concat([frames["_prediction_" + name] for name in PART_NAMES], ignore_index=True)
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
