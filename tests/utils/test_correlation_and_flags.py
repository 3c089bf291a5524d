import numpy as np
import pytest

from vorq.utils import abscorrcoef, flag_biased_groups, safecorrcoef

NAN = float("nan")


@pytest.mark.parametrize(
    "x, y, safe, absolute",
    [
        ([1, 1, 1], [1, 2, 3], 0.0, 0.0),
        ([], [1, 2], 0.0, 0.0),  # y is not looked at
        ([1, 2, 3], [5, 5, 5], 0.0, 0.0),
        ([1, 2, 3], [3, 2, 1], -1.0, 1.0),
        ([1, 2, 3, 4], [1, 2, 3, 4], 1.0, 1.0),
        ([1, 2, NAN], [1, 2, 3], 0.0, 0.0),
        (np.array([[1, 1], [1, 1]]), [1, 2, 3, 4], 0.0, 0.0),  # distinct values over all elements
    ],
)
def test_correlation_helpers(x, y, safe, absolute):
    for function, expected in ((safecorrcoef, safe), (abscorrcoef, absolute)):
        result = function(x, y)
        assert type(result) is float and result == pytest.approx(expected)


def test_correlation_value_and_length_mismatch():
    x, y = [1.0, 2.0, 4.0, 3.0], [2.0, 1.0, 5.0, 4.0]
    assert safecorrcoef(x, y) == pytest.approx(float(np.corrcoef(x, y)[0, 1]))
    with pytest.raises(ValueError):
        safecorrcoef([1, 2, 3], [1, 2])


@pytest.mark.parametrize(
    "groups, cutoff, expected",
    [
        ({}, 0.5, []),
        ({"a": NAN, "b": NAN}, 1, []),
        ({"a": 5, "b": NAN, "c": -2, "d": 3}, 0.5, ["a"]),
        ({"a": 5, "b": NAN, "c": -2, "d": 3}, 1, ["a", "d"]),
        ({"a": 0, "b": -1}, 1, []),
        ({"x": 2, "y": 2, "z": 1}, 0.34, ["x"]),  # equal gaps keep their map order
        ({"y": 2, "x": 2, "z": 1}, 0.34, ["y"]),
        ({"a": 1, "b": 2, "c": 3, "d": 4}, 0.2, []),
        ({"a": 1, "b": 2, "c": 3, "d": 4}, 5, ["d", "c", "b", "a"]),
        ({"a": 1, "b": 2, "c": 3, "d": 4}, -0.25, ["d", "c", "b"]),  # k = -1: all but the last
        ({1: np.float64(0.5), 2: np.float64(1.5)}, 1, [2, 1]),
    ],
)
def test_flag_biased_groups(groups, cutoff, expected):
    before = dict(groups)
    assert flag_biased_groups(groups, cutoff) == expected
    assert list(groups) == list(before)


@pytest.mark.parametrize("groups, cutoff", [({"a": "high"}, 1), ({"a": 1.0}, None)])
def test_flag_biased_groups_failures(groups, cutoff):
    with pytest.raises(TypeError):
        flag_biased_groups(groups, cutoff)
