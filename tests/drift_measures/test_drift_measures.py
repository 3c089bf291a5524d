import math
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import jensenshannon
from scipy.stats import ks_2samp

from vorq import drift_measures
from vorq.calculation_handlers import default_histogram_handler, proxy_calculation_for_type, register_histogram_handler
from vorq.drift_measures import (
    CONCEPT_DRIFT_MEASURES,
    DRIFT_MEASURES,
    DriftMeasure,
    binarguments,
    concept_drift_measure,
    created_expected_new_histogram,
    drift_measure,
    earth_mover_distance,
    jensen_shannon,
    jensen_shannon_distance,
    kl_divergence,
    kolmogorov_smirnov,
    psi,
    sub_psi,
)



def inner(measure):
    """The undecorated measure function behind a registered measure."""
    while hasattr(measure, "__wrapped__"):
        measure = measure.__wrapped__
    return measure


def test_registries_after_load():
    assert DRIFT_MEASURES == [psi, jensen_shannon, kolmogorov_smirnov]
    assert CONCEPT_DRIFT_MEASURES == [earth_mover_distance, jensen_shannon_distance, kl_divergence]
    assert [m.__name__ for m in DRIFT_MEASURES] == ["psi", "jensen_shannon", "kolmogorov_smirnov"]


def test_decorators_document_themselves():
    for decorator in (drift_measure, concept_drift_measure):
        assert decorator.__doc__.startswith(
            "A decorator that allows an arbritray function to be decorated to return a DriftMeasure named tuple")


def test_user_measures_append_and_show_through_the_shared_list():
    shared = drift_measures.DRIFT_MEASURES

    def spread(expected_dist, new_dist):
        return 1

    first, second = drift_measure(spread), drift_measure(spread)
    assert shared[-2:] == [first, second] and first.__name__ == second.__name__ == "spread"
    assert first([1], [2]) == DriftMeasure("spread", 1) and isinstance(first([1], [2]).value, int)


@pytest.mark.parametrize("form", [lambda: drift_measure(), lambda: drift_measure(autobin=False),
                                  lambda: drift_measure(None, autobin=True)])
def test_decorator_without_a_function_registers_nothing_until_applied(form):
    decorator = form()
    assert len(DRIFT_MEASURES) == 3
    decorator(lambda expected_dist, new_dist: 0)
    assert len(DRIFT_MEASURES) == 4


def test_concept_decorator_needs_its_function():
    with pytest.raises(TypeError):
        concept_drift_measure()


def test_plain_measure_binds_positional_and_named_arguments():
    seen = []

    @drift_measure
    def probe(expected_dist, new_dist):
        seen.append((expected_dist, new_dist))
        return 0.0

    probe("a", "b", number_of_bins=3)
    probe("a", "b", "dropped")
    probe("a", "b", expected_dist="c")
    assert seen == [("a", "b"), ("a", "b"), ("c", "b")]


def test_variadic_and_keyword_parameters():
    @drift_measure
    def everything(*args, **kwargs):
        return args, kwargs

    @drift_measure
    def named(a, b, **kwargs):
        return kwargs

    @drift_measure
    def keyword_only(a, *, b):
        return a, b

    assert everything(1, 2, extra=3).value == ((1, 2), {"extra": 3})
    assert named(1, 2, extra=3).value == {}
    assert keyword_only(1, 2).value == (1, 2)
    with pytest.raises(TypeError):
        named(1)


def test_positional_only_parameters_fail():
    def positional(a, b, /):
        return 0

    with pytest.raises(TypeError):
        drift_measure(positional)(1, 2)


def test_callable_without_a_name_fails_when_called():
    import functools

    measure = drift_measure(functools.partial(lambda a, b: 0, 1))
    with pytest.raises(AttributeError):
        measure(1, 2)


# --- Binning wrapper --------------------------------------------------------------------------


