"""The split search of the segment trees: candidate values of a node's feature, rows on each side
of every candidate, and the child masks of a split.

Each public function runs in the C++ core for int64 and float64 values and keeps, beside it, its
plain NumPy reference (`_<name>_reference`); values of any other kind take the reference. The two
give equal results, which the tests hold them to. The node's values are sorted once with NumPy's
vectorised sort; the kernels read the sorted values in one pass (distinct values and their rows)
or by binary search (quantiles, rows on each side of a threshold).
"""
from __future__ import annotations

import math
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq import _core, rule_text
from vorq._buffered_sums import buffered_mean
from vorq._object_codes import factorize, holds_objects
from vorq._trees.rule_clauses import ABOVE_OR_MISSING
from vorq._kernel_inputs import FLOAT64_EXACT_INTEGERS, KERNEL_DTYPES, kernel_array, kernel_number

__all__ = [
    "ContinuousCandidates",
    "above_or_missing",
    "candidate_sides",
    "categorical_candidates",
    "child_mask",
    "child_rows",
    "continuous_candidates",
    "equal_to",
    "equal_to_each",
    "exact_threshold",
    "exact_thresholds",
    "greater_than",
    "holds_missing",
    "is_missing",
    "less_or_equal",
    "not_equal_to",
    "present_value_candidates",
    "quantile_levels",
    "side_counts",
    "sorted_order",
    "stored_category",
    "stored_threshold",
    "threshold_sides",
]

SplitFunction = Callable[[Any, Any], Any]

# Floor of the quantile step: at most 99 candidate thresholds per continuous feature.
_MIN_QUANTILE_STEP = 0.01


def is_missing(value: Any) -> bool:
    """Whether a single value is a missing one (None, NaN, NA, NaT)."""
    return bool(pd.api.types.is_scalar(value) and pd.isna(value))


def equal_to(values: Any, split_value: Any) -> Any:
    """Rows of a categorical split's left side, as its rule text selects them: a missing value
    equals nothing, itself included (NumPy would find None equal to None, and cannot tell whether NA
    equals a value at all)."""
    return _category_test(values, "==", split_value)


def not_equal_to(values: Any, split_value: Any) -> Any:
    """Rows of a categorical split's right side: every row a missing value meets too."""
    return _category_test(values, "!=", split_value)


def equal_to_each(values: Any, split_values: Sequence[Any]) -> Iterator[np.ndarray]:
    """`equal_to(values, v)` for each of the split values in turn. Objects are compared once per
    distinct value rather than once per row and candidate: the values are coded, each candidate is
    tested against the distinct values alone, and its rows are looked up by their codes (a missing
    value, coded -1, equals nothing)."""
    if not (isinstance(values, np.ndarray) and holds_objects(values.dtype)):
        for split_value in split_values:
            yield np.asarray(equal_to(values, split_value), dtype=bool)
        return
    codes, uniques = factorize(values)
    distinct = pd.Series(np.asarray(uniques, dtype=object), copy=False)
    for split_value in split_values:
        # The sentinel after the distinct values answers the code -1 of a missing value.
        found = np.zeros(len(distinct) + 1, dtype=bool)
        if not is_missing(split_value):
            found[:-1] = rule_text.compare(distinct, "==", split_value)
        yield found[codes]


def _category_test(values: Any, op: str, split_value: Any) -> Any:
    if is_missing(split_value):
        return np.full(len(values), op == "!=", dtype=bool)
    if isinstance(values, np.ndarray) and holds_objects(values.dtype):
        return rule_text.compare(pd.Series(values, copy=False), op, split_value)
    return values == split_value if op == "==" else values != split_value


def less_or_equal(values: Any, split_value: Any) -> Any:
    """Rows of a continuous split's left side."""
    return values <= split_value


def greater_than(values: Any, split_value: Any) -> Any:
    """Rows of a continuous split's right side."""
    return values > split_value


def above_or_missing(values: Any, split_value: Any) -> Any:
    """Rows of a continuous split's right side where the node holds missing values of the column:
    every row not at or below the threshold, so the rows without a value go with the rows above it
    (as a categorical split's "!=" side takes them)."""
    return ~np.asarray(less_or_equal(values, split_value), dtype=bool)


