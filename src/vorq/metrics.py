"""Accuracy and bias metrics of a binary classifier, their registries and group comparisons.

The accuracy and bias scans iterate `ACCURACY_METRICS` and `BIAS_METRICS`. Every metric is called
with keyword arguments among `pred`, `label`, `positive_outcome_label`, `negative_outcome_label`,
`protected`, `privileged`, `unprivileged` and `data`, takes those it needs, and answers
{its name: its value}. The standard metrics first ask the calculation-handler registry for a
handler of their name and the type of the data, so users can make them work on types of their own.
"""
from __future__ import annotations

import math
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
from sklearn.neighbors import NearestNeighbors
from sklearn.preprocessing import StandardScaler

from vorq import _core
from vorq.calculation_handlers import get_calculation_handler
from vorq.custom_metrics import REGISTERED_AS, custom_metric
from vorq._kernel_inputs import FLOAT64_EXACT_INTEGERS, INT64_MAX
from vorq._neighbour_space import (
    NEIGHBOURS,
    GroupedRows,
    coded_rows,
    consistency,
    each_group_consistency,
    group_consistencies,
    grouped_rows,
    scaled_down_huge_columns,
    sides_group_consistencies,
)
from vorq._object_codes import factorize

__all__ = [
    "ACCURACY_METRICS",
    "BIAS_METRICS",
    "METRIC_LABELS",
    "accuracy",
    "accuracy_metric",
    "bias_metric",
    "ConfusionCounts",
    "confusion_metric_applies",
    "demographic_parity",
    "equal_odds_tnr",
    "equal_odds_tpr",
    "equal_opportunity",
    "individual_fairness",
    "individual_fairness_cf",
    "individual_fairness_difference",
    "individual_fairness_differences",
    "individual_fairness_rows",
    "metric_diff",
    "metric_protected",
    "metric_values_from_counts",
    "predictions_changed",
    "reset_metric_lists",
    "true_neg_rate",
    "true_pos_rate",
]

METRIC_LABELS = {
    "accuracy": "Accuracy",
    "true_pos_rate": "True Positive Rate",
    "true_neg_rate": "True Negative Rate",
    "demographic_parity": "Demographic Parity",
    "equal_odds_tpr": "Equal Odds TPR",
    "equal_odds_tnr": "Equal Odds TNR",
    "equal_opportunity": "Equal Opportunity",
}

ACCURACY_METRICS: List[Callable] = []
BIAS_METRICS: List[Callable] = []


def accuracy_metric(f: Callable) -> Callable:
    """Register `f` (a metric made with `custom_metric`) for the accuracy scans."""
    ACCURACY_METRICS.append(f)
    setattr(f, REGISTERED_AS, ("accuracy_metric", ACCURACY_METRICS))
    return f


def bias_metric(f: Callable) -> Callable:
    """Register `f` (a metric made with `custom_metric`) for the bias scans."""
    BIAS_METRICS.append(f)
    setattr(f, REGISTERED_AS, ("bias_metric", BIAS_METRICS))
    return f


# --- Confusion counts -------------------------------------------------------------------------


class ConfusionCounts(NamedTuple):
    rows: int
    equal: int  # prediction equal to label
    label_pos: int  # label equal to the positive outcome
    correct_pos: int
    label_neg: int
    correct_neg: int
    pred_pos: int  # prediction equal to the positive outcome


_ABSENT = object()  # an outcome label that equals no value of the rows
_INELIGIBLE = object()  # an outcome label that needs NumPy's own comparison


def _confusion_counts(pred: Any, label: Any, positive: Any, negative: Any,
                      masks: Sequence[Optional[np.ndarray]]) -> List[ConfusionCounts]:
    """Confusion counts of `pred` against `label` for each boolean row mask (None: every row)."""
    codes = _label_codes(np.asarray(pred), np.asarray(label), positive, negative)
    if codes is None:
        return _confusion_counts_reference(pred, label, positive, negative, masks)
    pred_codes, label_codes, positive_code, negative_code = codes
    # Boolean masks are handed over as bytes, without a copy.
    byte_masks = [None if mask is None else np.asarray(mask, dtype=bool).view(np.uint8) for mask in masks]
    table = _core.confusion_counts(pred_codes, label_codes, positive_code, negative_code, byte_masks)
    return [ConfusionCounts(*(int(count) for count in row)) for row in table]


