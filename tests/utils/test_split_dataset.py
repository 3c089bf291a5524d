import numpy as np
import pandas as pd
import pytest

from vorq.utils import split_dataset


def assert_partition(parts, n):
    positions = [p for part in parts for p in part]
    assert sorted(positions) == list(range(n)), "every row must land in exactly one part"
    assert all(isinstance(p, int) for p in positions)


@pytest.mark.parametrize(
    "splits, sizes",
    [
        ((0.6, 0.2, 0.2), (60, 20, 21)),
        ((0.5, 0.2, 0.2), (60, 20, 21)),  # the training share is not read
        ((0.8, 0.2, 0.0), (80, 21, 0)),
        ((0.7, 0.3, 0.0), (70, 31, 0)),
    ],
)
def test_part_sizes_and_partition(splits, sizes):
    parts = split_dataset(pd.DataFrame({"a": range(101)}), splits, 2)
    assert tuple(len(part) for part in parts) == sizes
    assert all(isinstance(part, tuple) for part in parts)
    assert_partition(parts, 101)


def test_same_seed_same_parts_and_array_input():
    first = split_dataset(np.zeros((101, 3)), (0.6, 0.2, 0.2), 2)
    assert split_dataset(list(range(101)), (0.6, 0.2, 0.2), 2) == first
    assert split_dataset(np.zeros((101, 3)), (0.6, 0.2, 0.2), 4) != first
    # The first share does not change the draw either.
    assert split_dataset(np.zeros(101), (0.5, 0.2, 0.2), 2) == first


@pytest.mark.parametrize("n", [3, 10, 101, 1000])
@pytest.mark.parametrize("ratio_test", [0.2, 0.5])
def test_zero_validation_share_puts_every_row_in_one_part(n, ratio_test):
    training, validation, testing = split_dataset(range(n), (1 - ratio_test, 0, ratio_test), 2)
    assert validation == (n - 1,)
    assert n - 1 not in training and n - 1 not in testing
    assert_partition((training, validation, testing), n)
    assert len(testing) == int(np.ceil(ratio_test * (n - 1)))


def test_whole_validation_share_in_position_order():
    assert split_dataset(range(7), (0.0, 1.0, 0.0), 99) == ((), tuple(range(7)), ())
    assert split_dataset(range(7), (0.0, 1, 0.0), 3) == ((), tuple(range(7)), ())


@pytest.mark.parametrize(
    "df, splits, error",
    [
        (range(1), (0.6, 0.2, 0.2), ValueError),
        (range(0), (0.6, 0.2, 0.2), ValueError),
        (range(10), (0.6, 0.2), IndexError),
    ],
)
def test_refused_splits(df, splits, error):
    with pytest.raises(error):
        split_dataset(df, splits, 2)