@pytest.fixture
def calculator_calls():
    calls = []

    def calculator(first, second, **kwargs):
        calls.append((first, second, kwargs))
        return f"binned {first}", f"binned {second}"

    register_histogram_handler(str, calculator)
    return calls


def binned_probe():
    def probe(expected_dist, new_dist, number_of_bins=None):
        return expected_dist, new_dist, number_of_bins

    return drift_measure(probe, autobin=True)


def test_autobin_with_two_positional_samples(calculator_calls):
    measure = binned_probe()
    assert measure("e", "n", is_categorical=True, breakpoints=None, number_of_bins=4, other=1).value == (
        "binned e", "binned n", 4)
    assert calculator_calls == [("e", "n", {"is_categorical": True, "breakpoints": None, "number_of_bins": 4,
                                             "other": 1})]


def test_autobin_with_one_positional_sample(calculator_calls):
    assert binned_probe()("e", new_dist="n").value == ("binned e", "binned n", None)
    assert calculator_calls == [("e", "n", {})]
    with pytest.raises(KeyError):
        binned_probe()("e")


def test_autobin_with_keyword_samples_takes_the_last_two(calculator_calls):
    assert binned_probe()(expected_dist="e", new_dist="n").value == ("binned e", "binned n", None)
    assert calculator_calls[-1] == ("n", "e", {})
    # A keyword written after the samples is taken as one of them.
    assert binned_probe()(expected_dist="e", new_dist="n", number_of_bins="4").value == (
        "e", "binned n", "binned 4")
    assert calculator_calls[-1] == ("4", "n", {"expected_dist": "e"})


def test_autobin_with_one_keyword_only_does_not_bin(calculator_calls):
    def single(expected_dist="x", new_dist="y"):
        return expected_dist, new_dist

    assert drift_measure(single, autobin=True)(new_dist="n").value == ("x", "n")
    assert calculator_calls == []


def test_autobin_calculator_must_return_two_items():
    register_histogram_handler(str, lambda a, b, **kwargs: (a, b, a))
    with pytest.raises(ValueError):
        binned_probe()("e", "n")


def test_autobin_layers_keep_the_name_and_link_back():
    assert psi.__name__ == "psi" and psi.__doc__.startswith("Population stability index")
    assert psi.__wrapped__.__name__ == "psi" and psi.__wrapped__.__wrapped__ is inner(psi)
    assert binarguments(lambda a, b, **kwargs: (a, b))([1, 2], [2], is_categorical=True) == ([0.5, 0.5], [0.0, 1.0])
    # binarguments registers nothing
    assert len(DRIFT_MEASURES) == 3


# --- The measures -----------------------------------------------------------------------------


@pytest.mark.parametrize("e, a, expected", [(0.5, 0, 4.25774488), (0, 0.5, 4.25774488), (0, 0, 0.0)])
def test_sub_psi(e, a, expected):
    assert sub_psi(e, a) == pytest.approx(expected, abs=5e-9)


@pytest.mark.parametrize("expected_dist, new_dist, value", [
    ([0.25, 0.25, 0.5], [0.5, 0.25, 0.25], 0.34657359),
    ([0.5, 0.5, 0.0], [0.5, 0.25, 0.25], 2.12851589),
    ([0.5, 0.5], [0.5, 0.5, 0.9], 0.0),  # longer comparison: only its first elements count
])
def test_psi_of_distributions(expected_dist, new_dist, value):
    assert inner(psi)(expected_dist, new_dist) == pytest.approx(value, abs=5e-9)


def test_psi_shorter_comparison_fails():
    for shorter in ([1.0], np.array([1.0])):
        with pytest.raises(IndexError):
            inner(psi)(np.array([0.5, 0.5]), shorter)


