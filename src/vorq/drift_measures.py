"""Drift and concept-drift measures: functions that compare a base sample (`expected_dist`) with a
comparison sample (`new_dist`), and the registries the drift scans take them from.

`drift_measure` registers a measure in `DRIFT_MEASURES`; with `autobin` the two raw samples are
first binned into two comparable distributions by the histogram calculator of the first sample's
type. `concept_drift_measure` registers in `CONCEPT_DRIFT_MEASURES` and passes arguments through.
Every registered measure answers a `DriftMeasure` of its name and value.
"""
from __future__ import annotations

import functools
import inspect
from collections import namedtuple
from typing import Any, Callable, List, Optional, Sequence

import numpy as np
from scipy.special import rel_entr
from scipy.stats import entropy, wasserstein_distance

from vorq._sorted_two_sample import ks_pvalue_of_samples, ks_pvalue_of_texts
from vorq.calculation_handlers import (
    default_histogram_handler,
    get_calculation_handler,
    get_histogram_calculator,
    scale_range,
)
from vorq.measures import missing_mask
from vorq._object_codes import holds_objects

__all__ = [
    "CONCEPT_DRIFT_MEASURES",
    "DRIFT_MEASURES",
    "DriftMeasure",
    "binarguments",
    "binned_measure",
    "concept_drift_measure",
    "created_expected_new_histogram",
    "drift_measure",
    "earth_mover_distance",
    "jensen_shannon",
    "jensen_shannon_distance",
    "jensen_shannon_of_shares",
    "kl_divergence",
    "kolmogorov_smirnov",
    "largest_class_value",
    "present_values",
    "psi",
    "psi_of_shares",
    "psi_terms",
    "rowwise_concept_drift_measure",
    "scale_range",
    "sub_psi",
]

DriftMeasure = namedtuple("DriftMeasure", ["name", "value"])

DRIFT_MEASURES: List[Callable] = []
CONCEPT_DRIFT_MEASURES: List[Callable] = []

_DECORATOR_DOC = """A decorator that allows an arbritray function to be decorated to return a DriftMeasure named tuple
    whose name is the function's name and whose value is what the function returned.

    :param {argument}: the measure function, taking the base and the comparison distribution.
    :return: the registered callable that returns a DriftMeasure.
    """


def created_expected_new_histogram(
    expected_dist: Sequence,
    new_dist: Sequence,
    number_of_bins: Optional[int] = None,
    bucket_type: str = "bins",
    is_categorical: bool = False,
    breakpoints: Optional[Sequence[float]] = None,
    **kwargs,
):
    """The two samples' shares per common bin or category; the same as `default_histogram_handler`."""
    return default_histogram_handler(expected_dist, new_dist, number_of_bins, bucket_type, is_categorical,
                                     breakpoints, **kwargs)


def binarguments(custom_measure_callable: Callable) -> Callable:
    """Wrap a measure so that its two samples reach it binned by the histogram calculator of the
    first sample's type. Samples are the first two positional arguments; with one positional
    argument the second is the keyword argument written last; with none, the last two keywords."""

    @functools.wraps(custom_measure_callable)
    def binned(*args, **kwargs):
        if len(args) >= 2:
            calculator = get_histogram_calculator(type(args[0]))
            first, second = calculator(args[0], args[1], **kwargs)
            return custom_measure_callable(first, second, *args[2:], **kwargs)
        argv = dict(kwargs)
        if len(args) == 1:
            calculator = get_histogram_calculator(type(args[0]))
            name, value = kwargs.popitem()
            first, second = calculator(args[0], value, **kwargs)
            argv[name] = second
            return custom_measure_callable(first, **argv)
        if len(argv) < 2:
            return custom_measure_callable(**argv)
        name1, value1 = kwargs.popitem()
        name2, value2 = kwargs.popitem()
        calculator = get_histogram_calculator(type(value1))
        first, second = calculator(value1, value2, **kwargs)
        argv[name1] = first
        argv[name2] = second
        return custom_measure_callable(**argv)

    # The measure of the binned samples, for callers that bin the samples themselves.
    binned.measure_of_binned = custom_measure_callable
    return binned


