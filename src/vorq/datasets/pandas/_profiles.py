"""Data profiles of a tabular dataset: one feature profile per column, for all rows or per group,
and the stored column that a histogram reads."""
from __future__ import annotations

import math
from typing import Any, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq.dataprofile import DataProfile, FeatureDataProfile, FeatureType

__all__ = ["data_profile", "feature_profile", "first_position", "profile_type"]

_EPOCH = pd.Timestamp("1970-01-01")


def feature_profile(
    n_samples: int, afeature: str, feature_vals: List[Any], atype: FeatureType, condition: Optional[str]
) -> FeatureDataProfile:
    """The profile of one column's values (`n_samples` rows in the dataset) of type `atype`."""
    values = pd.Series(list(feature_vals), dtype=object)
    missing = values.isna()
    present = values[~missing].tolist()
    minimum = maximum = math.nan
    distinct = n_samples
    if atype != FeatureType.Continuous:
        distinct = len(pd.unique(np.asarray(present))) if present else 0
    if present and atype == FeatureType.Continuous:
        minimum, maximum = min(present), max(present)
    elif present and atype == FeatureType.Date:
        minimum, maximum = _date_range(afeature, present)
    missing_count = int(missing.sum())
    return FeatureDataProfile(
        feature=afeature,
        condition=condition,
        type=atype,
        minimum=minimum,
        maximum=maximum,
        distinct_values=int(distinct),
        missing_values=missing_count,
        missing_values_percentage=missing_count / n_samples if n_samples else 0.0,
    )


def data_profile(dataset: Any, group_by: Optional[str]) -> DataProfile:
    """A profile of every column of the dataset's table, for all rows or per value of `group_by`."""
    profile = DataProfile(name="" if dataset._name is None else dataset._name, hash=dataset._overall_checksum)
    data = dataset._all_data
    if group_by is None:
        groups: List[Tuple[Optional[str], Any]] = [(None, data)]
    else:
        column = data[group_by]
        groups = [
            (_group_label(group_by, value), data[(column == value).to_numpy()])
            for value in column.drop_duplicates().tolist()
        ]
    for label, rows in groups:
        for position, column_name in enumerate(data.columns):
            values = rows.iloc[:, position].tolist()
            profile.add_feature_profile(
                dataset.get_feature_profile(column_name, values, profile_type(dataset, column_name), label)
            )
    return profile


def profile_type(dataset: Any, column_name: str) -> FeatureType:
    if column_name == dataset._target_name:
        return FeatureType.Categorical if dataset._target_categorical else FeatureType.Continuous
    if column_name == dataset._prediction_name:
        return FeatureType.Categorical if dataset._prediction_categorical else FeatureType.Continuous
    if dataset.is_categorical_feature(column_name):
        return FeatureType.Categorical
    if dataset.is_continuous_feature(column_name):
        return FeatureType.Continuous
    if dataset.is_id_feature(column_name):
        return FeatureType.ID
    return FeatureType.Date


def first_position(columns: pd.Index, name: Any) -> Optional[int]:
    """The position of the first column labelled `name`, or None."""
    try:
        location = columns.get_loc(name)
    except (KeyError, TypeError, pd.errors.InvalidIndexError):
        return None
    if isinstance(location, slice):
        return location.start
    if isinstance(location, np.ndarray):
        return int(np.flatnonzero(location)[0])
    return int(location)


def _group_label(column: str, value: Any) -> str:
    # The condition is written into row conditions of expectations: quotes inside the name or a text
    # value are escaped, so that they cannot end the quoted text early.
    shown = rule_text.quote_text(value) if isinstance(value, str) else str(value)
    return rule_text.quote_text(str(column)) + " = " + shown


def _date_range(feature: str, present: List[Any]) -> Tuple[int, int]:
    """The earliest and the latest date as nanoseconds since 1970. Dates read from text stay text
    unless the dataset was built to parse them: such a column is named, with the remedy."""
    try:
        return _nanoseconds_since_epoch(min(present)), _nanoseconds_since_epoch(max(present))
    except TypeError as error:
        raise TypeError(
            "The date column '" + str(feature) + "' holds values that are not dates: build the dataset with "
            "convert_date_cols=True to read them as dates."
        ) from error


def _nanoseconds_since_epoch(moment: Any) -> int:
    epoch = _EPOCH if getattr(moment, "tzinfo", None) is None else _EPOCH.tz_localize("UTC")
    return (moment - epoch).value