@pytest.mark.parametrize("make", [
    lambda rng: (rng.random(40) ** 3, rng.random(40) ** 3),
    lambda rng: (np.where(rng.random(500) < 0.3, 0.0, rng.random(500)), np.where(rng.random(500) < 0.3, -0.0, 0.1)),
    lambda rng: (np.array([0.5, np.nan, 0.0]), np.array([0.0, 0.25, 0.0, 0.75])),
    lambda rng: (list(rng.random(7)), list(rng.random(7))),
    lambda rng: ([0, 1, 0], [0.5, 0, 0.5]),
    lambda rng: (np.array([0.5, 0.5], dtype=np.float32), np.array([0.25, 0.75], dtype=np.float32)),
])
def test_psi_of_all_bins_at_once_equals_the_bin_by_bin_sum(make):
    expected_dist, new_dist = make(np.random.default_rng(11))
    got, reference = inner(psi)(expected_dist, new_dist), drift_measures._psi_reference(expected_dist, new_dist)
    assert type(got) is type(reference)
    np.testing.assert_array_equal(got, reference, strict=True)


def test_empty_distributions_give_none():
    assert inner(psi)([], [1.0]) is None and inner(jensen_shannon)([1.0], []) is None
    assert psi([1.0, 2.0], []) == DriftMeasure("psi", None)


def test_identical_inputs_give_no_drift():
    distribution = [0.2, 0.3, 0.5]
    assert inner(psi)(distribution, distribution) == 0
    assert inner(jensen_shannon)(distribution, distribution) == 0
    assert jensen_shannon_distance(distribution, distribution).value == 0
    assert kl_divergence(distribution, distribution).value == 0
    assert earth_mover_distance(distribution, distribution).value == 0
    assert kolmogorov_smirnov([1, 2, 3], [1, 2, 3]).value == 1.0


@pytest.mark.parametrize("first, second", [([], [1.0, 2.0]), (np.array([1.0]), np.array([]))])
def test_kolmogorov_smirnov_of_an_empty_sample_is_none(first, second):
    assert kolmogorov_smirnov(first, second) == DriftMeasure("kolmogorov_smirnov", None)


@pytest.mark.parametrize("first, second", [
    (pd.Series(["a", None, "b", "b"]), pd.Series(["a", "b", "a"])),
    (np.array(["a", "b", "c"], dtype=object), np.array(["b", np.nan, "c", "c"], dtype=object)),
    (np.array([1.0, np.nan, 3.0, 4.0]), np.array([1.0, 2.0, 2.5])),
    (pd.Series([1, None, 3, 4], dtype="Int64"), pd.Series([1, 2, 2, 9], dtype="Int64")),
])
def test_kolmogorov_smirnov_tests_the_values_both_samples_hold(first, second):
    # The test reads only the values' order: each present value as its rank among the values both hold.
    present = [[value for value in sample if not pd.isna(value)] for sample in (first, second)]
    rank = {value: position for position, value in enumerate(sorted(set(present[0]) | set(present[1])))}
    ranks = [np.array([rank[value] for value in sample], dtype=np.float64) for sample in present]
    assert kolmogorov_smirnov(first, second).value == ks_2samp(*ranks)[1]


def test_kolmogorov_smirnov_of_a_sample_without_values_is_nan():
    assert math.isnan(kolmogorov_smirnov([np.nan, np.nan], [1.0, 2.0]).value)
    assert math.isnan(kolmogorov_smirnov(np.array(["a"], dtype=object), np.array([None], dtype=object)).value)


def test_concept_drift_values():
    assert earth_mover_distance([0.2, 0.8], [0.8, 0.2]) == DriftMeasure("earth_mover_distance", 0.0)
    assert math.isinf(kl_divergence([0.5, 0.5], [1.0, 0.0]).value)
    with pytest.raises(TypeError):
        earth_mover_distance([0.2], [0.8], "extra", "more")


