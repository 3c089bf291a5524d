"""The steps that build a tabular dataset: every part completed and renumbered, the column roles
checked against the feature names, and the parts stacked into the frames the dataset answers from."""
from __future__ import annotations

import warnings
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
from pandas.core.dtypes.common import needs_i8_conversion
from pandas.core.dtypes.missing import is_valid_na_for_dtype, na_value_for_dtype

from vorq._object_codes import holds_objects

__all__ = [
    "FeatureRoles",
    "check_column_counts",
    "check_every_feature_has_role",
    "checked_roles",
    "column_positions",
    "completed_parts",
    "feature_roles",
    "missing_entries_typed",
    "side_frames",
    "stacked_parts",
]


def completed_parts(
    feature_names: Sequence[str], target_name: str, prediction_name: Optional[str], xs: Sequence[Any],
    ys: Sequence[Any], predictions: Sequence[Any]
) -> Tuple[list, list, list]:
    """Every part that was not given becomes empty, with the column types of a part that was,
    so that stacking the parts keeps numeric columns numeric."""
    x_model = _first_given(xs)
    if x_model is not None and x_model.shape[1] == len(feature_names):
        empty_x = x_model.iloc[:0].copy()
        empty_x.columns = list(feature_names)
    else:
        empty_x = pd.DataFrame(columns=list(feature_names))
    y_model = _first_given(ys)
    y_dtype = np.int64 if y_model is None else y_model.dtype
    ys = [pd.Series([], dtype=y_dtype, name=target_name) if y is None else y for y in ys]
    prediction_model = _first_given(predictions)
    predictions = [
        pd.Series([], dtype=y.dtype if prediction_model is None else prediction_model.dtype, name=prediction_name)
        if prediction is None
        else prediction
        for prediction, y in zip(predictions, ys)
    ]
    xs = [empty_x.copy() if x is None else x for x in xs]
    return xs, ys, predictions


class FeatureRoles(NamedTuple):
    """The names of each role of a dataset's features."""

    categorical: List[str]
    continuous: List[str]
    date: List[str]
    id: List[str]


def feature_roles(
    feature_names: Sequence[str],
    categorical_features: Optional[Sequence[str]],
    continuous_features: Optional[Sequence[str]],
    date_features: Optional[Sequence[str]],
    id_features: Optional[Sequence[str]],
    xs: Sequence[Any],
) -> FeatureRoles:
    """The roles of the features (none given: none), after checking that they name features, that
    every feature has one and that every feature part has a column per feature name."""
    # Own copies: the role setters remove names from these lists in place.
    dates = [] if date_features is None else list(date_features)
    ids = [] if id_features is None else list(id_features)
    categorical, continuous = checked_roles(
        feature_names, [] if categorical_features is None else categorical_features,
        [] if continuous_features is None else continuous_features, dates, ids,
    )
    check_every_feature_has_role(feature_names, categorical, continuous, ids, dates)
    check_column_counts(feature_names, *xs)
    return FeatureRoles(categorical, continuous, dates, ids)


def checked_roles(
    feature_names: Sequence[str],
    categorical_features: Sequence[str],
    continuous_features: Sequence[str],
    date_features: Sequence[str],
    id_features: Sequence[str],
) -> Tuple[List[str], List[str]]:
    """The categorical and the continuous features, each once and without the id and date
    features, after checking that every role names features and no feature has both kinds."""
    known = set(feature_names)
    for role, names in (
        ("Categorical feature ", categorical_features),
        ("Continuous feature ", continuous_features),
        ("Date feature ", date_features),
        ("ID feature", id_features),
    ):
        for feature in dict.fromkeys(names):
            if feature not in known:
                separator = '" ' if role == "ID feature" else '"'
                raise ValueError(f"{role}{separator}{feature}\" not present in features.")
    continuous_set = set(continuous_features)
    overlap = [feature for feature in dict.fromkeys(categorical_features) if feature in continuous_set]
    if overlap:
        raise ValueError(f"Features {overlap} are  both categorical and continuous.")
    excluded = set(id_features) | set(date_features)
    categorical = [feature for feature in dict.fromkeys(categorical_features) if feature not in excluded]
    continuous = [feature for feature in dict.fromkeys(continuous_features) if feature not in excluded]
    return categorical, continuous


def check_every_feature_has_role(feature_names: Sequence[str], *roles: Sequence[str]) -> None:
    with_role = {feature for names in roles for feature in names}
    without_role = {feature for feature in feature_names if feature not in with_role}
    if without_role:
        raise ValueError(f"Category of features {without_role}  are not specified.")


def check_column_counts(feature_names: Sequence[str], x_train: Any, x_valid: Any, x_test: Any) -> None:
    """Every part has as many columns as the training part, and there are as many feature names."""
    n_columns = x_train.shape[1]
    if len(feature_names) != n_columns:
        raise ValueError(f"Expecting {n_columns} feature names  but you provided {len(feature_names)}.")
    if x_valid.shape[1] != n_columns:
        raise ValueError(f"Expecting {n_columns} features in validation data but you provided {x_valid.shape[1]}.")
    if x_test.shape[1] != n_columns:
        raise ValueError(f"Expecting {n_columns} features in test data but you provided {x_test.shape[1]}.")


