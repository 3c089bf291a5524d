import numpy as np
import pytest

from vorq._kernel_inputs import (
    FLOAT64_EXACT_DIFFERENCES,
    INT64_MAX,
    INT64_MIN,
    as_exact_float64,
    kernel_array,
    kernel_number,
    plain_value,
    python_scalar,
)


@pytest.mark.parametrize(
    "values, taken",
    [
        (np.array([1, 2], dtype=np.int64), True),
        (np.array([1.5, np.nan]), True),
        (np.array([1, 2], dtype=np.int32), False),
        (np.array([1.5], dtype=np.float32), False),
        (np.array([True]), False),
        (np.array(["a"]), False),
        (np.zeros((2, 2)), False),
        ([1, 2], False),
    ],
)
def test_only_one_dimensional_int64_and_float64_arrays_reach_a_kernel(values, taken):
    assert (kernel_array(values) is not None) == taken


def test_a_strided_array_is_handed_over_contiguous():
    values = np.arange(10, dtype=np.int64)[::2]
    assert kernel_array(values).flags.c_contiguous and kernel_array(values).tolist() == [0, 2, 4, 6, 8]


@pytest.mark.parametrize(
    "value, expected",
    [
        (True, 1),
        (np.bool_(False), 0),
        (np.int32(-7), -7),
        (INT64_MAX, INT64_MAX),
        (INT64_MIN, INT64_MIN),
        (INT64_MAX + 1, None),
        (INT64_MIN - 1, None),
        (np.uint64(2**64 - 1), None),
        (np.float32(0.5), 0.5),
        ("1", None),
        (None, None),
    ],
)
def test_kernel_numbers_are_python_ints_within_int64_or_floats(value, expected):
    number = kernel_number(value)
    assert number == expected and type(number) is type(expected)


@pytest.mark.parametrize(
    "values, allow_bool, exact",
    [
        (np.array([1.5]), False, True),
        (np.array([FLOAT64_EXACT_DIFFERENCES - 1, -(FLOAT64_EXACT_DIFFERENCES - 1)]), False, True),
        (np.array([FLOAT64_EXACT_DIFFERENCES]), False, False),
        (np.array([-FLOAT64_EXACT_DIFFERENCES]), False, False),
        (np.array([3], dtype=np.uint8), False, True),
        (np.array([True, False]), False, False),
        (np.array([True, False]), True, True),
        (np.array([0.5], dtype=np.float16), False, False),
        (np.array([[1.0]]), False, False),
    ],
)
def test_exact_float64_only_where_numpy_computes_the_same(values, allow_bool, exact):
    converted = as_exact_float64(values, allow_bool=allow_bool)
    assert (converted is not None) == exact
    if exact:
        assert converted.dtype == np.float64 and converted.tolist() == values.tolist()


@pytest.mark.parametrize(
    "value, expected",
    [(np.float64(0.25), 0.25), (np.int64(3), 3), (np.bool_(True), True), (np.str_("a"), "a"), ([1], [1]), (None, None)],
)
def test_numpy_scalars_become_python_values(value, expected):
    plain = python_scalar(value)
    assert plain == expected and type(plain) is type(expected)


def test_numpy_scalars_inside_containers_become_python_values():
    plain = plain_value(("age", np.float64(0.5), [np.int64(2), {"k": np.bool_(False)}], None))
    assert repr(plain) == "('age', 0.5, [2, {'k': False}], None)"
