"""How the builders' sources take the frames they are given: the refusals of data no dataset takes,
the hand-on of the whole and the split frames of the one-call entry points, and the roles of the
columns (target, prediction, features and their kinds).

The builder module shows all of it to users as its own: `DatasetError` is raised here and named
there, and every message reads as the builder's.
"""
from __future__ import annotations

import difflib
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, TypeVar, Union

import numpy as np
import pandas as pd

from vorq.datasets.builders._paired_inputs import paired_target
from vorq.datasets.pandas._construction import missing_entries_typed
from vorq.datasets.utils import detect_mixed_types, detect_text_beside_other_kinds, detect_unbuildable_columns
from vorq.db.events import Events, handle_event
from vorq.utils import guess_cont_cat_col

__all__ = [
    "DatasetError",
    "PART_NAMES",
    "SPLIT_INPUTS",
    "Roles",
    "as_numbers",
    "check_array_columns",
    "handed_on",
    "joined_split_frames",
    "nearest",
    "parts_to_hand_on",
    "refuse_absent",
    "refuse_text_beside_other_kinds",
    "refuse_unbuildable_values",
    "registered",
    "roles",
    "source_options",
    "split_feature_columns",
    "target_apart",
    "target_position",
    "whole_to_hand_on",
]


class DatasetError(Exception):
    """Base class for dataset errors"""


# Users import and meet the error as the builder module's, where it is declared to them.
DatasetError.__module__ = "vorq.datasets.builders.simple_dataset_builder"

PART_NAMES = ("training", "validation", "testing")
# The configurable entry points take the configuration's names; the sources take these.
_SOURCE_NAMES = {
    "label": "target_feature",
    "prediction": "prediction_feature",
    "cat_col": "cat_features",
    "cont_col": "cont_features",
    "id_col": "id_features",
    "date_col": "date_features",
    "name": "dataset_name",
}
# The (features, target) frames of the split entry points, by part.
SPLIT_INPUTS = (
    "training_features",
    "training_target",
    "validation_features",
    "validation_target",
    "testing_features",
    "testing_target",
)
_MIXED_TAIL = " contain mixed types.Please fix this before creating a pandas dataset."

_Dataset = TypeVar("_Dataset")


def handed_on(arguments: Dict[str, Any], *taken: str) -> Dict[str, Any]:
    """The arguments a source hands on unchanged: its `locals()` taken first thing (so holding its
    parameters only), less the class and the names it deals with itself."""
    left_out = set(taken) | {"cls", "__class__"}
    return {name: value for name, value in arguments.items() if name not in left_out}


def source_options(arguments: Dict[str, Any], *taken: str) -> Dict[str, Any]:
    """The arguments a configurable entry point hands on, under the names the sources take."""
    options = handed_on(arguments, "register_creation", *taken)
    return {_SOURCE_NAMES.get(name, name): value for name, value in options.items()}


def registered(dataset: _Dataset, register_creation: bool) -> _Dataset:
    """The built dataset, its creation announced when asked."""
    if register_creation:
        handle_event(Events.DATASET_CREATED, dataset)
    return dataset


# ------------------------------------------------------------ refusals


def _refuse_mixed_types(data: Union[pd.DataFrame, pd.Series], where: str) -> None:
    """Raise when columns of `data` mix integers with values of another kind; `where` names the
    frame in the message (" of your training dataframe", say, or nothing)."""
    mixed = detect_mixed_types(data)
    if mixed:
        raise ValueError("Columns " + str(mixed) + where + _MIXED_TAIL)


def refuse_unbuildable_values(frames: Sequence[pd.DataFrame], where: str) -> None:
    """Raise when columns of the frames, taken side by side, hold lists, dicts, tuples, sets or other
    containers, or periods, intervals or complex numbers, which no column type, condition or checksum
    of a dataset takes; `where` names the frame."""
    found = [detect_unbuildable_columns(frame) for frame in frames]
    held = [label for containers, _ in found for label in containers]
    uncomparable = [label for _, kinds in found for label in kinds]
    if held:
        raise DatasetError(
            "Columns " + str(held) + where + " hold values that are not scalars (lists, dicts, tuples or sets)."
            " Give each cell a single value before creating a dataset."
        )
    if uncomparable:
        raise DatasetError(
            "Columns " + str(uncomparable) + where + " hold periods, intervals or complex numbers, which a"
            " dataset cannot compare with a range. Convert them to numbers, text or times before creating"
            " a dataset."
        )