def binned_measure(measure: Callable) -> Optional[Callable]:
    """The measure of binned distributions that `measure` (made by `binarguments`) hands its binned
    samples to, with the same arguments; None for a measure that takes the raw samples."""
    return getattr(measure, "measure_of_binned", None)


def _measure_wrapper(f: Callable, by_parameter_name: bool = True) -> Callable:
    """Answer f's result as a DriftMeasure of its name. By parameter name, `f` is called by keyword
    with the arguments that name its parameters, positional ones bound in declaration order (a
    function with *args gets the call unchanged); else the call reaches `f` unchanged."""

    @functools.wraps(f)
    def wrapped_metric(*args, **kwargs) -> DriftMeasure:
        name = f.__name__
        if not by_parameter_name:
            return DriftMeasure(name, f(*args, **kwargs))
        parameters = inspect.signature(f).parameters
        if any(parameter.kind is inspect.Parameter.VAR_POSITIONAL for parameter in parameters.values()):
            return DriftMeasure(name, f(*args, **kwargs))
        arg_names = list(parameters)
        argv = dict(zip(arg_names, args))
        for key, value in kwargs.items():
            if key in parameters:
                argv[key] = value
        return DriftMeasure(name, f(**argv))

    return wrapped_metric


def _registrar(registry: List[Callable]) -> Callable[[Callable], Callable]:
    """The `register_measure` of a decorator: appends a measure to `registry` unless it is already
    there, and returns it unchanged."""

    def register_measure(f: Callable) -> Callable:
        if f not in registry:
            registry.append(f)
        return f

    return register_measure


def drift_measure(custom_measure_callable: Callable = None, *, autobin: bool = False) -> Callable:
    register_measure = _registrar(DRIFT_MEASURES)
    if custom_measure_callable is None:
        return functools.partial(drift_measure, autobin=autobin)
    wrapper = _measure_wrapper(custom_measure_callable)
    if autobin:
        wrapper = binarguments(wrapper)
    return register_measure(wrapper)


def concept_drift_measure(f: Callable) -> Callable:
    register_measure = _registrar(CONCEPT_DRIFT_MEASURES)
    return register_measure(_measure_wrapper(f, by_parameter_name=False))


drift_measure.__doc__ = _DECORATOR_DOC.format(argument="custom_measure_callable")
concept_drift_measure.__doc__ = _DECORATOR_DOC.format(argument="f")

# A share of 0 stands in for this small one, so that the logarithm stays finite.
_EMPTY_BIN_SHARE = 0.0001


def sub_psi(e_perc: float, a_perc: float) -> float:
    """One bin's term of the population stability index."""
    if a_perc == 0:
        a_perc = _EMPTY_BIN_SHARE
    if e_perc == 0:
        e_perc = _EMPTY_BIN_SHARE
    return (e_perc - a_perc) * np.log(e_perc / a_perc)


@drift_measure(autobin=True)
def psi(expected_dist: List[float], new_dist: List[float]) -> Optional[float]:
    """Population stability index of two distributions over the same bins; None when one is empty."""
    if len(expected_dist) == 0 or len(new_dist) == 0:
        return None
    expected, new = np.asarray(expected_dist), np.asarray(new_dist)
    if not (expected.dtype == new.dtype == np.float64 and expected.ndim == new.ndim == 1
            and new.size >= expected.size):
        return _psi_reference(expected_dist, new_dist)
    return psi_of_shares(expected, new[:expected.size])


def psi_of_shares(expected: np.ndarray, new: np.ndarray, axis: Optional[int] = None) -> Any:
    """The population stability index of two float64 share arrays of one shape (of every pair along
    `axis`): the sum of their `psi_terms`, as NumPy adds them."""
    return np.sum(psi_terms(expected, new), axis=axis)


