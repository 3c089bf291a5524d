"""The help text the two builders' `dataset` entry points share: the arguments that say which columns
play which role and how the rows are split. Each docstring names the piece as `{dataset_arguments}`,
and `with_dataset_arguments` fills it in where the entry point is declared."""
from __future__ import annotations

from typing import Callable, TypeVar

__all__ = ["with_dataset_arguments"]

_DATASET_ARGUMENTS = """\
features : pandas.DataFrame
    The rows: the features and, unless ``target`` is given, the target (and the predictions).
target : pandas.Series, DataFrame, numpy array or list, optional
    The target given apart from ``features``, paired with them row by row: a series or frame by index
    label (the same labels as the features', else a ``ValueError`` names the labels that differ;
    ``reset_index(drop=True)`` on both pairs them by position), an array or list by position. A series
    without a name, an array and a list are named ``label`` (else "target").
label : str, optional
    The target column. Left out, the last column of ``features`` is the target.
prediction : str, optional
    A column of the model's predictions, for scans of a dataset without a model.
cat_col, cont_col : list of str, optional
    The categorical and the continuous features. Given one, every other feature is of the other
    kind; left out, a column of numbers is continuous unless it holds fewer than one distinct value
    per thousand rows, and a column of any other values categorical.
id_col, date_col : list of str, optional
    Columns of row ids and of dates, which are not features; the label can be neither.

    Each of these four is a list, even of one name (``cat_col=["region"]``; a text alone is refused),
    and a name that is no column of ``features`` is refused, with the nearest column named.
train_valid_test_splits : (float, float, float), default (0.8, 0.2, 0.0)
    The shares of the rows drawn at random into the training, validation and testing parts, one for
    each part (two or four values are refused). Shares that do not sum to one are rescaled to do so:
    (80, 20, 0) is (0.8, 0.2, 0.0), and (0.8, 0.3, 0.0) is (0.8 / 1.1, 0.3 / 1.1, 0.0). A validation
    part of fewer than 30 rows is warned of; a share that leaves its part empty is refused.
random_seed : int, default 2
    The seed of that draw.
convert_date_cols : bool, default False
    Convert the ``date_col`` columns to dates, read with ``datetime_format``.
datetime_format : str, default ""
    The format of those dates (empty: pandas guesses it).
name : str, optional
    The dataset's name in the database.
register_creation : bool, default True
    Announce the new dataset to the event handlers (the database stores its profile)."""

_Entry = TypeVar("_Entry", bound=Callable)


def with_dataset_arguments(entry: _Entry) -> _Entry:
    """`entry` with the shared arguments written into its docstring, at the indentation of their field."""
    doc = entry.__doc__ or ""
    for line in doc.splitlines():
        if "{dataset_arguments}" in line:
            indent = line[: len(line) - len(line.lstrip())]
            text = "\n".join(indent + row if row else row for row in _DATASET_ARGUMENTS.splitlines())
            entry.__doc__ = doc.replace(line, text)
    return entry