def refuse_text_beside_other_kinds(frames: Sequence[pd.DataFrame], where: str) -> None:
    """Raise when columns of the converted frames, taken side by side, hold text beside numbers or
    other values, which the scans can neither order nor bin; `where` names the frame."""
    mixed = [label for frame in frames for label in detect_text_beside_other_kinds(frame)]
    if mixed:
        raise DatasetError(
            "Columns " + str(mixed) + where + " hold text beside numbers or other values, which cannot be"
            " ordered together. Give each column values of one kind, all text or all numbers, before creating"
            " a dataset."
        )


def nearest(name: Any, labels: Iterable[Any]) -> Optional[Any]:
    """The label whose text is nearest to the name's, when one is near enough to be a slip."""
    by_text = {str(label): label for label in labels}
    found = difflib.get_close_matches(str(name), list(by_text), n=1)
    return by_text[found[0]] if found else None


def refuse_absent(role: str, names: Optional[Sequence[Any]], present: Sequence[Any], features: Sequence[Any]) -> None:
    """Raise when a name of the `role` ("Categorical", "Continuous") is not among the `present` labels,
    naming each such name and the nearest of the `features`."""
    absent = [name for name in dict.fromkeys(() if names is None else names) if name not in present]
    if absent:
        named = []
        for name in absent:
            near = nearest(name, features)
            named.append(repr(name) + ("" if near is None else " (did you mean " + repr(near) + "?)"))
        raise DatasetError(
            role + " features specified that are not present in dataframe. Not present: " + ", ".join(named) + "."
        )


def check_array_columns(arrays: Sequence[Tuple[str, Any]], feature_names: Sequence[str]) -> None:
    """Every array must have one column per name; `arrays` pairs each array with its wording."""
    number_of_names = len(feature_names)
    for wording, array in arrays:
        if number_of_names != array.shape[1]:
            raise DatasetError("The number of feature names does not match the number of columns in the " + wording + ".")


# ------------------------------------------------------------ the hand-on of the entry points


def whole_to_hand_on(
    features: pd.DataFrame, target: Any, label: Optional[str]
) -> Tuple[pd.DataFrame, Optional[Union[pd.Series, pd.DataFrame]]]:
    """The features and the target of a one-call entry point, the target (None when not given) paired
    row beside row as `paired_target` pairs them; the features are checked for mixed types first,
    then the pairing, then the target."""
    _refuse_mixed_types(features, " of your dataframe")
    if target is None:
        return features, None
    paired = paired_target(features, target, ("features", "target"), label)
    _refuse_mixed_types(paired, "")
    return features, paired


def target_apart(
    features: pd.DataFrame, target: Optional[Union[pd.Series, pd.DataFrame]], target_feature: Optional[str],
    named: Sequence[Any],
) -> Tuple[pd.DataFrame, Optional[pd.Series]]:
    """The features and the paired target as the whole source takes them. A target of one column
    that is the target named (or, none named, the last column), whose name no feature has and no
    other role in `named` takes, stays apart, its rows in the features' order; any other target is
    set beside the features, to be found among their columns as in a frame given whole."""
    if target is None:
        return features, None
    column = target if isinstance(target, pd.Series) else target.iloc[:, 0] if target.shape[1] == 1 else None
    if (
        column is not None
        and (not target_feature or target_feature == column.name)
        and column.name not in features.columns
        and column.name not in named
    ):
        return features, column if column.index.equals(features.index) else column.reindex(features.index)
    return pd.concat([features, target], axis=1), None


def parts_to_hand_on(arguments: Dict[str, Any]) -> List[Optional[pd.DataFrame]]:
    """The training, validation and testing frames of a split entry point, from the (features, target)
    frames among its `arguments`, each pair as `paired_target` pairs them; every feature frame is
    checked before any target."""
    inputs = [arguments[name] for name in SPLIT_INPUTS]
    parts = list(zip(inputs[0::2], inputs[1::2]))
    for part_name, (features, _) in zip(PART_NAMES, parts):
        if features is not None:
            _refuse_mixed_types(features, " of your " + part_name + " dataframe")
    result = []
    for part_name, (features, target) in zip(PART_NAMES, parts):
        if target is None:
            result.append(features)
            continue
        if features is None:
            raise ValueError("No " + part_name + " features provided for " + part_name + " target.")
        target = paired_target(features, target, (part_name + " features", part_name + " target"), arguments["label"])
        _refuse_mixed_types(target, " of your " + part_name + " target dataframe")
        result.append(pd.concat([features, target], axis=1))
    return result


