import numpy as np
import pandas as pd
import pytest

from vorq import rule_text

FRAME = pd.DataFrame({"a": [1, 2]})


@pytest.mark.parametrize("condition", ["(" * 100 + "a == 1" + ")" * 100, "not " * 100 + "a == 1"])
def test_conditions_nested_up_to_the_limit_are_evaluated(condition):
    assert rule_text.evaluate(FRAME, condition).tolist() == [True, False]


@pytest.mark.parametrize(
    "condition",
    ["(" * 101 + "a == 1" + ")" * 101, "not " * 101 + "a == 1", "(" * 100_000, "not (" * 5_000 + "a == 1"],
)
def test_deeper_nesting_is_refused_with_the_limit(condition):
    with pytest.raises(ValueError, match='nests parentheses and "not" deeper than 100 levels$'):
        rule_text.evaluate(FRAME, condition)


def test_a_long_flat_condition_is_not_nesting():
    condition = " or ".join(["a == 1"] * 5_000)
    assert np.array_equal(rule_text.evaluate(FRAME, condition), [True, False])
