"""Conditional probabilities of the target given each feature: counting kernel against the
step-by-step reference, on two datasets of 200,000 rows with categorical and continuous features.
Prints `name: ratio` lines (reference time / kernel time)."""
import time

import numpy as np
import pandas as pd

from vorq.datasets.utils import (
    _calculate_conditional_probs_reference,
    _calculate_conditionals_from_counter_reference,
    calculate_conditional_probs,
    calculate_conditionals_from_counter,
    get_counter_values,
)

ROWS = 200_000


class Frames:
    """The members of a dataset that the calculation reads, over one frame."""

    def __init__(self, frame, categorical):
        self.frame = frame
        self.target = frame["target"]
        self.feature_names = tuple(name for name in frame.columns if name != "target")
        self.categorical_features = tuple(categorical)

    def is_target_categorical(self):
        return True

    def feature(self, name):
        return self.frame[name]


def make(rng, shift):
    frame = pd.DataFrame(
        {
            "city": rng.choice(["Paris", "Oslo", "New York", "Lima", "Pune"], ROWS).astype(object),
            "plan": rng.integers(0, 12, ROWS),
            "age": rng.normal(40 + shift, 12, ROWS),
            "income": rng.lognormal(10, 0.5 + shift / 10, ROWS),
            "tenure": rng.integers(0, 120, ROWS).astype(float),
        }
    )
    frame["target"] = (rng.random(ROWS) < 0.3 + 0.2 * (frame["age"] > 50)).astype(int)
    return Frames(frame, ["city", "plan"])


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def main():
    rng = np.random.default_rng(1)
    base, comparison = make(rng, 0.0), make(rng, 3.0)
    kernel_time, fast = timed(lambda: calculate_conditional_probs(base, comparison))
    reference_time, slow = timed(lambda: _calculate_conditional_probs_reference(base, comparison))
    for name in fast:
        for mine, theirs in zip(fast[name], slow[name]):
            np.testing.assert_array_equal(mine, theirs)
    print(f"rows per dataset: {ROWS}")
    print(f"condprob_datasets_200k: {reference_time / kernel_time:.2f}")

    target_counter, target_values = get_counter_values(base.target, pd.concat([base.target, comparison.target]))
    feature_counter, feature_values = get_counter_values(base.frame["age"], pd.concat([base.frame["age"], comparison.frame["age"]]), False)
    arguments = (target_counter, feature_counter, target_values, feature_values)
    kernel_time, fast = timed(lambda: calculate_conditionals_from_counter(*arguments))
    reference_time, slow = timed(lambda: _calculate_conditionals_from_counter_reference(*arguments))
    np.testing.assert_array_equal(fast, slow)
    print(f"condprob_matrix_from_counters_200k: {reference_time / kernel_time:.2f}")


if __name__ == "__main__":
    main()