def _confusion_counts_reference(pred: Any, label: Any, positive: Any, negative: Any,
                                masks: Sequence[Optional[np.ndarray]]) -> List[ConfusionCounts]:
    """Plain NumPy counts; the kernel path must agree with them exactly."""
    pred, label = np.asarray(pred), np.asarray(label)
    equal = pred == label
    label_pos = label == positive
    label_neg = label == negative
    pred_pos = pred == positive
    counts = []
    for mask in masks:
        rows = np.ones(len(pred), dtype=bool) if mask is None else mask
        counts.append(ConfusionCounts(
            rows=int(np.count_nonzero(rows)),
            equal=int(np.count_nonzero(equal & rows)),
            label_pos=int(np.count_nonzero(label_pos & rows)),
            correct_pos=int(np.count_nonzero(equal & label_pos & rows)),
            label_neg=int(np.count_nonzero(label_neg & rows)),
            correct_neg=int(np.count_nonzero(equal & label_neg & rows)),
            pred_pos=int(np.count_nonzero(pred_pos & rows)),
        ))
    return counts


def _label_codes(pred: np.ndarray, label: np.ndarray, positive: Any, negative: Any) -> Optional[Tuple[Any, ...]]:
    """Numeric rows and outcome labels as int64 or float64 codes whose equality is NumPy's equality
    of the values, or None when the values need NumPy's own comparison: text (encoding it costs
    more than NumPy's comparisons), mixed kinds, very large or narrow numbers."""
    if pred.ndim != 1 or label.shape != pred.shape:
        return None
    if pred.dtype.kind in "biuf" and label.dtype.kind in "biuf":
        common = np.result_type(pred.dtype, label.dtype)
        if common == np.float64:
            outcomes = [_float_outcome(outcome) for outcome in (positive, negative)]
            dtype: type = np.float64
        elif common.kind in "bi" or (common.kind == "u" and common.itemsize < 8):
            outcomes = [_integer_outcome(outcome) for outcome in (positive, negative)]
            dtype = np.int64
        else:
            return None
        if any(outcome is _INELIGIBLE for outcome in outcomes):
            return None
        return (pred.astype(dtype, copy=False), label.astype(dtype, copy=False),
                *(None if outcome is _ABSENT else outcome for outcome in outcomes))
    return None


def _float_outcome(outcome: Any) -> Any:
    """An outcome label as a float64 code of rows compared in float64."""
    if outcome is None:
        return _ABSENT
    if isinstance(outcome, (bool, np.bool_)):
        return float(outcome)
    if isinstance(outcome, (int, np.integer)):
        return float(outcome) if abs(int(outcome)) <= INT64_MAX else _INELIGIBLE
    if isinstance(outcome, (float, np.float64, np.float32, np.float16)):
        return float(outcome)
    return _INELIGIBLE


def _integer_outcome(outcome: Any) -> Any:
    """An outcome label as an int64 code of rows compared as integers."""
    if outcome is None:
        return _ABSENT
    if isinstance(outcome, (bool, np.bool_)):
        return int(outcome)
    if isinstance(outcome, (int, np.integer)):
        return int(outcome) if abs(int(outcome)) <= INT64_MAX else _INELIGIBLE
    if isinstance(outcome, (float, np.float64)):
        if not math.isfinite(outcome) or not float(outcome).is_integer():
            return _ABSENT  # compared as floats, it equals no integer
        return int(outcome) if abs(float(outcome)) < FLOAT64_EXACT_INTEGERS else _INELIGIBLE
    return _INELIGIBLE


def _ratio(numerator: int, denominator: int) -> float:
    return numerator / denominator if denominator != 0 else math.nan


def _metric_value(name: str, counts: ConfusionCounts) -> float:
    """The value of a standard metric from the confusion counts of its rows."""
    if name == "accuracy":
        # The mean of the row-wise matches, rounded half to even as NumPy rounds.
        return float(np.round(counts.equal / counts.rows, 2)) if counts.rows else math.nan
    if name in ("true_pos_rate", "equal_odds_tpr", "equal_opportunity"):
        return _ratio(counts.correct_pos, counts.label_pos)
    if name in ("true_neg_rate", "equal_odds_tnr"):
        return _ratio(counts.correct_neg, counts.label_neg)
    return _ratio(counts.pred_pos, counts.rows)  # demographic_parity


