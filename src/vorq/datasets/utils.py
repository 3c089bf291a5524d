"""Dataset utilities: the bounded mask cache, row checksums, conditional probabilities of the
target given a feature, histogram labels, mixed-type detection and a time-stamp-aware encoder."""
from __future__ import annotations

import hashlib
import json
from collections import Counter, OrderedDict
from collections.abc import MutableMapping
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, TypeVar, Union

import numpy as np
import pandas as pd

from vorq import _core
from vorq._kernel_inputs import INT64_MAX, python_scalar
from vorq._object_codes import TextCodes, holds_objects, text_codes
from vorq.utils import thread_count

__all__ = [
    "Cache",
    "PdEncoder",
    "calculate_conditional_probs",
    "calculate_conditionals_from_counter",
    "detect_mixed_types",
    "detect_text_beside_other_kinds",
    "detect_unbuildable_columns",
    "get_counter_values",
    "hash_columns",
    "hash_pandas_df",
    "infinite_as_missing",
    "str_index",
]

Values = TypeVar("Values", pd.Series, pd.DataFrame)


class Cache(MutableMapping):
    """A mapping of at most `maxlen` entries that drops the least recently used one to make room.

    Reads, membership tests and writes count as use; iterating lists the keys oldest first."""

    def __init__(self, maxlen: int = 32, items: Optional[Iterable[Tuple[Any, Any]]] = None) -> None:
        self._maxlen = maxlen
        self.d: OrderedDict[Any, Any] = OrderedDict()
        if items:
            for key, value in items:
                self[key] = value

    @property
    def maxlen(self) -> int:
        return self._maxlen

    def __getitem__(self, key: Any) -> Any:
        self.d.move_to_end(key)
        return self.d[key]

    def __setitem__(self, key: Any, value: Any) -> None:
        if key in self.d:
            self.d.move_to_end(key)
        elif len(self.d) == self._maxlen:
            self.d.popitem(last=False)
        self.d[key] = value

    def __delitem__(self, key: Any) -> None:
        del self.d[key]

    def __iter__(self) -> Iterator[Any]:
        return iter(self.d)

    def __len__(self) -> int:
        return len(self.d)

_MASK_128 = (1 << 128) - 1
# Below this many rows the worker threads cost more than they save.
_PARALLEL_MIN_ROWS = 20_000


def hash_columns(row: pd.Series) -> int:
    """The MD5 number of one row: its values' str texts joined by "|", read as a big-endian integer."""
    text = "|".join(str(value) for value in row.tolist())
    return int(hashlib.md5(text.encode("utf-8")).hexdigest(), 16)


def hash_pandas_df(df: pd.DataFrame) -> int:
    """The sum of the row numbers of every row of `df`, modulo 2**128 (0 for a frame without rows)."""
    return hash_pandas_df_parts(df, [len(df.index)])[0]


def hash_pandas_df_parts(df: pd.DataFrame, part_rows: Sequence[int],
                         text_codes: Optional[Dict[int, TextCodes]] = None) -> List[int]:
    """`hash_pandas_df` of each run of consecutive rows of `df` (`part_rows[p]` rows in run p), from
    one pass over the frame. A row's text depends on its values and the frame's column types alone,
    so each run sums as the same rows in a frame of their own would. `text_codes`, when given,
    receives by position the codes each column of objects holding texts was written from, so that a
    count of the same column need not code it again."""
    n_rows = len(df.index)
    if sum(part_rows) != n_rows:
        raise ValueError("The parts must cover the frame's rows")
    if n_rows == 0:
        return [0] * len(part_rows)
    columns, integers_as_floats = _row_text_columns(df, text_codes)
    threads = thread_count() if n_rows >= _PARALLEL_MIN_ROWS else 1
    sums = _core.hash_parts_sums(columns, list(part_rows), threads, integers_as_floats)
    return [(high << 64) | low for high, low in sums]


def _hash_pandas_df_parts_reference(df: pd.DataFrame, part_rows: Sequence[int]) -> List[int]:
    """Each run of rows cut from the frame and checksummed row by row on its own."""
    bounds = np.cumsum([0, *part_rows])
    return [_hash_pandas_df_reference(df.iloc[start:stop]) for start, stop in zip(bounds[:-1], bounds[1:])]