def holds_missing(values: Any) -> bool:
    """Whether some of the values are missing."""
    array = np.asarray(values)
    if array.dtype.kind == "f":
        return bool(np.isnan(array).any())
    if array.dtype.kind in "iub":
        return False
    return bool(np.asarray(pd.isna(array), dtype=bool).any())


def threshold_sides(missing: bool) -> Tuple[Tuple[SplitFunction, str], Tuple[SplitFunction, str]]:
    """The split functions and operator texts of a threshold split's left and right child. The rows
    without a value of the column take the right side: they are no more at or below the threshold
    than they are above it, and the right side of every split is the rest of its node, as each
    split is scored. Where the node holds such rows the right child is written "not `x` <= t",
    which reads back to them; elsewhere "`x` > t", the same rows."""
    right = (above_or_missing, ABOVE_OR_MISSING) if missing else (greater_than, ">")
    return (less_or_equal, "<="), right


# The kernel's operator code of each built-in split function; any other function takes NumPy.
_KERNEL_OPS: Dict[SplitFunction, int] = {equal_to: 0, not_equal_to: 1, less_or_equal: 2, greater_than: 3}
# Codes of a categorical feature within this span are counted directly instead of sorted: the core's
# one span, which its own counting callers use too.
_COUNTING_SPAN = _core.SPLIT_COUNTING_SPAN


class ContinuousCandidates(NamedTuple):
    """The candidate thresholds of one continuous feature of a node, with what the search logs."""

    splittable: bool  # the values hold at least two distinct values (all NaNs count as one)
    step: Optional[float]  # None when not splittable
    levels: List[float]
    candidates: list
    mean_fallback: bool  # the median equalled the maximum, so the candidate is the mean


def quantile_levels(min_samples: float, number_of_samples: int) -> Tuple[float, List[float]]:
    """The quantile step of a node and its ladder of levels step, 2 * step, ... below 1."""
    step = max(min_samples / number_of_samples, _MIN_QUANTILE_STEP)
    k = int(math.floor(1 / step))
    return step, [i * step for i in range(1, k)]


def categorical_candidates(values: Any) -> list:
    """The distinct values, ascending, each once (NaNs count as one value)."""
    array = kernel_array(values)
    if array is None:
        return _categorical_candidates_reference(values)
    distinct, _ = _distinct_counts(array)
    return distinct.tolist()