def metric_values_from_counts(name: str, counts: ConfusionCounts) -> np.ndarray:
    """`_metric_value` of many sets of rows at once, each field of `counts` an integer array: the same
    divisions and rounding element by element, so every value equals the one of its rows alone."""
    with np.errstate(divide="ignore", invalid="ignore"):
        if name == "accuracy":
            return np.where(counts.rows != 0, np.round(counts.equal / counts.rows, 2), math.nan)
        if name in ("true_pos_rate", "equal_odds_tpr", "equal_opportunity"):
            numerator, denominator = counts.correct_pos, counts.label_pos
        elif name in ("true_neg_rate", "equal_odds_tnr"):
            numerator, denominator = counts.correct_neg, counts.label_neg
        else:  # demographic_parity
            numerator, denominator = counts.pred_pos, counts.rows
        return np.where(denominator != 0, numerator / denominator, math.nan)


def confusion_metric_applies(metric: Callable, use_metric_diff: bool, array_type: type = np.ndarray) -> bool:
    """Whether `metric` (or, with `use_metric_diff`, its group difference), called on rows, predictions
    and labels held in arrays of `array_type`, computes its built-in value from confusion counts: a
    standard metric with no calculation handler registered in the way."""
    lookups = _STANDARD_LOOKUPS.get(metric)
    if lookups is None:
        return False
    if use_metric_diff and get_calculation_handler("metric_diff", array_type) is not None:
        return False
    return all(get_calculation_handler(name, array_type) is None for name, _ in lookups)


def _handler_type(data: Any, pred: Any) -> type:
    return type(data) if data is not None else type(pred)


def _handler(calculation_name: str, kwargs: Dict[str, Any], pred: Any) -> Optional[Callable]:
    return get_calculation_handler(calculation_name, _handler_type(kwargs.get("data"), pred))


# --- The standard metrics ---------------------------------------------------------------------


@accuracy_metric
@custom_metric
def accuracy(pred: Any = None, label: Any = None, **kwargs: Any) -> float:
    """Share of rows whose prediction equals the label, to 2 decimal places."""
    handler = _handler("accuracy", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, label=label, **kwargs)
    return _metric_value("accuracy", _confusion_counts(pred, label, None, None, [None])[0])


@accuracy_metric
@custom_metric
def true_pos_rate(pred: Any = None, label: Any = None, positive_outcome_label: Any = None,
                  **kwargs: Any) -> float:
    """Correctly predicted positives over all rows labelled positive."""
    handler = _handler("true_pos_rate", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, label=label, positive_outcome_label=positive_outcome_label, **kwargs)
    return _metric_value("true_pos_rate", _confusion_counts(pred, label, positive_outcome_label, None, [None])[0])


@accuracy_metric
@custom_metric
def true_neg_rate(pred: Any = None, label: Any = None, negative_outcome_label: Any = None,
                  **kwargs: Any) -> float:
    """Correctly predicted negatives over all rows labelled negative."""
    handler = _handler("true_neg_rate", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, label=label, negative_outcome_label=negative_outcome_label, **kwargs)
    return _metric_value("true_neg_rate", _confusion_counts(pred, label, None, negative_outcome_label, [None])[0])


@bias_metric
@custom_metric
def demographic_parity(pred: Any = None, positive_outcome_label: Any = None, **kwargs: Any) -> float:
    """Positive predictions over all predictions."""
    handler = _handler("demographic_parity", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, positive_outcome_label=positive_outcome_label, **kwargs)
    # Only the predictions count: they stand in for the labels the counts also look at.
    return _metric_value("demographic_parity", _confusion_counts(pred, pred, positive_outcome_label, None, [None])[0])


@bias_metric
@custom_metric
def equal_odds_tpr(pred: Any = None, label: Any = None, positive_outcome_label: Any = None,
                   **kwargs: Any) -> float:
    """The true positive rate."""
    handler = _handler("equal_odds_tpr", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, label=label, positive_outcome_label=positive_outcome_label, **kwargs)
    return true_pos_rate(pred=pred, label=label, positive_outcome_label=positive_outcome_label)["true_pos_rate"]


@bias_metric
@custom_metric
def equal_odds_tnr(pred: Any = None, label: Any = None, negative_outcome_label: Any = None,
                   **kwargs: Any) -> float:
    """The true negative rate."""
    handler = _handler("equal_odds_tnr", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, label=label, negative_outcome_label=negative_outcome_label, **kwargs)
    return true_neg_rate(pred=pred, label=label, negative_outcome_label=negative_outcome_label)["true_neg_rate"]