def _hash_pandas_df_reference(df: pd.DataFrame) -> int:
    """Plain row-by-row checksum; the kernel path must agree with it bit for bit."""
    if len(df.index) == 0:
        return 0
    return sum(df.apply(hash_columns, axis=1).tolist()) & _MASK_128


_Column = Union[np.ndarray, List[str], Tuple[np.ndarray, List[str]]]


def _row_text_columns(df: pd.DataFrame,
                      text_codes: Optional[Dict[int, TextCodes]] = None) -> Tuple[List[_Column], bool]:
    """Each column in the form whose text the kernel writes exactly as str() of the value
    a row-wise apply hands over: rows first take the frame's common type, as df.values does.
    The flag tells that the rows are floating point, so that integer columns are written as
    the floats they become. `text_codes` receives the codes of the columns of objects coded
    as they are (not brought to another type first)."""
    if df.shape[1] == 0:
        return [], False
    series = [df.iloc[:, position] for position in range(df.shape[1])]
    # A row-wise apply hands over rows of the type a single row takes. Where that is an extension
    # type (one shared by every column, or the nullable float that nullable integers and floats
    # meet in) every value is first brought to it: an integer beside a float is written 1.0, a
    # missing value <NA>.
    row_dtype = df.iloc[0].dtype
    if isinstance(row_dtype, pd.api.extensions.ExtensionDtype):
        return [_kernel_form(_text_column(column.astype(row_dtype))) for column in series], False
    common = df.iloc[:1].to_numpy().dtype
    if common.kind == "f":
        return [_floating_row_column(column) for column in series], True
    if common.kind in "iub":
        return [_numeric_column(column.to_numpy(dtype=common)) for column in series], False
    if holds_objects(common):
        forms = [_object_column(column) for column in series]
        if text_codes is not None:
            text_codes.update((position, form) for position, form in enumerate(forms) if isinstance(form, TextCodes))
        return [_kernel_form(form) for form in forms], False
    return [_kernel_form(_text_column(column)) for column in series], False


def _floating_row_column(column: pd.Series) -> np.ndarray:
    """A column of a frame whose rows are floating point: integers that fit int64 stay integers,
    for the kernel to convert as it writes them; float32 and smaller widen exactly, as Python
    floats do."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and (dtype.kind == "i" or (dtype.kind == "u" and dtype.itemsize < 8)):
        return column.to_numpy().astype(np.int64, copy=False)
    return column.to_numpy(dtype=np.float64)


def _object_column(column: pd.Series) -> Union[_Column, TextCodes]:
    """A column of a frame whose rows are objects: every value keeps its own kind."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        return _numeric_column(column.to_numpy())
    if isinstance(dtype, np.dtype) and dtype.kind == "f":
        return column.to_numpy(dtype=np.float64)
    return _text_column(column, listed=False)


def _numeric_column(values: np.ndarray) -> _Column:
    if values.dtype.kind == "b":
        return values
    if values.dtype.kind == "u" and values.size and values.max() > INT64_MAX:
        return _texts(values.tolist())
    return values.astype(np.int64, copy=False)


def _text_column(column: pd.Series, listed: bool = True) -> Union[List[str], TextCodes]:
    """The str() text of every value: a column of texts as its codes into the text of each distinct
    value, written once; any other as one text per row, of the values `tolist` gives (`listed`) or
    those of the column's object array, which a row of objects holds (a float32 category, say, is
    written otherwise as a NumPy scalar than as the Python float `tolist` makes of it)."""
    objects = column.to_numpy(dtype=object)
    coded = text_codes(objects)
    if coded is not None:
        return coded
    return _texts(column.tolist() if listed else objects)


def _kernel_form(form: Union[_Column, TextCodes]) -> _Column:
    """A column as the kernel takes it: coded texts as the pair of their codes and texts."""
    return (form.codes, form.texts) if isinstance(form, TextCodes) else form


def _texts(values: Iterable[Any]) -> List[str]:
    return [str(value) for value in values]


# ---------------------------------------------------------------- conditional probabilities