def column_positions(
    feature_names: Sequence[str], date_features: Sequence[str], id_features: Sequence[str]
) -> Tuple[List[int], List[int], List[int]]:
    """The column positions of the date features, of the id features and of the other features."""
    dates, ids = set(date_features), set(id_features)
    date_indices = [i for i, feature in enumerate(feature_names) if feature in dates]
    id_indices = [i for i, feature in enumerate(feature_names) if feature in ids]
    others = [i for i, feature in enumerate(feature_names) if feature not in dates and feature not in ids]
    return date_indices, id_indices, others


def stacked_parts(parts: Sequence[Any], stack: Any = None) -> Tuple[Any, list]:
    """The parts stacked by rows and numbered 0 to N-1, and each part numbered 0 to n-1.

    The stack is the one copy made of the parts' values: a part whose column labels and types are
    those of the stack is kept as its slice of rows (no second copy); any other part (a part of
    other column types, say) is copied on its own, as the stack would not give it back unchanged.
    A `stack` given is the parts already stacked, each part being its slice of rows in turn (a
    random split of whole data is cut that way): it is renumbered in place of a concatenation."""
    stack = _stacked(parts) if stack is None else _renumbered(stack)
    renumbered = []
    start = 0
    for part in parts:
        stop = start + len(part.index)
        if same_layout(part, stack):
            piece = stack.iloc[start:stop].copy(deep=False)
            piece.index = pd.RangeIndex(stop - start)
        else:
            piece = part.reset_index(drop=True)
        renumbered.append(piece)
        start = stop
    return stack, renumbered


def _stacked(parts: Sequence[Any]) -> Any:
    """The parts stacked by rows, numbered 0 to N-1, as one concatenation of all of them gives.

    Parts without rows add nothing but can change the column types in a coming pandas: they are
    left out whenever the stack stays the same without them. A series takes the name the parts
    share (none when their names differ), as the concatenation of all of them names it."""
    filled = [part for part in parts if len(part.index) > 0]
    if filled and isinstance(parts[0], pd.Series):
        stack = pd.concat(filled, ignore_index=True)
        stack.name = _shared_name(parts)
        return stack
    if filled:
        kept = [part for part in parts if len(part.index) > 0 or not same_layout(part, filled[0])]
        # A new frame already: renumbering it in place of a copy saves a pass over every column.
        return pd.concat(missing_entries_typed(kept), ignore_index=True)
    return pd.concat(parts, ignore_index=True)


def missing_entries_typed(frames: Sequence[pd.DataFrame]) -> List[pd.DataFrame]:
    """The frames to stack, each column that one frame holds empty or all missing turned into
    missing values of the type the other frames' columns meet in, filled as the stacking fills it.

    A stacking types a column without such entries and fills them with its missing value; pandas
    means to stop leaving them out (and warns of it). Typed beforehand, they give the same stack
    either way. Frames with other column labels are stacked by label, and are left as they are."""
    frames = list(frames)
    if len(frames) < 2:
        return frames
    labels = frames[0].columns
    if not labels.is_unique or any(not frame.columns.equals(labels) for frame in frames[1:]):
        return frames
    # Only a column whose type differs between frames can be typed otherwise by a coming pandas.
    dtypes = [list(frame.dtypes) for frame in frames]
    differing = [
        position for position in range(len(labels)) if any(types[position] != dtypes[0][position] for types in dtypes[1:])
    ]
    left_out_by_frame = _left_out_of_typing(frames, dtypes, differing)
    copied = set()
    for position, left_out in zip(differing, zip(*left_out_by_frame)):
        if not any(left_out) or all(left_out):
            continue
        typed = pd.concat([frame.iloc[:0, [position]] for frame, out in zip(frames, left_out) if not out])
        model = typed.iloc[:, 0]
        if isinstance(model.dtype, np.dtype) and model.dtype.kind in "iub":
            # Without a missing value of its own the type is not imposed on the entries left out.
            continue
        for index, frame in enumerate(frames):
            column = frame.iloc[:, position]
            if left_out[index] and _valid_missing_for(column, model.dtype):
                if index not in copied:
                    # The caller's frame keeps its column.
                    frames[index] = frame.copy(deep=False)
                    copied.add(index)
                frames[index].isetitem(position, _missing_like(model, column))
    return frames