@bias_metric
@custom_metric
def equal_opportunity(pred: Any = None, label: Any = None, positive_outcome_label: Any = None,
                      **kwargs: Any) -> float:
    """The true positive rate."""
    handler = _handler("equal_opportunity", kwargs, pred)
    if handler is not None:
        return handler(pred=pred, label=label, positive_outcome_label=positive_outcome_label, **kwargs)
    return true_pos_rate(pred=pred, label=label, positive_outcome_label=positive_outcome_label)["true_pos_rate"]


# The calculation names each standard metric consults, with whether the lookup goes by the type of
# the data (else by the type of the predictions, as for the inner rate call).
_STANDARD_LOOKUPS = {
    accuracy: (("accuracy", True),),
    true_pos_rate: (("true_pos_rate", True),),
    true_neg_rate: (("true_neg_rate", True),),
    demographic_parity: (("demographic_parity", True),),
    equal_odds_tpr: (("equal_odds_tpr", True), ("true_pos_rate", False)),
    equal_odds_tnr: (("equal_odds_tnr", True), ("true_neg_rate", False)),
    equal_opportunity: (("equal_opportunity", True), ("true_pos_rate", False)),
}


# --- Group comparisons ------------------------------------------------------------------------


def metric_diff(metric: Optional[Callable] = None, pred: Any = None, label: Any = None, protected: Any = None,
                data: Any = None, privileged: Any = None, unprivileged: Any = None, positive_outcome_label: Any = None,
                negative_outcome_label: Any = None, *args: Any, **kwargs: Any) -> Dict[str, Any]:
    """{metric name: the metric on the privileged rows minus the metric on the unprivileged rows}."""
    # A metric is required: None fails here, as it always has.
    name = metric.__name__  # type: ignore[union-attr]
    if name == "individual_fairness_cf":
        return {name: math.nan}
    handler = get_calculation_handler("metric_diff", _handler_type(data, pred))
    if handler is not None:
        return {name: handler(*args, metric=metric, pred=pred, label=label, protected=protected, data=data,
                              privileged=privileged, unprivileged=unprivileged,
                              positive_outcome_label=positive_outcome_label,
                              negative_outcome_label=negative_outcome_label, **kwargs)}
    privileged_value, unprivileged_value = _group_values(metric, pred, label, protected, data, privileged,
                                                         unprivileged, positive_outcome_label, negative_outcome_label)
    # The plain difference: a zero unprivileged value is a real result (the largest possible gap
    # when the privileged value is 1), not an undefined one.
    return {name: privileged_value - unprivileged_value}


def metric_protected(metric: Callable, pred: Any = None, label: Any = None, protected: Any = None, data: Any = None,
                     privileged: Any = None, unprivileged: Any = None, positive_outcome_label: Any = None,
                     negative_outcome_label: Any = None, *args: Any,
                     **kwargs: Any) -> Dict[str, Tuple[str, Any, str, Any]]:
    """{metric name: ("privileged", its value on those rows, "unprivileged", its value on those)}."""
    name = metric.__name__
    if name == "individual_fairness_cf":
        return {name: ("privileged", math.nan, "unprivileged", math.nan)}
    privileged_value, unprivileged_value = _group_values(metric, pred, label, protected, data, privileged,
                                                         unprivileged, positive_outcome_label, negative_outcome_label)
    return {name: ("privileged", privileged_value, "unprivileged", unprivileged_value)}


def _group_masks(protected: Any, privileged: Any, unprivileged: Any) -> Tuple[np.ndarray, np.ndarray]:
    return np.isin(protected, privileged), np.isin(protected, unprivileged)


