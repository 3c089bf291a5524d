import numpy as np
import pytest

from vorq.algorithms._category_shares import _category_side_shares_reference, category_side_shares


def random_sample(rng, table_rows, candidates, width):
    rows = np.sort(rng.choice(table_rows, int(rng.integers(0, table_rows + 1)), replace=False)).astype(np.int64)
    groups = rng.integers(0, candidates + 1, len(rows)).astype(np.int64)
    # Some categories held by no row, so that sides hold fewer than `width`.
    codes = rng.integers(0, max(width - 2, 1), len(rows)).astype(np.int64)
    return groups, codes, rows


def shuffled(rng, sample):
    """The sample's rows out of table order, as a continuous feature's order of its values hands them over."""
    order = rng.permutation(len(sample[0]))
    return tuple(part[order] for part in sample)


@pytest.mark.parametrize("in_table_order", [True, False])
@pytest.mark.parametrize("nan_code", [-1, 0])
@pytest.mark.parametrize("cumulative", [False, True])
@pytest.mark.parametrize("seed, candidates, width", [(0, 1, 1), (1, 3, 5), (2, 12, 40), (3, 40, 9), (4, 2, 300)])
def test_core_shares_are_the_reference_shares_bit_for_bit(seed, candidates, width, cumulative, nan_code,
                                                          in_table_order):
    rng = np.random.default_rng(seed)
    first = random_sample(rng, 200, candidates, width)
    second = random_sample(rng, 300, candidates, width)
    if not in_table_order:
        first, second = shuffled(rng, first), shuffled(rng, second)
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
    # With code 1 a NaN: row 4 is a category of its own, held by neither sample, yet counted in the sizes;
    # held, not listed, it moves the place of the category after it.
    shares = category_side_shares(first, second, 1, 3, False, offset=10, nan_code=1)
    assert shares.held.tolist() == [3, 1] and shares.listed.tolist() == [2, 1]
    assert shares.first[0].tolist() == [0.5, 0.0] and shares.second[0].tolist() == [0.0, 1.0]
    assert shares.places[0].tolist() == [0, 2]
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
    places = np.tile(np.arange(columns), (20, 1))
    np.testing.assert_array_equal(row_sums(values, places, lengths, lengths),
                                  _row_sums_reference(values, places, lengths, lengths))
    # Each part summed alone, as the measure sums a side's terms.
    assert [float(np.sum(row[:n])) for row, n in zip(values, lengths.tolist())] == \
        row_sums(values, places, lengths, lengths).tolist()


@pytest.mark.parametrize("seed, columns, length", [(0, 1, 1), (1, 3, 9), (2, 8, 129), (3, 40, 1500), (4, 5, 5000)])
def test_row_sums_of_values_among_zeros_are_numpy_sums_of_the_rows_written_out(seed, columns, length):
    # The values at a few places of rows long enough to be summed in blocks, the rest zeros, as a side's
    # terms lie among those of its NaN; negative zeros among them, whose sign a written-out zero may change.
    from vorq.algorithms._category_shares import _row_sums_reference, row_sums

    rng = np.random.default_rng(seed)
    rows = 30
    values = rng.random((rows, columns)) * 10.0 ** rng.integers(-8, 8, (rows, columns))
    values[rng.random((rows, columns)) < 0.2] = -0.0
    lengths = rng.integers(columns, length + 1, rows)
    listed = rng.integers(0, columns + 1, rows)
    listed[:2] = [0, columns]
    places = np.zeros((rows, columns), dtype=np.int64)
    for row in range(rows):
        places[row, :listed[row]] = np.sort(rng.choice(lengths[row], listed[row], replace=False))
    got = row_sums(values, places, listed, lengths)
    np.testing.assert_array_equal(np.signbit(got), np.signbit(_row_sums_reference(values, places, listed, lengths)))
    np.testing.assert_array_equal(got, _row_sums_reference(values, places, listed, lengths))


@pytest.mark.parametrize("places, listed, length", [([1, 0], 2, 3), ([0, 0], 2, 3), ([0, 3], 2, 3), ([0, 1], 3, 3)])
def test_row_sums_refuse_places_that_do_not_ascend_inside_the_row(places, listed, length):
    from vorq.algorithms._category_shares import row_sums

    with pytest.raises(ValueError):
        row_sums(np.ones((1, 2)), np.array([places]), np.array([listed]), np.array([length]))