# ------------------------------------------------------------ column types


def as_numbers(column: pd.Series) -> Optional[pd.Series]:
    """The column as numbers, or None when a value of it is no number. Missing values of every
    kind count as missing: pandas' conversion takes None and NA but refuses the missing time
    (NaT), with a type error that would name no column."""
    try:
        return pd.to_numeric(column)
    except ValueError:
        return None
    except TypeError:
        missing = column.isna().to_numpy()
        if not missing.any():
            # A time or another object no conversion reads: the column is not one of numbers.
            return None
    values = column.to_numpy(dtype=object, copy=True)
    values[missing] = np.nan
    try:
        return pd.to_numeric(pd.Series(values, index=column.index, name=column.name))
    except (ValueError, TypeError):
        return None


# ------------------------------------------------------------ split frames


def split_feature_columns(frames: Sequence[Optional[pd.DataFrame]]) -> List[Any]:
    """The column labels of the given split frames, after checking that each frame names its
    columns once, holds scalars only and has the columns of the others."""
    feature_columns: List[Any] = []
    for part_name, frame in zip(PART_NAMES, frames):
        if frame is None:
            continue
        if len(frame.columns.unique()) != len(frame.columns):
            raise DatasetError("Duplicate columns in " + part_name + " dataframe.")
        refuse_unbuildable_values([frame], " of the " + part_name + " dataframe")
        labels = list(dict.fromkeys(frame.columns))
        # Parts are stacked by column label, so a part with other columns would leave holes.
        if feature_columns and set(labels) != set(feature_columns):
            raise DatasetError(part_name.capitalize() + " dataframe contains columns not in training dataframe")
        feature_columns = labels
    return feature_columns


def joined_split_frames(
    frames: Sequence[Optional[pd.DataFrame]], feature_columns: List[Any], convert: Callable[[pd.DataFrame], None]
) -> Tuple[pd.DataFrame, Tuple[int, int, int]]:
    """Copies of the split frames (a missing one empty), their column types converted by `convert`,
    stacked by rows in part order; with each part's number of rows."""
    parts = [pd.DataFrame(columns=feature_columns) if frame is None else frame.copy() for frame in frames]
    for part_name, part in zip(PART_NAMES, parts):
        convert(part)
        refuse_text_beside_other_kinds([part], " of the " + part_name + " dataframe")
    # Parts without rows are left out of the stack: their untyped columns would turn every
    # column of the stack into objects.
    filled = [part for part in parts if len(part.index) > 0]
    if not filled:
        raise DatasetError("No feature data provided.")
    n_training, n_validation, n_testing = (len(part.index) for part in parts)
    joined = pd.concat(missing_entries_typed(filled))
    # A column of text in one part and of numbers in another mixes them once stacked.
    refuse_text_beside_other_kinds([joined], " of the training, validation and testing dataframes together")
    return joined, (n_training, n_validation, n_testing)


# ------------------------------------------------------------ roles


class Roles(NamedTuple):
    """The columns of a source's data by what they hold."""

    target: pd.Series
    prediction_name: Optional[str]
    prediction_position: Optional[int]
    feature_frame: pd.DataFrame
    categorical: List[Any]
    target_continuous: bool


def target_position(data: pd.DataFrame, target_feature: Optional[str], missing: str) -> int:
    """The position of the target column: the named one, else (None) the last; `missing` ends
    the message when the named one is not there."""
    if target_feature is None:
        return len(data.columns) - 1
    if target_feature not in data.columns:
        raise DatasetError("Target feature " + str(target_feature) + missing)
    return int(data.columns.get_loc(target_feature))