def psi_terms(expected: np.ndarray, new: np.ndarray) -> np.ndarray:
    """Every bin's term of the population stability index of two float64 share arrays of one shape, all
    at once: the same operations as `sub_psi`, element by element."""
    expected = np.where(expected == 0, _EMPTY_BIN_SHARE, expected)
    new = np.where(new == 0, _EMPTY_BIN_SHARE, new)
    if not (expected.dtype == new.dtype == np.float64 and expected.shape == new.shape):
        terms: np.ndarray = (expected - new) * np.log(expected / new)
        return terms
    # The same operations, written into the arrays just made: the shares of a node's many sides then
    # take no temporaries of their size.
    ratio = np.divide(expected, new)
    np.log(ratio, out=ratio)
    np.subtract(expected, new, out=expected)
    return np.multiply(expected, ratio, out=expected)


def _psi_reference(expected_dist: List[float], new_dist: List[float]) -> Optional[float]:
    """`psi` one bin at a time through `sub_psi`; an index error when `new_dist` is the shorter."""
    if len(expected_dist) == 0 or len(new_dist) == 0:
        return None
    return np.sum([sub_psi(expected_dist[i], new_dist[i]) for i in range(len(expected_dist))])


@drift_measure(autobin=True)
def jensen_shannon(expected_dist: List[float], new_dist: List[float]) -> Optional[float]:
    """Jensen-Shannon distance of two distributions over the same bins; None when one is empty."""
    if len(expected_dist) == 0 or len(new_dist) == 0:
        return None
    return jensen_shannon_of_shares(expected_dist, new_dist)


def jensen_shannon_of_shares(expected: Any, new: Any, axis: int = 0) -> Any:
    """The Jensen-Shannon distance of two distributions (of every pair along `axis`), SciPy's
    `jensenshannon` step for step, but for the divergence clamped at zero before its root: two
    distributions equal up to their last bit can sum to a rounding error below zero, whose root would
    be NaN, and a distance is never negative. NaN stays NaN, and so does a side without a counted
    value: its shares sum to zero, and the distance is NaN without NumPy's warning of the division."""
    return jensen_shannon_of_sums(np.asarray(expected), np.asarray(new),
                                  lambda values, keep: np.sum(values, axis=axis, keepdims=keep))


def jensen_shannon_of_sums(expected: np.ndarray, new: np.ndarray, total: Callable[[np.ndarray, bool], Any]) -> Any:
    """`jensen_shannon_of_shares` with its sums taken by `total(values, keepdims)`: a caller whose
    arrays leave out entries of 0 in both distributions (whose terms are 0) sums them as the whole
    distributions are summed."""
    with np.errstate(invalid="ignore"):
        expected = expected / total(expected, True)
        new = new / total(new, True)
    middle = (expected + new) / 2.0
    divergence = total(rel_entr(expected, middle), False) + total(rel_entr(new, middle), False)
    return np.sqrt(np.maximum(divergence / 2.0, 0.0))


@drift_measure
def kolmogorov_smirnov(expected_dist: List[float], new_dist: List[float]) -> Optional[float]:
    """p-value of the two-sided two-sample Kolmogorov-Smirnov test of the raw samples, on the values each
    holds (missing ones left out, as SciPy's `nan_policy="omit"` leaves them out); None when a sample is
    empty (a segment with no comparison rows), as for the binned measures, and NaN when one holds only
    missing values."""
    handler = get_calculation_handler("ks_2samp", type(expected_dist))
    if handler is not None:
        return handler(expected_dist, new_dist)[1]
    if len(expected_dist) == 0 or len(new_dist) == 0:
        return None
    if holds_objects(np.asarray(expected_dist).dtype) and holds_objects(np.asarray(new_dist).dtype):
        # Texts are tested on the counts of their codes, which give SciPy's p-value to the bit.
        on_codes = ks_pvalue_of_texts(expected_dist, new_dist)
        if on_codes is not None:
            return on_codes
    expected, new = present_values(expected_dist), present_values(new_dist)
    if len(expected) == 0 or len(new) == 0:
        return float("nan")
    return ks_pvalue_of_samples(expected, new)


