"""The steps that build a tabular dataset: every part completed and renumbered, the column roles
checked against the feature names, and the parts stacked into the frames the dataset answers from."""
from __future__ import annotations

from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

__all__ = [
    "check_column_counts",
    "check_every_feature_has_role",
    "checked_roles",
    "column_positions",
    "completed_parts",
    "renumbered_parts",
    "side_frames",
    "stacked",
]


def completed_parts(
    feature_names: Sequence[str], target_name: str, prediction_name: Optional[str], xs, ys, predictions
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


def check_column_counts(feature_names: Sequence[str], x_train, x_valid, x_test) -> None:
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


def renumbered_parts(parts) -> list:
    return [part.reset_index(drop=True) for part in parts]


def stacked(parts) -> Any:
    # A new frame already: renumbering it in place of a copy saves a pass over every column.
    return pd.concat(parts, ignore_index=True)


def side_frames(sides, with_predictions: bool) -> list:
    """Per side (features, target and predictions of one part or of all rows), one frame of its
    pieces side by side; the predictions only when the dataset has them."""
    n_pieces = 3 if with_predictions else 2
    return [pd.concat(side[:n_pieces], axis=1) for side in sides]


def _first_given(parts):
    return next((part for part in parts if part is not None), None)
