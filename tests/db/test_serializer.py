import json
import math
from dataclasses import dataclass

import numpy as np
import pytest

from vorq.db.serializer import json_serializer, substitute_named_floats

NAN, INF = float("nan"), float("inf")


@dataclass
class Point:
    label: str
    x: float


@pytest.mark.parametrize(
    "value, stored",
    [
        (NAN, "nan"),
        (INF, "inf"),
        ([1, 2, 3, NAN, -INF, INF], [1, 2, 3, "nan", "-inf", "inf"]),
        ([1, 2, 3, [NAN, NAN, 6], 4], [1, 2, 3, ["nan", "nan", 6], 4]),
        ((1, 2, 3, NAN), [1, 2, 3, "nan"]),
        ({1: "a", 2: NAN, 3: "b"}, {"1": "a", "2": "nan", "3": "b"}),
        ({"results": [1, NAN, NAN, 9]}, {"results": [1, "nan", "nan", 9]}),
        (np.int64(5), 5),
        (np.float32(0.5), 0.5),
        ([np.float64("nan")], ["nan"]),
        (Point("a", 1.5), {"label": "a", "x": 1.5}),
        ([True, False, None, 7], [True, False, None, 7]),
    ],
)
def test_stored_form(value, stored):
    assert json.loads(json_serializer(value)) == stored


@pytest.mark.parametrize(
    "value, error",
    [
        ([np.float32("nan")], ValueError),
        (Point("a", NAN), ValueError),
        ({1, 2}, TypeError),
        (np.arange(3), TypeError),
        (np.bool_(True), TypeError),
        ({(1, 2): 3}, TypeError),
    ],
)
def test_unstorable_values_fail(value, error):
    with pytest.raises(error):
        json_serializer(value)


def test_caller_value_is_unchanged_and_replacement_is_one_way():
    value = {"a": [1, NAN, (2, NAN)]}
    assert json.loads(json_serializer(value)) == {"a": [1, "nan", [2, "nan"]]}
    assert isinstance(value["a"][2], tuple) and math.isnan(value["a"][1])
    copied = substitute_named_floats(value)
    assert copied is not value and copied["a"] is not value["a"]
    assert json.loads(json_serializer("nan")) == "nan"
