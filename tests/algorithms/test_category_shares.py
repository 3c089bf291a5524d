import numpy as np
import pytest

from vorq.algorithms._category_shares import _category_side_shares_reference, category_side_shares


def random_sample(rng, table_rows, candidates, width):
    rows = np.sort(rng.choice(table_rows, int(rng.integers(0, table_rows + 1)), replace=False)).astype(np.int64)
    groups = rng.integers(0, candidates + 1, len(rows)).astype(np.int64)
    # Some categories held by no row, so that sides hold fewer than `width`.
    codes = rng.integers(0, max(width - 2, 1), len(rows)).astype(np.int64)
    return groups, codes, rows


@pytest.mark.parametrize("nan_code", [-1, 0])
@pytest.mark.parametrize("cumulative", [False, True])
@pytest.mark.parametrize("seed, candidates, width", [(0, 1, 1), (1, 3, 5), (2, 12, 40), (3, 40, 9), (4, 2, 300)])
def test_core_shares_are_the_reference_shares_bit_for_bit(seed, candidates, width, cumulative, nan_code):
    rng = np.random.default_rng(seed)
    first = random_sample(rng, 200, candidates, width)
    second = random_sample(rng, 300, candidates, width)
    core = category_side_shares(first, second, candidates, width, cumulative, offset=200, nan_code=nan_code)
    reference = _category_side_shares_reference(first, second, candidates, width, cumulative, offset=200,
                                                nan_code=nan_code)
    for got, expected in zip(core, reference):
        assert got.dtype == expected.dtype and got.shape == expected.shape
        np.testing.assert_array_equal(got, expected)


def test_a_side_lists_the_first_samples_categories_by_first_row_then_the_seconds():
    # Rows 4 and 1 of the first sample on the left of candidate 0, row 0 of the second.
    first = (np.array([0, 1, 0]), np.array([2, 0, 1]), np.array([1, 2, 4]))
    second = (np.array([0, 1]), np.array([0, 0]), np.array([0, 3]))
    shares = category_side_shares(first, second, 1, 3, False, offset=10)
    assert shares.held.tolist() == [3, 1]
    assert shares.first[0].tolist() == [0.5, 0.5, 0.0]  # codes 2 (row 1), 1 (row 4), 0 (second sample only)
    assert shares.second[0].tolist() == [0.0, 0.0, 1.0]
    # With code 1 a NaN: row 4 is a category of its own, held by neither sample, yet counted in the sizes.
    shares = category_side_shares(first, second, 1, 3, False, offset=10, nan_code=1)
    assert shares.held.tolist() == [3, 1]
    assert shares.first[0].tolist() == [0.5, 0.0, 0.0] and shares.second[0].tolist() == [0.0, 0.0, 1.0]
    assert shares.first_sizes.tolist() == [2, 1]
    assert shares.first_sizes.tolist() == [2, 1] and shares.second_sizes.tolist() == [1, 1]


@pytest.mark.parametrize("bad", ["group", "code", "row"])
def test_out_of_range_inputs_are_refused(bad):
    groups, codes, rows = np.array([0]), np.array([0]), np.array([0])
    first = (np.array([2]) if bad == "group" else groups, np.array([3]) if bad == "code" else codes,
             np.array([9]) if bad == "row" else rows)
    with pytest.raises(ValueError):
        category_side_shares(first, (groups, codes, rows), 1, 3, False, offset=5)


@pytest.mark.parametrize("columns", [0, 1, 7, 8, 9, 128, 129, 300, 1000])
def test_row_sums_are_numpy_sums_of_each_rows_part_bit_for_bit(columns):
    from vorq.algorithms._category_shares import _row_sums_reference, row_sums

    rng = np.random.default_rng(columns)
    values = rng.random((20, columns)) * 10.0 ** rng.integers(-8, 8, (20, columns))
    lengths = rng.integers(0, columns + 1, 20)
    lengths[:2] = [0, columns]
    np.testing.assert_array_equal(row_sums(values, lengths), _row_sums_reference(values, lengths))
    # Each part summed alone, as the measure sums a side's terms.
    assert [float(np.sum(row[:n])) for row, n in zip(values, lengths.tolist())] == row_sums(values, lengths).tolist()