def _distinct_counts(array: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    counted = _core.split_distinct_small_integers(array, _COUNTING_SPAN)
    return counted if counted is not None else _core.split_distinct_sorted(np.sort(array))


def _categorical_candidates_reference(values: Any) -> list:
    array = np.asarray(values)
    if not holds_objects(array.dtype):
        return np.unique(array).tolist()
    # Texts do not order against None or NaN: the present values ascending, then one missing value.
    missing = np.asarray(pd.isna(array), dtype=bool)
    ordered = sorted(pd.unique(array[~missing]).tolist())
    if missing.any():
        ordered.append(array[missing][0])
    return ordered


def continuous_candidates(values: Any, min_samples: int, number_of_samples: int) -> ContinuousCandidates:
    """The distinct linear quantiles of the values at the node's ladder of levels, ascending; the
    median (or, when the median is the maximum, the mean) when the ladder is empty."""
    array = kernel_array(values)
    if array is None:
        return _continuous_candidates_reference(values, min_samples, number_of_samples)
    return _continuous_kernel(array, min_samples, number_of_samples)[0]


def present_value_candidates(values: Any, min_samples: int, number_of_samples: int) -> ContinuousCandidates:
    """The candidates of a continuous feature of a root-cause tree's node: `continuous_candidates` of
    the values present, the node's size setting the ladder. A missing value counts as one distinct
    value more, so a node of one present value beside missing ones is split at that value, which
    parts the two."""
    array = kernel_array(values)
    if array is None:
        return _present_value_candidates_reference(values, min_samples, number_of_samples)
    if array.dtype != np.float64 or not np.isnan(array).any():
        return _continuous_kernel(array, min_samples, number_of_samples)[0]
    present = array[~np.isnan(array)]
    return _with_missing(present, _continuous_kernel(present, min_samples, number_of_samples)[0], min_samples,
                         number_of_samples)


def _present_value_candidates_reference(values: Any, min_samples: int, number_of_samples: int) -> ContinuousCandidates:
    array = np.asarray(values)
    missing = np.asarray(pd.isna(array), dtype=bool)
    if not missing.any():
        return _continuous_candidates_reference(values, min_samples, number_of_samples)
    present = array[~missing]
    if holds_objects(present.dtype):
        present = present.astype(np.float64)
    return _with_missing(present, _continuous_candidates_reference(present, min_samples, number_of_samples),
                         min_samples, number_of_samples)


def _with_missing(present: np.ndarray, search: ContinuousCandidates, min_samples: int,
                  number_of_samples: int) -> ContinuousCandidates:
    """The search of the present values of a node that holds missing ones too."""
    if search.splittable or not len(present):
        return search
    step, levels = quantile_levels(min_samples, number_of_samples)
    return ContinuousCandidates(True, step, levels, [present[0].item()], False)


def exact_threshold(values: Any, candidate: Any) -> Any:
    """A threshold of an integer column as the integer that selects the same rows exactly.

    float64 holds every integer only below 2**53: above it a quantile such as 2**60 stands for 2**60
    and 2**60 + 1 alike, so comparing ids with it through float64 and comparing them exactly would
    put different rows on each side. An integer lies at or below a threshold exactly when it lies at
    or below the threshold's floor, so that integer is compared and written instead; smaller
    thresholds stay as they are, since float64 compares them exactly."""
    dtype = getattr(values, "dtype", None)
    if dtype is None or dtype.kind not in "iu" or not isinstance(candidate, float):
        return candidate
    if not math.isfinite(candidate) or abs(candidate) < FLOAT64_EXACT_INTEGERS:
        return candidate
    # A quantile of the largest ids may round up past the type's largest value: every row lies below.
    return min(int(math.floor(candidate)), int(np.iinfo(dtype).max))


def exact_thresholds(values: Any, candidates: list) -> list:
    """`exact_threshold` of every candidate of the values; the candidates as they are unless the
    values are integers, which are the only ones a threshold can stand for inexactly."""
    dtype = getattr(values, "dtype", None)
    if dtype is None or dtype.kind not in "iu":
        return list(candidates)
    return [exact_threshold(values, candidate) for candidate in candidates]


def stored_threshold(dtype: Any, threshold: Any) -> Any:
    """A threshold of a column stored in a float type narrower than float64, as the largest number
    of that type at or below it; any other threshold as it is.

    A rule text compares its literal with such a column at the column's own precision, so a
    threshold between two stored numbers could round up onto the larger one, which the split puts
    on the other side. No stored number lies between the two thresholds, so both give a split the
    same rows."""
    storage = getattr(dtype, "numpy_dtype", dtype)
    if not isinstance(storage, np.dtype) or storage.kind != "f" or storage.itemsize >= 8:
        return threshold
    if not isinstance(threshold, float) or not math.isfinite(threshold):
        return threshold
    with np.errstate(over="ignore"):
        narrow = storage.type(threshold)
    # Compared as float64: a narrow scalar beside a Python float would otherwise be compared at its own
    # precision under NumPy 2, where the threshold rounds onto it.
    if float(narrow) > threshold:
        narrow = np.nextafter(narrow, storage.type(-np.inf))
    return float(narrow)


def stored_category(dtype: Any, category: Any) -> Any:
    """A category as the value its column stores: the split search reads truth values as 0 and 1 and
    integers beside missing values as floats, and the rule names True or False, or the integer."""
    if isinstance(dtype, np.dtype) and dtype.kind not in "biu":
        return category  # floats, texts and dates: named as the split reads them
    if is_missing(category) or not isinstance(category, (int, float, np.number)):
        return category
    if pd.api.types.is_bool_dtype(dtype):
        return bool(category) if category in (0, 1) else category
    if pd.api.types.is_integer_dtype(dtype) and isinstance(category, (float, np.floating)) \
            and math.isfinite(category) and float(category).is_integer():
        return int(category)
    return category


def _continuous_kernel(
    array: np.ndarray, min_samples: int, number_of_samples: int
) -> Tuple[ContinuousCandidates, Optional[np.ndarray]]:
    """The candidates and the ascending values they were read from (None when a NaN made them:
    NumPy's quantiles and median of values holding a NaN are all NaN, so nothing is sorted)."""
    if array.dtype == np.float64 and np.isnan(array).any():
        if np.isnan(array).all():
            return ContinuousCandidates(False, None, [], [], False), None
        step, levels = quantile_levels(min_samples, number_of_samples)
        return ContinuousCandidates(True, step, levels, [math.nan], False), None
    counted = _core.split_distinct_small_integers(array, _COUNTING_SPAN)
    ordered = np.repeat(*counted) if counted is not None else np.sort(array)
    return _continuous_from_sorted(ordered, array, min_samples, number_of_samples), ordered


def _continuous_from_sorted(
    ordered: np.ndarray, array: np.ndarray, min_samples: int, number_of_samples: int
) -> ContinuousCandidates:
    # Sorted (and free of NaN), the values hold two distinct values exactly when the first and
    # the last differ.
    splittable = len(ordered) >= 2 and ordered[0] != ordered[-1]
    if not splittable:
        return ContinuousCandidates(False, None, [], [], False)
    step, levels = quantile_levels(min_samples, number_of_samples)
    candidates = _core.split_quantile_candidates(ordered, np.asarray(levels, dtype=np.float64)).tolist()
    if candidates:
        return ContinuousCandidates(True, step, levels, candidates, False)
    median, equals_maximum = _core.split_median_fallback(ordered)
    if equals_maximum:
        return ContinuousCandidates(True, step, levels, [buffered_mean(array)], True)
    return ContinuousCandidates(True, step, levels, [median], False)


def _continuous_candidates_reference(values: Any, min_samples: int, number_of_samples: int) -> ContinuousCandidates:
    if len(np.unique(values)) < 2:
        return ContinuousCandidates(False, None, [], [], False)
    step, levels = quantile_levels(min_samples, number_of_samples)
    candidates = np.unique(np.quantile(values, levels)).tolist() if levels else []
    if candidates:
        return ContinuousCandidates(True, step, levels, candidates, False)
    median = np.median(values)
    if median == np.max(values):
        return ContinuousCandidates(True, step, levels, [buffered_mean(np.asarray(values))], True)
    return ContinuousCandidates(True, step, levels, [float(median)], False)


def candidate_sides(
    values: Any, categorical: bool, min_samples: int, number_of_samples: int
) -> Tuple[list, np.ndarray, np.ndarray]:
    """Every candidate of one feature of a node with the rows on its left and right side: what a
    tree that scores all candidates of a feature in one sweep starts from. The candidates are
    those of `categorical_candidates` or `continuous_candidates`; the sides as in `side_counts`."""
    array = kernel_array(values)
    if array is None:
        return _candidate_sides_reference(values, categorical, min_samples, number_of_samples)
    if categorical:
        distinct, left = _distinct_counts(array)
        if distinct.dtype == np.float64 and len(distinct) and np.isnan(distinct[-1]):
            left[-1] = 0  # no row equals NaN
        return distinct.tolist(), left, len(array) - left
    search, ordered = _continuous_kernel(array, min_samples, number_of_samples)
    if ordered is None:  # the one candidate NaN: no row is <= or > it
        no_rows = np.zeros(len(search.candidates), dtype=np.int64)
        return search.candidates, no_rows, no_rows.copy()
    left, right = side_counts(ordered, np.asarray(search.candidates, dtype=np.float64), categorical=False)
    return search.candidates, left, right


def _candidate_sides_reference(
    values: Any, categorical: bool, min_samples: int, number_of_samples: int
) -> Tuple[list, np.ndarray, np.ndarray]:
    if categorical:
        candidates = _categorical_candidates_reference(values)
    else:
        candidates = _continuous_candidates_reference(values, min_samples, number_of_samples).candidates
    left, right = _side_counts_reference(values, candidates, categorical)
    return candidates, left, right


def sorted_order(values: Any) -> np.ndarray:
    """The stable ascending order of the values (NaN last): a tree that scores every candidate of
    a feature in one sweep sorts the node's values once with it and accumulates along it."""
    array = kernel_array(values)
    if array is None:
        return _sorted_order_reference(values)
    return _core.split_sorted_order(array)


def _sorted_order_reference(values: Any) -> np.ndarray:
    return np.argsort(values, kind="stable").astype(np.int64)


def side_counts(sorted_values: Any, candidates: Any, categorical: bool) -> Tuple[np.ndarray, np.ndarray]:
    """Rows on the left and on the right of every candidate, from the node's values in ascending
    order (NaN last, as `np.sort` gives them): == and != for a categorical split, <= and > for a
    continuous one (a NaN row is on the right of every categorical split and on neither side of a
    continuous one)."""
    array = kernel_array(sorted_values)
    cands = np.asarray(candidates)
    if array is None or cands.ndim != 1 or cands.dtype not in KERNEL_DTYPES:
        return _side_counts_reference(sorted_values, candidates, categorical)
    return _core.split_side_counts(array, np.ascontiguousarray(cands), categorical)


def _side_counts_reference(sorted_values: Any, candidates: Any, categorical: bool) -> Tuple[np.ndarray, np.ndarray]:
    left_function, right_function = (equal_to, not_equal_to) if categorical else (less_or_equal, greater_than)
    left = [np.count_nonzero(left_function(sorted_values, value)) for value in candidates]
    right = [np.count_nonzero(right_function(sorted_values, value)) for value in candidates]
    return np.asarray(left, dtype=np.int64), np.asarray(right, dtype=np.int64)


def child_mask(column: Any, parent_mask: Any, splitfunc: SplitFunction, split_value: Any) -> Any:
    """The rows of a child: the split function over the whole column, AND the parent's mask."""
    if splitfunc is above_or_missing and isinstance(parent_mask, np.ndarray):
        # The rest of the parent: its rows that the left side's test leaves.
        return parent_mask & ~np.asarray(child_mask(column, parent_mask, less_or_equal, split_value), dtype=bool)
    op = _KERNEL_OPS.get(splitfunc)
    array = kernel_array(column)
    value = kernel_number(split_value)
    parent_ok = (
        isinstance(parent_mask, np.ndarray)
        and parent_mask.dtype == np.bool_
        and parent_mask.shape == (len(column),)
    )
    if op is None or array is None or value is None or not parent_ok:
        return _child_mask_reference(column, parent_mask, splitfunc, split_value)
    mask, _ = _core.split_child_mask(array, np.ascontiguousarray(parent_mask), op, value)
    return mask


def _child_mask_reference(column: Any, parent_mask: Any, splitfunc: SplitFunction, split_value: Any) -> Any:
    return splitfunc(column, split_value) & parent_mask


def child_rows(column: Any, rows: np.ndarray, splitfunc: SplitFunction, split_value: Any) -> Tuple[np.ndarray, np.ndarray]:
    """The rows of a child picked out of its parent's `rows`, in their order, and their mask over the
    whole column: the rows `child_mask` keeps of a parent holding just those rows."""
    if splitfunc is above_or_missing:
        rows = np.asarray(rows, dtype=np.int64)
        _, left = child_rows(column, rows, less_or_equal, split_value)
        kept = ~left[rows]
        mask = np.zeros(len(column), dtype=bool)
        mask[rows[kept]] = True
        return rows[kept], mask
    op = _KERNEL_OPS.get(splitfunc)
    array = kernel_array(column)
    value = kernel_number(split_value)
    if op is None or array is None or value is None:
        return _child_rows_reference(column, rows, splitfunc, split_value)
    picked, mask = _core.split_child_rows(array, np.asarray(rows, dtype=np.int64), op, value)
    return picked, mask


def _child_rows_reference(column: Any, rows: np.ndarray, splitfunc: SplitFunction,
                          split_value: Any) -> Tuple[np.ndarray, np.ndarray]:
    rows = np.asarray(rows, dtype=np.int64)
    picked = rows[np.asarray(splitfunc(column[rows], split_value), dtype=bool)]
    mask = np.zeros(len(column), dtype=bool)
    mask[picked] = True
    return picked, mask
