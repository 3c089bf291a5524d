"""Which features the drift measures and the segment trees take as categories, and the naming of text
and date columns when the user's model fails on them.

A feature of truth values is a two-valued category, also where its dataset counts it continuous (a
builder given the categorical features counts every other feature continuous): there is no range
between False and True to bin, and no threshold between them that a rule text could read back.
"""
from __future__ import annotations

import re
from contextlib import contextmanager
from typing import Any, Callable, Iterator, List, Sequence, Tuple

import pandas as pd

from vorq.datasets.continuous_text import text_columns

__all__ = [
    "DATES_REMEDY",
    "blamed_text_columns",
    "date_columns",
    "dates_named_on_failure",
    "feature_kinds",
    "text_named_on_failure",
    "truth_values_as_categories",
]

# What estimators of numbers say when they meet text: NumPy's conversion of a string, scikit-learn's
# check of the table's kinds, pandas' arithmetic on an object column. Any other failure (an infinity,
# a wrong shape) is the model's own, even on a table that also holds text the model encodes itself.
_TEXT_FAILURE = re.compile(
    r"could not convert string|non-numeric|strings? (?:are|is) not|dtypes? for data must be|"
    r"unsupported operand type.*'str'|not supported between instances of 'str'|invalid literal for",
    re.IGNORECASE)


def _about_text(error: BaseException) -> bool:
    """Whether the error, or an error it came from, says that text could not be taken as numbers."""
    seen = set()
    current: "BaseException | None" = error
    while current is not None and id(current) not in seen:
        seen.add(id(current))
        if _TEXT_FAILURE.search(str(current)):
            return True
        current = current.__cause__ or current.__context__
    return False


def truth_values_as_categories(
    continuous: Sequence[Any], categorical: Sequence[Any], is_truth_value: Callable[[Any], bool]
) -> Tuple[List[Any], List[Any]]:
    """The continuous and categorical features, in their order, with the continuous features of
    truth values moved to the end of the categorical ones."""
    flags = [name for name in continuous if is_truth_value(name)]
    return [name for name in continuous if name not in flags], list(categorical) + flags


def feature_kinds(dataset: Any) -> Tuple[List[str], List[str]]:
    """The dataset's continuous and categorical features as the drift measures and the trees take them."""
    return truth_values_as_categories(
        dataset.continuous_features, dataset.categorical_features,
        lambda name: pd.api.types.is_bool_dtype(dataset.feature(name).dtype),
    )


def blamed_text_columns(x: Any, error: BaseException) -> List[Any]:
    """The text columns of the features table `x` when the model's `error` says it could not take text
    as numbers; empty for a failure of another cause, or on features without text."""
    texts = text_columns(x) if isinstance(x, pd.DataFrame) else []
    return texts if texts and _about_text(error) else []


@contextmanager
def text_named_on_failure(x: Any, call: str) -> Iterator[None]:
    """Run the user's model on the features table `x` (its `call`, "fit" or "prediction"): should it fail
    on a table holding text, name the text columns and what to do, the model's own error kept as the
    cause. An estimator that takes numbers only reports the first text value it met, in no column;
    a failure on a table without text, or one not about text, goes on as it is."""
    try:
        yield
    except (ValueError, TypeError) as error:
        texts = blamed_text_columns(x, error)
        if not texts:
            raise
        one = len(texts) == 1
        # The kind of the model's error, in its plain form: a subclass may not take a bare message.
        kind = ValueError if isinstance(error, ValueError) else TypeError
        raise kind(
            "The model's " + call + " failed on the features (" + type(error).__name__ + ": " + str(error) + "), "
            + ("which hold text in the column " if one else "which hold text in the columns ")
            + ", ".join("'" + str(name) + "'" for name in texts) + ": encode " + ("it" if one else "them")
            + " as numbers before building the dataset, naming the codes in cat_col to compare them as "
            "categories, or give the snapshot a model that encodes text itself (for instance a scikit-learn "
            "Pipeline with a OneHotEncoder)."
        ) from error


# What to do with a column of dates among the features, which no model that takes numbers reads.
DATES_REMEDY = ("name {it} in date_col, which keeps dates out of the features, or drop or convert {it} to numbers "
                "before building the dataset")

# What estimators of numbers say when they meet dates: NumPy's failed promotion of datetime64 to a
# float, XGBoost's list of invalid columns, a conversion of a timestamp.
_DATES_FAILURE = re.compile(r"DateTime64DType|datetime64|Timestamp", re.IGNORECASE)


def date_columns(frame: pd.DataFrame) -> List[Any]:
    """The columns of the frame that hold dates (datetime64, with or without a time zone), in its order."""
    return [name for name, column in frame.items() if pd.api.types.is_datetime64_any_dtype(column.dtype)]


@contextmanager
def dates_named_on_failure(x: Any, call: str) -> Iterator[None]:
    """Run the user's model on the features table `x` (its `call`, "fit" or "prediction"): should it fail
    on dates of the table, name the date columns and what to do, the model's own error kept as the
    cause. A user's model may prepare its columns itself, so dates are refused only when it fails on
    them; a failure of another cause goes on as it is."""
    try:
        yield
    except (ValueError, TypeError) as error:
        dates = date_columns(x) if isinstance(x, pd.DataFrame) else []
        if not dates or not _DATES_FAILURE.search(type(error).__name__ + ": " + str(error)):
            raise
        one = len(dates) == 1
        kind = ValueError if isinstance(error, ValueError) else TypeError
        raise kind(
            "The model's " + call + " failed on the features (" + type(error).__name__ + ": " + str(error) + "), "
            + ("which hold dates in the column " if one else "which hold dates in the columns ")
            + ", ".join("'" + str(name) + "'" for name in dates) + ": "
            + DATES_REMEDY.format(it="it" if one else "them") + "."
        ) from error