def earth_movers_distance_by_gaps(first, second):
    """The earth mover's distance of two samples of values in the steps the core takes: the pooled values
    sorted, each gap between neighbours times the difference of the two samples' empirical distribution
    functions at the gap's start, summed as NumPy sums an array."""
    first, second = np.asarray(first, dtype=np.float64), np.asarray(second, dtype=np.float64)
    pooled = np.sort(np.concatenate((first, second)), kind="mergesort")
    below_first = np.sort(first).searchsorted(pooled[:-1], "right") / first.size
    below_second = np.sort(second).searchsorted(pooled[:-1], "right") / second.size
    return np.sum(np.multiply(np.abs(below_first - below_second), np.diff(pooled)))


@pytest.mark.parametrize("classes", [1, 2, 3, 5, 9, 17])
def test_earth_mover_distance_of_every_row_is_scipys_value_for_that_row(classes):
    # The rows a concept-drift tree measures: shares of each target class within a feature class.
    rng = np.random.default_rng(classes)
    expected = rng.dirichlet(np.ones(classes), size=60)
    new = np.round(rng.dirichlet(np.ones(classes), size=60), 1)  # ties within and across the two rows
    new[:5] = expected[:5]
    expected[5:10] = 0.0
    expected[5:10, 0] = 1.0
    rowwise = drift_measures.rowwise_concept_drift_measure(earth_mover_distance)
    got = rowwise(expected, new)
    by_gaps = np.array([earth_movers_distance_by_gaps(first, second) for first, second in zip(expected, new)])
    np.testing.assert_array_equal(got, by_gaps, strict=True)
    # SciPy's distance, row by row and one at a time: the same up to the rounding of its order of summing,
    # which some releases take otherwise.
    one_by_one = [earth_mover_distance(list(first), list(second)).value for first, second in zip(expected, new)]
    np.testing.assert_allclose(got, drift_measures._earth_mover_distance_rows_reference(expected, new),
                               rtol=1e-12, atol=0)
    np.testing.assert_allclose(got, one_by_one, rtol=1e-12, atol=0)


# Equal up to their last bit: the divergence sums to a rounding error below zero.
NEAR_TWINS = ([0.12121212121212122, 0.8787878787878789], [0.12121212121212122, 0.8787878787878788])


@pytest.mark.parametrize("measure", [jensen_shannon, jensen_shannon_distance])
def test_jensen_shannon_of_distributions_equal_up_to_their_last_bit_is_zero(measure):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert measure(*NEAR_TWINS).value == 0.0
    rowwise = drift_measures.rowwise_concept_drift_measure(jensen_shannon_distance)
    assert rowwise(np.array([NEAR_TWINS[0], [0.5, 0.5]]), np.array([NEAR_TWINS[1], [0.9, 0.1]])).tolist() == [
        0.0, jensenshannon([0.5, 0.5], [0.9, 0.1])]


def test_jensen_shannon_is_scipys_wherever_scipys_is_a_number():
    rng = np.random.default_rng(11)
    expected, new = rng.dirichlet(np.ones(4), size=200), rng.dirichlet(np.ones(4), size=200)
    new[:20] = expected[:20]
    new[20:30, 0] = 0.0
    np.testing.assert_array_equal(drift_measures.jensen_shannon_of_shares(expected, new, axis=1),
                                  jensenshannon(expected, new, axis=1), strict=True)
    assert [jensen_shannon_distance(list(first), list(second)).value for first, second in zip(expected, new)] == [
        jensenshannon(first, second) for first, second in zip(expected, new)]


def test_kolmogorov_smirnov_keeps_scipys_fallback_to_the_asymptotic_value_quiet(monkeypatch):
    from scipy.stats import _stats_py

    # Where SciPy's exact computation fails (on large sides) it falls back to the asymptotic value, warning.
    monkeypatch.setattr(_stats_py, "_attempt_exact_2kssamp", lambda n1, n2, g, d, alternative: (False, d, np.nan))
    base, comparison = np.repeat([0.0, 1.0], [500, 501]), np.repeat([0.0, 1.0], [250, 750])
    with pytest.warns(RuntimeWarning, match="Exact calculation unsuccessful"):
        expected = ks_2samp(base, comparison)[1]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert kolmogorov_smirnov(base, comparison).value == expected


