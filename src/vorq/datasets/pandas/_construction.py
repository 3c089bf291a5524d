"""The steps that build a tabular dataset: every part completed and renumbered, the column roles
checked against the feature names, and the parts stacked into the frames the dataset answers from."""
from __future__ import annotations

import warnings
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

__all__ = [
    "check_column_counts",
    "check_every_feature_has_role",
    "checked_roles",
    "column_positions",
    "completed_parts",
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
        return pd.concat(kept, ignore_index=True)
    return pd.concat(parts, ignore_index=True)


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
