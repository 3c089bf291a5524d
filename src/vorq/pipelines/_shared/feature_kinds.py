"""Which features the drift measures and the segment trees take as categories, and the refusal of text
in the continuous role.

A feature of truth values is a two-valued category, also where its dataset counts it continuous (a
builder given the categorical features counts every other feature continuous): there is no range
between False and True to bin, and no threshold between them that a rule text could read back. A
feature of text left in the continuous role has no range either, and nothing can take it for a
category on the user's behalf: the scans and pipelines that compare its values with a range refuse it
before they start, naming it.
"""
from __future__ import annotations

from contextlib import contextmanager
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple

import pandas as pd

__all__ = ["feature_kinds", "require_no_text_in_continuous", "text_named_on_failure", "truth_values_as_categories"]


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


def require_no_text_in_continuous(*datasets: Any, names: Optional[Sequence[Any]] = None) -> None:
    """Refuse a continuous feature of any of the datasets (None among them is passed over) that holds
    text, naming every such feature; `names` restricts the features looked at to those read."""
    read = None if names is None else set(names)
    texts: List[Any] = []
    for dataset in datasets:
        if dataset is None:
            continue
        for name in dataset.continuous_features:
            if (read is None or name in read) and name not in texts and _holds_text(dataset.feature(name)):
                texts.append(name)
    if texts:
        one = len(texts) == 1
        raise TypeError(
            ("The column " if one else "The columns ") + ", ".join("'" + str(name) + "'" for name in texts)
            + (" holds text but is" if one else " hold text but are") + " in the continuous role, where values are "
            "compared with a range: name " + ("it" if one else "them") + " in cat_col when building the dataset, "
            "to compare " + ("its" if one else "their") + " categories."
        )


@contextmanager
def text_named_on_failure(x: Any, call: str) -> Iterator[None]:
    """Run the user's model on the features table `x` (its `call`, "fit" or "prediction"): should it fail
    on a table holding text, name the text columns and what to do, the model's own error kept as the
    cause. An estimator that takes numbers only reports the first text value it met, in no column;
    a failure on a table without text goes on as it is."""
    try:
        yield
    except (ValueError, TypeError) as error:
        columns = getattr(x, "columns", None)
        texts = [] if columns is None else [
            name for position, name in enumerate(columns) if _holds_text(x.iloc[:, position])
        ]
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


def _holds_text(column: pd.Series) -> bool:
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        values: Any = dtype.categories
    elif pd.api.types.is_object_dtype(dtype) or pd.api.types.is_string_dtype(dtype):
        values = pd.unique(column)
    else:
        return False
    return any(isinstance(value, (str, bytes)) for value in values)