def calculate_conditional_probs(base_dataset: Any, comparison_dataset: Any,
                                number_of_bins: int = 10) -> Dict[str, Tuple[np.ndarray, ...]]:
    """For every feature of the base dataset, the share of each target class within each feature
    class, over the base dataset and over the comparison dataset.

    Both datasets are classed with the same classes (continuous columns with the same quantile
    edges over their values together), so column j of both matrices stands for the same class.
    Rows with a missing target or feature value are left out of that feature's matrices."""
    result = {}
    target_kinds = (base_dataset.is_target_categorical(), comparison_dataset.is_target_categorical())
    targets = _binned_columns((base_dataset.target, comparison_dataset.target), target_kinds)
    categorical = set(base_dataset.categorical_features)
    for name in base_dataset.feature_names:
        features = _binned_columns((base_dataset.feature(name), comparison_dataset.feature(name)),
                                   (name in categorical,) * 2)
        kept = [_present_rows(target, feature) for target, feature in zip(targets, features)]
        target_codes = _class_codes(targets, kept, target_kinds, number_of_bins)
        feature_codes = _class_codes(features, kept, (name in categorical,) * 2, number_of_bins)
        result[name] = tuple(
            _core.conditional_matrix(t_codes, f_codes, n_target, f_counts)
            for (t_codes, n_target, _), (f_codes, _, f_counts) in zip(target_codes, feature_codes)
        )
    return result


def _calculate_conditional_probs_reference(base_dataset: Any, comparison_dataset: Any,
                                           number_of_bins: int = 10) -> Dict[str, Tuple[np.ndarray, ...]]:
    """The operation step by step through the counters; the kernel path must agree bit for bit."""
    result = {}
    target_kinds = (base_dataset.is_target_categorical(), comparison_dataset.is_target_categorical())
    targets = _binned_columns((base_dataset.target, comparison_dataset.target), target_kinds)
    all_targets = pd.concat(targets, ignore_index=True)
    for name in base_dataset.feature_names:
        is_categorical = name in base_dataset.categorical_features
        features = _binned_columns((base_dataset.feature(name), comparison_dataset.feature(name)),
                                   (is_categorical,) * 2)
        all_features = pd.concat(features, ignore_index=True)
        matrices = []
        for target, feature, target_kind in zip(targets, features, target_kinds):
            rows = _present_rows(target, feature)
            target_counter, target_values = get_counter_values(target[rows], all_targets, target_kind, number_of_bins)
            feature_counter, feature_values = get_counter_values(feature[rows], all_features, is_categorical, number_of_bins)
            matrices.append(
                _calculate_conditionals_from_counter_reference(target_counter, feature_counter, target_values, feature_values)
            )
        result[name] = tuple(matrices)
    return result


def get_counter_values(values: Any, all_values: Any, is_categorical: bool = True,
                       number_of_bins: int = 10) -> Tuple[Counter, list]:
    """The classes of one dataset's column: a counter of each class and the class of every value.

    Missing values are dropped first. The counter also lists, with count 0, every class that only
    `all_values` (both datasets' values together) falls into, so both datasets share one set."""
    present = _present_values(values)
    combined = _present_values(all_values)
    if is_categorical:
        classes, combined_classes = list(present), combined
    else:
        edges = _bin_edges(combined, number_of_bins)
        classes = np.digitize(present, edges).tolist()
        combined_classes = np.digitize(combined, edges)
    counter = Counter(classes)
    for value in combined_classes:
        counter.setdefault(value, 0)
    return counter, classes


def calculate_conditionals_from_counter(target_counter: Counter, feature_counter: Counter, target_values: Sequence[Any],
                                        feature_values: Sequence[Any]) -> np.ndarray:
    """The matrix of one dataset: entry (i, j) is the share of the rows of feature class j whose
    target class is i, classes in ascending order; a column of a class without rows is NaN."""
    target_classes = sorted(target_counter)
    feature_classes = sorted(feature_counter)
    return _core.conditional_matrix(
        _positions(target_values, target_classes),
        _positions(feature_values, feature_classes),
        len(target_classes),
        np.array([feature_counter[value] for value in feature_classes], dtype=np.int64),
    )