def test_rowwise_forms_of_the_measures():
    assert all(drift_measures.rowwise_concept_drift_measure(measure) is not None
               for measure in (earth_mover_distance, jensen_shannon_distance, kl_divergence))
    assert drift_measures.rowwise_concept_drift_measure(lambda expected_dist, new_dist: 0.0) is None


def test_psi_bins_raw_samples_with_the_callers_keywords():
    rng = np.random.default_rng(3)
    base, comparison = rng.normal(size=2000), rng.normal(0.5, size=1500)
    binned = default_histogram_handler(base, comparison, number_of_bins=7)
    assert psi(base, comparison, number_of_bins=7).value == inner(psi)(*binned)
    assert len(binned[0]) == 7


def test_kolmogorov_smirnov_handler_by_type_of_the_first_sample():
    proxy_calculation_for_type("ks_2samp", pd.Series)(lambda a, b: ("statistic", "from handler"))
    assert kolmogorov_smirnov(pd.Series([1.0, 2.0]), [3.0], number_of_bins=3).value == "from handler"
    base, comparison = np.array([1.0, 2.0, 3.0]), np.array([2.5, 4.0])
    assert kolmogorov_smirnov(base, comparison).value == ks_2samp(base, comparison)[1]


def test_histogram_twin_agrees():
    rng = np.random.default_rng(4)
    base, comparison = rng.normal(size=300), rng.normal(size=200)
    for kwargs in ({}, {"bucket_type": "quantiles"}, {"is_categorical": True}, {"breakpoints": [-1, 0, 1]}):
        for got, expected in zip(created_expected_new_histogram(base, comparison, **kwargs),
                                 default_histogram_handler(base, comparison, **kwargs)):
            np.testing.assert_array_equal(got, expected)
    assert drift_measures.scale_range(np.array([0.0, 100.0]), 1.0, 2.0).tolist() == [1.0, 2.0]


# A side without a counted value has shares that sum to zero: its distance is NaN, and NumPy's warning of
# the division that finds so does not reach the user.
def test_psi_terms_are_each_bins_sub_psi_bit_for_bit_and_leave_their_arguments():
    rng = np.random.default_rng(7)
    expected, new = (np.where(rng.random((6, 5)) < 0.3, 0.0, rng.random((6, 5))) for _ in range(2))
    expected[0, 0] = np.nan
    given = expected.copy(), new.copy()
    terms = drift_measures.psi_terms(expected, new)
    np.testing.assert_array_equal(terms, [[sub_psi(e, a) for e, a in zip(*rows)] for rows in zip(expected, new)])
    np.testing.assert_array_equal(expected, given[0])
    np.testing.assert_array_equal(new, given[1])


@pytest.mark.parametrize("measure", [jensen_shannon_distance, kl_divergence])
@pytest.mark.parametrize("first, second", [([0.0, 0.0], [0.5, 0.5]), ([0.5, 0.5], [0.0, 0.0])])
def test_a_distribution_without_counted_values_gives_nan_quietly(measure, first, second):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert math.isnan(measure(first, second).value)


def test_the_shares_of_an_empty_side_give_nan_in_their_row_only():
    expected, new = np.array([[0.0, 0.0], [0.25, 0.75]]), np.array([[0.5, 0.5], [0.5, 0.5]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        values = drift_measures.jensen_shannon_of_shares(expected, new, axis=1)
        # The population stability index counts an empty bin as a small share: a number, as before.
        assert np.isfinite(drift_measures.psi_of_shares(expected, new, axis=1)).all()
    assert math.isnan(values[0]) and values[1] == jensenshannon([0.25, 0.75], [0.5, 0.5])