def _group_values(metric: Any, pred: Any, label: Any, protected: Any, data: Any, privileged: Any, unprivileged: Any,
                  positive_outcome_label: Any, negative_outcome_label: Any) -> Tuple[Any, Any]:
    """The metric's value on the privileged and on the unprivileged rows. A standard metric
    without handlers gets both from one pass of the confusion-count kernel, and the consistency both
    from the core's neighbour search."""
    if metric is individual_fairness and _rows_pair_up(pred, label, protected, data):
        coded = coded_rows(data)
        if coded is not None:
            masks = _group_masks(protected, privileged, unprivileged)
            grouped = grouped_rows(coded, pred, masks)
            if grouped is None:
                privileged_value, unprivileged_value = each_group_consistency(coded, pred, masks)
            else:
                privileged_value, unprivileged_value = group_consistencies(grouped, np.arange(len(pred)))
            return privileged_value, unprivileged_value
    lookups = _STANDARD_LOOKUPS.get(metric)
    if lookups is not None and _standard_groups_apply(lookups, pred, label, protected, data):
        masks = _group_masks(protected, privileged, unprivileged)
        if metric is demographic_parity:
            label = pred
        counts = _confusion_counts(pred, label, positive_outcome_label, negative_outcome_label, masks)
        return _metric_value(metric.__name__, counts[0]), _metric_value(metric.__name__, counts[1])
    return _group_values_reference(metric, pred, label, protected, data, privileged, unprivileged,
                                   positive_outcome_label, negative_outcome_label)


def _group_values_reference(metric: Any, pred: Any, label: Any, protected: Any, data: Any, privileged: Any,
                            unprivileged: Any, positive_outcome_label: Any,
                            negative_outcome_label: Any) -> Tuple[Any, Any]:
    """The metric called on each group's rows; the kernel path must give the same values."""
    name = metric.__name__
    values = []
    for mask in _group_masks(protected, privileged, unprivileged):
        arguments = dict(pred=pred[mask], label=label[mask], positive_outcome_label=positive_outcome_label,
                         negative_outcome_label=negative_outcome_label)
        if data is not None:
            arguments["data"] = data[mask]
        values.append(metric(**arguments)[name])
    return values[0], values[1]


def _standard_groups_apply(lookups: Any, pred: Any, label: Any, protected: Any, data: Any) -> bool:
    """Whether a standard metric called on the groups' rows would compute its built-in value:
    inputs whose row selections keep their type and length, and no handler for those types."""
    if not _rows_pair_up(pred, label, protected, data, data_required=False):
        return False
    for calculation_name, by_data in lookups:
        atype = _handler_type(data, pred) if by_data else type(pred)
        if get_calculation_handler(calculation_name, atype) is not None:
            return False
    return True


def _rows_pair_up(pred: Any, label: Any, protected: Any, data: Any, data_required: bool = True) -> bool:
    """Whether the inputs are arrays (or frames) whose row selections keep their type and length."""
    if type(pred) not in (np.ndarray, pd.Series) or type(label) not in (np.ndarray, pd.Series):
        return False
    if data is None:
        return not data_required and len(pred) == len(label) == len(np.asarray(protected))
    if type(data) not in (np.ndarray, pd.DataFrame):
        return False
    return len(pred) == len(label) == len(np.asarray(protected)) == len(data)


def individual_fairness_rows(data: Any, pred: Any, protected: Any, privileged: Any,
                             unprivileged: Any) -> Optional[GroupedRows]:
    """A table's feature rows, predictions and groups made ready once for `individual_fairness_difference`
    on any subset of its rows, or None where a subset's value must be computed from its own rows."""
    coded = coded_rows(data)
    if coded is None:
        return None
    return grouped_rows(coded, pred, _group_masks(protected, privileged, unprivileged))


def individual_fairness_difference(table: GroupedRows, rows: np.ndarray) -> float:
    """`metric_diff` of `individual_fairness` on the table rows `rows`: the value the metric gives those
    rows' feature values, predictions and protected values."""
    privileged_value, unprivileged_value = group_consistencies(table, rows)
    return float(privileged_value - unprivileged_value)


def individual_fairness_differences(table: GroupedRows, sides: Sequence[np.ndarray]) -> List[float]:
    """`individual_fairness_difference` of each side (table rows), all sides in one call of the core."""
    return [float(privileged_value - unprivileged_value)
            for privileged_value, unprivileged_value in sides_group_consistencies(table, sides)]


def predictions_changed(predi: Any, predf: Any, positive_outcome_label: Any,
                        negative_outcome_label: Any) -> Dict[str, int]:
    """How the outcomes moved from the initial predictions `predi` to the final ones `predf`."""
    pos_changed = int(((predi == positive_outcome_label) & (predf == negative_outcome_label)).sum())
    neg_changed = int(((predi == negative_outcome_label) & (predf == positive_outcome_label)).sum())
    return {
        "pos_outcome_changed": pos_changed,
        "neg_outcome_changed": neg_changed,
        "all_outcome_changed": pos_changed + neg_changed,
        "count_all_pos_changed": int((predf == positive_outcome_label).sum() - (predi == positive_outcome_label).sum()),
        "count_all_neg_changed": int((predf == negative_outcome_label).sum() - (predi == negative_outcome_label).sum()),
    }