def _calculate_conditionals_from_counter_reference(target_counter: Counter, feature_counter: Counter,
                                                   target_values: Sequence[Any],
                                                   feature_values: Sequence[Any]) -> np.ndarray:
    target_classes = sorted(target_counter)
    feature_classes = sorted(feature_counter)
    shares = np.array([feature_counter[value] for value in feature_classes], dtype=np.float64) / len(feature_values)
    matrix = np.zeros((len(target_classes), len(feature_classes)))
    rows = [target_classes.index(value) for value in target_values]
    columns = [feature_classes.index(value) for value in feature_values]
    np.add.at(matrix, (rows, columns), 1.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        return matrix / len(target_values) / shares


def infinite_as_missing(values: Values) -> Values:
    """`values` with every infinite value missing (itself when it holds none): a quantile bin has
    no edge at infinity, so infinite values are left out of the bins as missing ones are."""
    infinite = values.isin([np.inf, -np.inf])
    return values.mask(infinite) if np.asarray(infinite).any() else values


def _binned_columns(columns: Sequence[pd.Series], categorical_kinds: Sequence[bool]) -> Tuple[pd.Series, ...]:
    """The two datasets' columns as they are classed: a column binned by quantile without its infinite values."""
    return tuple(column if categorical else infinite_as_missing(column)
                 for column, categorical in zip(columns, categorical_kinds))


def _present_rows(target: pd.Series, feature: pd.Series) -> np.ndarray:
    return (target.notna() & feature.notna()).to_numpy()


def _present_values(values: Any) -> np.ndarray:
    values = pd.Series(values) if not isinstance(values, pd.Series) else values
    return values.dropna().to_numpy()


def _bin_edges(combined: np.ndarray, number_of_bins: int) -> np.ndarray:
    """Quantile edges at the levels 0, 1/n, ..., (n-1)/n: the lowest is the smallest value."""
    if combined.size == 0:
        return np.empty(0)
    return np.quantile(combined.astype(np.float64), np.arange(number_of_bins) / number_of_bins)


def _class_codes(columns: Sequence[pd.Series], kept_rows: Sequence[np.ndarray], categorical_kinds: Sequence[bool],
                 number_of_bins: int) -> List[Tuple[np.ndarray, int, np.ndarray]]:
    """For each of the two datasets: the class position of each kept row, the number of classes
    and the rows per class, classes taken over the present values of both datasets together."""
    combined = np.concatenate([_present_values(column) for column in columns])
    result = []
    for column, rows, categorical in zip(columns, kept_rows, categorical_kinds):
        values = column.to_numpy()[rows]
        if categorical:
            classes = pd.Index(_sorted_distinct(combined))
            codes = classes.get_indexer(values)
        else:
            edges = _bin_edges(combined, number_of_bins)
            classes = np.unique(np.digitize(combined, edges))
            codes = np.searchsorted(classes, np.digitize(values, edges))
        codes = codes.astype(np.int64)
        result.append((codes, len(classes), np.bincount(codes, minlength=len(classes)).astype(np.int64)))
    return result


def _sorted_distinct(values: np.ndarray) -> list:
    if not holds_objects(values.dtype):
        return np.unique(values).tolist()
    return sorted(pd.unique(values).tolist())


def _positions(values: Sequence[Any], classes: Sequence[Any]) -> np.ndarray:
    position = {value: index for index, value in enumerate(classes)}
    return np.fromiter((position[value] for value in values), dtype=np.int64, count=len(values))


# ---------------------------------------------------------------- column value helpers


def str_index(index: Any, use_int_bins: bool) -> str:
    """The label of a histogram bin or value: an interval by its midpoint rounded to a whole
    number (integer bins) or by its left edge rounded to two decimals; any other value as text."""
    if isinstance(index, pd.Interval):
        left, right = python_scalar(index.left), python_scalar(index.right)
        if use_int_bins:
            return str(round(left + (right - left) / 2))
        return str(round(left, 2))
    return str(index)


def detect_mixed_types(adataframe_or_series: Union[pd.DataFrame, pd.Series]) -> List[Any]:
    """The labels of the columns whose values mix integers with values of another kind."""
    if isinstance(adataframe_or_series, pd.DataFrame):
        # A column of NumPy numbers, truth values or times is of one kind: only the others are read.
        return [
            adataframe_or_series.columns[position]
            for position, dtype in enumerate(adataframe_or_series.dtypes)
            if not _of_one_kind(dtype) and _is_mixed(adataframe_or_series.iloc[:, position])
        ]
    return [adataframe_or_series.name] if _is_mixed(adataframe_or_series) else []


def _of_one_kind(dtype: Any) -> bool:
    return isinstance(dtype, np.dtype) and dtype.kind in "biufcmM"


def _is_mixed(values: Any) -> bool:
    if not pd.api.types.infer_dtype(values).startswith("mixed-"):
        return False
    # The inference skips NaN, None and NA but reads the missing time (NaT) as a time: integers
    # beside it are integers with a missing value.
    present = np.asarray(values, dtype=object)
    return pd.api.types.infer_dtype(present[~pd.isna(present)]).startswith("mixed-")


# Scalars that no column type of a dataset takes: pandas' conversion to numbers refuses periods and
# intervals outright, and complex numbers have no order for a range, a bin or a threshold.
_UNCOMPARABLE_SCALARS = (pd.Period, pd.Interval, complex, np.complexfloating)
_UNCOMPARABLE_INFERRED = {"period", "interval", "complex"}


def detect_unbuildable_columns(adataframe: pd.DataFrame) -> Tuple[List[Any], List[Any]]:
    """The labels of the columns no dataset takes: those holding values that are not scalars (lists,
    dicts, tuples, sets and other containers), and those holding periods, intervals or complex
    numbers, by their type, as the categories of a categorical column (the bins of `pd.cut`, say) or
    among objects. Only columns of objects can hold containers; pandas' type inference, made once a
    column, reads them as mixed and tells which of those columns to look through."""
    containers: List[Any] = []
    uncomparable: List[Any] = []
    # The types first: taking out every column of a wide frame would cost more than the check.
    for position, dtype in enumerate(adataframe.dtypes):
        if holds_objects(dtype):
            values = adataframe.iloc[:, position]
            inferred = pd.api.types.infer_dtype(values)
            if _holds_containers(values, inferred):
                containers.append(adataframe.columns[position])
            elif _holds_uncomparable(values, inferred):
                uncomparable.append(adataframe.columns[position])
        elif _uncomparable_type(dtype):
            uncomparable.append(adataframe.columns[position])
    return containers, uncomparable


def detect_text_beside_other_kinds(adataframe: pd.DataFrame) -> List[Any]:
    """The labels of the columns of objects that hold text beside values of another kind (numbers,
    truth values, times), which no sort, range or category order takes together. Missing values of
    every kind (NaN, None, NA, NaT) are neither: text with NaN is how a text column reads from CSV."""
    found: List[Any] = []
    for position, dtype in enumerate(adataframe.dtypes):
        if not holds_objects(dtype):
            continue
        values = adataframe.iloc[:, position]
        # The inference skips NaN, None and NA but reads NaT as a value: only its mixed kinds are looked through.
        if pd.api.types.infer_dtype(values) in ("mixed", "mixed-integer") and _text_beside_other(values.to_numpy()):
            found.append(adataframe.columns[position])
    return found


def _text_beside_other(values: np.ndarray) -> bool:
    present = values[~pd.isna(values)]
    text = np.fromiter((isinstance(value, str) for value in present), dtype=bool, count=len(present))
    return bool(text.any()) and not bool(text.all())


def _holds_containers(values: pd.Series, inferred: str) -> bool:
    if not inferred.startswith("mixed"):
        return False
    return any(pd.api.types.is_list_like(value) for value in values.to_numpy())


def _uncomparable_type(dtype: Any) -> bool:
    if isinstance(dtype, pd.CategoricalDtype):
        categories = pd.Series(dtype.categories)
        return _uncomparable_type(categories.dtype) or (
            holds_objects(categories.dtype) and _holds_uncomparable(categories, pd.api.types.infer_dtype(categories))
        )
    if isinstance(dtype, (pd.PeriodDtype, pd.IntervalDtype)):
        return True
    return isinstance(dtype, np.dtype) and dtype.kind == "c"


def _holds_uncomparable(values: pd.Series, inferred: str) -> bool:
    if inferred in _UNCOMPARABLE_INFERRED:
        return True
    if not inferred.startswith("mixed"):
        return False
    return any(isinstance(value, _UNCOMPARABLE_SCALARS) for value in values.to_numpy())


class PdEncoder(json.JSONEncoder):
    """A JSON encoder that writes pandas time stamps and the missing time as their text."""

    def default(self, obj: Any) -> Any:
        if isinstance(obj, pd.Timestamp) or obj is pd.NaT:
            return str(obj)
        return super().default(obj)