def roles(
    data: pd.DataFrame,
    target: pd.Series,
    target_in_data: bool,
    prediction_feature: Optional[str],
    role_lists: Tuple[Optional[List[str]], Optional[List[str]], Optional[List[str]], Optional[List[str]]],
) -> Roles:
    """What the columns of the (stacked) data are: target, prediction, features and their kinds.
    `target` is the target column, one of `data`'s when `target_in_data`; `role_lists` are the
    categorical, continuous, id and date names as given."""
    cat_features, cont_features, id_features, date_features = role_lists
    prediction_position = _prediction_position(data, prediction_feature)
    _refuse_label_in_role(target.name, id_features, "id")
    _refuse_label_in_role(target.name, date_features, "date")
    categorical = [] if cat_features is None else list(cat_features)
    target_continuous = _target_is_continuous(target, categorical)
    left_out = [target.name] if target_in_data else []
    if prediction_position is not None:
        left_out.append(data.columns[prediction_position])
    feature_frame = _feature_frame(data, left_out)
    # The continuous names only decide which features are not categorical, so a misspelt one would make
    # its feature categorical without a word. A column that is no feature (the target, say) passes: it is
    # no slip, and no feature takes its role from it.
    columns = list(data.columns) + ([] if target_in_data else [target.name])
    refuse_absent("Continuous", cont_features, columns, feature_frame.columns)
    categorical = _categorical_names(feature_frame, categorical, cat_features, cont_features, id_features, date_features)
    return Roles(target, prediction_feature, prediction_position, feature_frame, categorical, target_continuous)


def _refuse_label_in_role(label: Any, names: Optional[List[Any]], role: str) -> None:
    """Raise when the target is named among the id or date columns, which are set apart from it."""
    if names is not None and label in names:
        raise DatasetError(
            "The label " + repr(label) + " is named among the " + role + " columns: the label cannot be "
            + ("an " if role == "id" else "a ") + role + ". Take it out of the " + role + " columns (" + role
            + "_col), or name another column as the label."
        )


def _prediction_position(frame: pd.DataFrame, prediction_feature: Optional[str]) -> Optional[int]:
    if prediction_feature is None:
        return None
    if prediction_feature not in frame.columns:
        raise DatasetError("Prediction feature " + str(prediction_feature) + " not present in dataframe.")
    return int(frame.columns.get_loc(prediction_feature))


def _target_is_continuous(target: pd.Series, categorical: List[Any]) -> bool:
    """Whether the target counts as continuous; a target named among the categorical names
    is categorical and leaves that list."""
    if target.name is not None and target.name in categorical:
        categorical.remove(target.name)
        return False
    guessed, _ = guess_cont_cat_col(target.to_frame(name=target.name), [target.name])
    return len(guessed) == 0


def _feature_frame(frame: pd.DataFrame, left_out: List[Any]) -> pd.DataFrame:
    """The frame without the columns left out. Deleting them from a shallow copy leaves the
    features as views of the frame's blocks: the random split copies them once."""
    if not left_out:
        return frame
    features = frame.copy(deep=False)
    for name in dict.fromkeys(left_out):
        del features[name]
    return features


def _categorical_names(
    feature_frame: pd.DataFrame,
    categorical: List[Any],
    cat_features: Optional[List[str]],
    cont_features: Optional[List[str]],
    id_features: Optional[List[str]],
    date_features: Optional[List[str]],
) -> List[Any]:
    """The categorical feature names: given, the complement of the given continuous names, or
    guessed from the data; id and date names taken out."""
    if cat_features is None and cont_features is None:
        guessed, _ = guess_cont_cat_col(feature_frame, list(feature_frame.columns))
        names = _labels_of(guessed, feature_frame.columns)
    elif cat_features is None:
        assert cont_features is not None  # the branch above took the case of neither
        continuous = set(cont_features)
        names = [label for label in feature_frame.columns if label not in continuous]
    else:
        names = categorical
    return _without(_without(names, id_features), date_features)


def _labels_of(names: Iterable[Any], columns: pd.Index) -> List[Any]:
    """The column labels whose text is among `names`: the column-kind guess answers in text,
    while the frame's labels (integers, say) must stay what they are."""
    texts = {str(name) for name in names}
    return [label for label in columns if str(label) in texts]


def _without(names: List[Any], removed: Optional[List[Any]]) -> List[Any]:
    if removed is None:
        return names
    return sorted(set(names) - set(removed))