def present_values(sample: Any) -> Any:
    """The sample's values that are not missing (NaN, None, NaT, pandas' NA); the sample itself when it
    holds none, so that a sample without missing values reaches the test unchanged."""
    values = np.asarray(sample)
    missing = missing_mask(values)
    return values[~missing] if missing.any() else sample


@concept_drift_measure
def earth_mover_distance(expected_dist: List[float], new_dist: List[float]) -> float:
    """First Wasserstein distance between the two sequences taken as samples of values."""
    return wasserstein_distance(expected_dist, new_dist)


@concept_drift_measure
def jensen_shannon_distance(expected_dist: List[float], new_dist: List[float]) -> float:
    """Jensen-Shannon distance of two distributions."""
    return jensen_shannon_of_shares(expected_dist, new_dist)


@concept_drift_measure
def kl_divergence(expected_dist: List[float], new_dist: List[float]) -> float:
    """Kullback-Leibler divergence of the comparison distribution from the base one; NaN, without
    NumPy's warning of SciPy's division, when a distribution sums to zero."""
    with np.errstate(invalid="ignore"):
        return entropy(expected_dist, new_dist)


def _earth_mover_distance_rows(expected: np.ndarray, new: np.ndarray) -> np.ndarray:
    """`earth_mover_distance` of every row pair of two matrices of finite values, each row taken as a
    sample: SciPy's own steps for two unweighted samples (the pooled values sorted, the two empirical
    distribution functions at each of them, their absolute differences times the gaps, summed), done
    for all rows at once, so that every row's value is the one SciPy gives for that row."""
    expected, new = np.asarray(expected, dtype=np.float64), np.asarray(new, dtype=np.float64)
    if expected.shape[1] == 0 or new.shape[1] == 0:
        # Samples without values have no distance (SciPy refuses them); no caller measures them.
        return np.full(expected.shape[0], np.nan)
    pooled = np.sort(np.concatenate([expected, new], axis=1), axis=1, kind="mergesort")
    gaps = np.diff(pooled, axis=1)
    at = pooled[:, :-1, np.newaxis]
    # The count of a sample's values at or below each pooled value, as SciPy's right-side search.
    expected_cdf = np.count_nonzero(expected[:, np.newaxis, :] <= at, axis=2) / expected.shape[1]
    new_cdf = np.count_nonzero(new[:, np.newaxis, :] <= at, axis=2) / new.shape[1]
    return np.sum(np.multiply(np.abs(expected_cdf - new_cdf), gaps), axis=1)


def _earth_mover_distance_rows_reference(expected: np.ndarray, new: np.ndarray) -> np.ndarray:
    return np.array([wasserstein_distance(first, second) for first, second in zip(expected, new)], dtype=np.float64)


# The built-in concept-drift measures over the rows of two matrices at once, through SciPy's own
# axis argument, or SciPy's own steps row by row for the earth mover's distance: each row's value is
# bit for bit the value of the measure called on that row.
_ROWWISE_CONCEPT_DRIFT_MEASURES = {
    earth_mover_distance: _earth_mover_distance_rows,
    jensen_shannon_distance: lambda expected, new: jensen_shannon_of_shares(expected, new, axis=1),
    kl_divergence: lambda expected, new: entropy(expected, new, axis=1),
}


def rowwise_concept_drift_measure(measure: Callable) -> Optional[Callable[[np.ndarray, np.ndarray], np.ndarray]]:
    """The measure's values for every row pair of two matrices (base rows, comparison rows), or None
    when the measure has no such form (a user's measure)."""
    return _ROWWISE_CONCEPT_DRIFT_MEASURES.get(measure)


def largest_class_value(values: Sequence[float]) -> float:
    """The largest of a feature's per-class concept-drift values: a class whose value is not a
    number is passed over, so it can neither stand as the maximum nor hide a larger value; NaN
    only when every value is NaN. `values` is not empty."""
    present = [value for value in values if value == value]
    return max(present) if present else float("nan")