# --- Individual fairness ----------------------------------------------------------------------


def _neighbour_lists(data: np.ndarray) -> np.ndarray:
    """Each row's 10 nearest rows in the standardised feature space, nearest first: the reference of the
    core's search."""
    scaled = StandardScaler().fit_transform(scaled_down_huge_columns(data))
    search = NearestNeighbors(n_neighbors=NEIGHBOURS, algorithm="ball_tree").fit(scaled)
    return search.kneighbors(scaled, return_distance=False)


def _feature_space(data: Any) -> Tuple[np.ndarray, Any]:
    """The feature rows as numbers for the neighbour search, and which rows take part in it.

    Text categories become their codes (in order of first appearance). A row with a missing value
    has no place in the space and is left out, as missing values are left out elsewhere; so is a row
    with an infinite value, which standardising would turn into NaN for its whole column and so
    take every other row's place away. Rows of finite values keep their places, so tables without
    infinities search exactly as before. Anything but a table is handed on as it is, for the search
    to refuse."""
    values = np.asarray(data)
    if values.ndim != 2:
        return values, slice(None)
    if values.dtype.kind not in "biuf":
        frame = data if isinstance(data, pd.DataFrame) else pd.DataFrame(values)
        values = np.empty(values.shape, dtype=np.float64)
        for position, (_, column) in enumerate(frame.items()):
            values[:, position] = _numbers_or_codes(column)
    values = values.astype(np.float64, copy=False)
    complete = np.isfinite(values).all(axis=1)
    return values[complete], complete


def _numbers_or_codes(column: pd.Series) -> np.ndarray:
    if pd.api.types.is_numeric_dtype(column.dtype):
        return column.to_numpy(dtype=np.float64, na_value=np.nan)
    numbers = pd.to_numeric(column, errors="coerce")
    if numbers.isna().equals(column.isna()):
        # Numbers held as generic values (a frame of mixed kinds turned into one array).
        return numbers.to_numpy(dtype=np.float64, na_value=np.nan)
    codes = factorize(column)[0].astype(np.float64)
    codes[codes < 0] = np.nan
    return codes


@bias_metric
@custom_metric
def individual_fairness(data: Any = None, pred: Any = None, *args: Any, **kwargs: Any) -> float:
    """Consistency: 1 minus the mean gap between a row's prediction and the mean prediction of the
    row and its four nearest neighbours, to 2 decimal places."""
    data, complete = _feature_space(data)
    pred = np.asarray(pred)[complete]
    if data.shape[0] < NEIGHBOURS:
        return math.nan
    return consistency(pred, _neighbour_lists(data))


def individual_fairness_cf(pred: Any = None, data: Any = None, protected: Any = None, privileged: Any = None,
                           unprivileged: Any = None, positive_outcome_label: Any = None,
                           negative_outcome_label: Any = None, *args: Any, **kwargs: Any) -> Dict[str, float]:
    """Share of unprivileged rows predicted negative that have a privileged neighbour predicted
    positive, to 2 decimal places; NaN when no row is unprivileged and predicted negative."""
    name = "individual_fairness_cf"
    data, complete = _feature_space(data)
    pred, protected = np.asarray(pred)[complete], np.asarray(protected)[complete]
    if data.shape[0] < NEIGHBOURS:
        return {name: math.nan}
    neighbours = _neighbour_lists(data)
    selected = (pred == negative_outcome_label) & (protected == unprivileged)
    n_selected = int(np.count_nonzero(selected))
    if n_selected == 0:
        return {name: math.nan}
    counterfactual = (protected == privileged) & (pred == positive_outcome_label)
    with_counterfactual = int(np.count_nonzero(counterfactual[neighbours[selected]].any(axis=1)))
    return {name: float(np.round(with_counterfactual / n_selected, 2))}


__final_metric_counts = {"ACCURACY_METRICS": len(ACCURACY_METRICS), "BIAS_METRICS": len(BIAS_METRICS)}


def reset_metric_lists() -> None:
    """Cut both registries back to their length at load time, dropping entries from the end."""
    for registry, name in ((ACCURACY_METRICS, "ACCURACY_METRICS"), (BIAS_METRICS, "BIAS_METRICS")):
        while len(registry) > __final_metric_counts[name]:
            registry.pop()