def _left_out_of_typing(
    frames: Sequence[pd.DataFrame], dtypes: Sequence[List[Any]], positions: Sequence[int]
) -> List[List[bool]]:
    """Per frame (its column types in `dtypes`), whether a stacking leaves each column at `positions` out when it types the stacked
    column. pandas judges runs of neighbouring columns that lie in one block of every frame: such
    a run is left out of a frame that holds it empty, or all missing in a type that holds missing
    values. Where the blocks cannot be read, a run is a column alone."""
    n_columns = frames[0].shape[1]
    read = [getattr(frame._mgr, "blknos", None) for frame in frames]
    blocks: List[Any] = [np.arange(n_columns)] * len(frames)
    if all(numbers is not None and len(numbers) == n_columns for numbers in read):
        blocks = read
    changes = np.any(np.diff(np.vstack(blocks), axis=1) != 0, axis=0) if n_columns > 1 else np.zeros(0, bool)
    starts = np.concatenate([[0], np.flatnonzero(changes) + 1, [n_columns]])
    result = []
    for frame, types in zip(frames, dtypes):
        runs: dict = {}
        for position in positions:
            run = int(np.searchsorted(starts, position, side="right")) - 1
            if run not in runs:
                runs[run] = _run_left_out(frame, types[int(starts[run])], range(int(starts[run]), int(starts[run + 1])))
        result.append([runs[int(np.searchsorted(starts, position, side="right")) - 1] for position in positions])
    return result


def _run_left_out(frame: pd.DataFrame, dtype: Any, run: range) -> bool:
    if (isinstance(dtype, np.dtype) and dtype.kind in "iub") or isinstance(dtype, pd.SparseDtype):
        return False
    return len(frame.index) == 0 or all(_all_missing(frame.iloc[:, position]) for position in run)


def _all_missing(column: pd.Series) -> bool:
    first = column.iloc[0]
    return bool(pd.api.types.is_scalar(first) and pd.isna(first) and column.isna().all())


def _valid_missing_for(column: pd.Series, dtype: Any) -> bool:
    """Whether the missing values of `column` stand for missing values of `dtype` in a stacking."""
    if holds_objects(column.dtype):
        return all(is_valid_na_for_dtype(value, dtype) for value in column)
    missing = na_value_for_dtype(column.dtype, compat=False)
    if missing is pd.NaT and column.dtype != dtype:
        return False
    if missing is pd.NA and needs_i8_conversion(dtype):
        return False
    return bool(is_valid_na_for_dtype(missing, dtype))


def _missing_like(model: pd.Series, column: pd.Series) -> pd.Series:
    """Missing values of the model's type, one per row of `column` and labelled alike; text columns
    whose first value is None are filled with None."""
    if holds_objects(model.dtype) and holds_objects(column.dtype) and len(column.index) \
            and column.iloc[0] is None:
        missing = pd.Series(np.full(len(column.index), None, dtype=object), name=column.name)
    else:
        missing = model.reset_index(drop=True).reindex(pd.RangeIndex(len(column.index)))
    missing.index = column.index
    return missing


def _renumbered(stack: Any) -> Any:
    renumbered = stack.copy(deep=False)
    renumbered.index = pd.RangeIndex(len(stack.index))
    return renumbered


def _shared_name(parts: Sequence[Any]) -> Any:
    name = parts[0].name
    for part in parts[1:]:
        if part.name != name:
            return None
    return name


def same_layout(part: Any, model: Any) -> bool:
    """Whether `part` has the column labels (or the name) and the column types of `model`, exactly."""
    if isinstance(part, pd.Series):
        return part.name == model.name and _same_type(part.dtype, model.dtype)
    columns, model_columns = part.columns, model.columns
    if not (columns.equals(model_columns) and columns.dtype == model_columns.dtype and columns.names == model_columns.names):
        return False
    return all(_same_type(left, right) for left, right in zip(part.dtypes, model.dtypes))


def _same_type(left: Any, right: Any) -> bool:
    # Unordered categories compare equal in any order, but a slice of the stack shows the stack's order.
    if isinstance(left, pd.CategoricalDtype) and isinstance(right, pd.CategoricalDtype):
        return left == right and left.categories.equals(right.categories) and left.categories.dtype == right.categories.dtype
    return left == right


def side_frames(sides: Sequence[Sequence[Any]], with_predictions: bool) -> list:
    """Per side (features, target and predictions of one part or of all rows), one frame of its
    pieces side by side, joined on the row number; the predictions only when the dataset has them."""
    n_pieces = 3 if with_predictions else 2
    return [_side_by_side(side[0], side[1:n_pieces]) for side in sides]


def _side_by_side(frame: pd.DataFrame, series: Sequence[pd.Series]) -> pd.DataFrame:
    """The frame with the series as further columns, labelled as a concatenation by columns labels
    them. When the pieces are numbered alike, the frame's columns are held as they are: not
    copied, and not merged into blocks by type either (a copy of every column, each time)."""
    if not all(values.index.equals(frame.index) for values in series):
        return pd.concat([frame, *series], axis=1)
    labels = pd.concat([frame.iloc[:0], *(values.iloc[:0] for values in series)], axis=1).columns
    joined = frame.copy(deep=False)
    with warnings.catch_warnings():
        # The frame keeps the blocks of the stacked parts; joining them would be the copy avoided here.
        warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
        for position, values in enumerate(series, start=len(frame.columns)):
            joined.insert(position, labels[position], values, allow_duplicates=True)
    joined.columns = labels
    return joined


def _first_given(parts: Sequence[Any]) -> Any:
    return next((part for part in parts if part is not None), None)
