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


def node_sweep_case(rng, rows, comparison_rows, width):
    """A node's features as the sweeps take them, over every kind of value the drift tree hands over, and
    the score feature's category codes of both tables in one code space."""
    from vorq.algorithms._candidate_sweep import CategoricalSweep, ContinuousSweep

    x_rows = np.flatnonzero(rng.random(rows) < 0.7)
    y_rows = np.flatnonzero(rng.random(comparison_rows) < 0.7)
    columns = [
        (rng.normal(size=rows), rng.normal(size=comparison_rows)),
        (np.where(rng.random(rows) < 0.1, np.nan, rng.integers(0, 6, rows) * 0.5),
         np.where(rng.random(comparison_rows) < 0.1, np.nan, rng.integers(0, 6, comparison_rows) * 0.5)),
        (rng.integers(-5, 5, rows), rng.integers(-6, 6, comparison_rows)),
        # Ids beyond 2**53, which float64 cannot tell apart, compared exactly.
        (2 ** 60 + rng.integers(0, 4, rows), 2 ** 60 + rng.integers(0, 4, comparison_rows)),
        (np.full(rows, 3.0), np.full(comparison_rows, 3.0)),  # no split
    ]
    x_payload = rng.integers(0, width, rows)
    continuous = []
    for i, (x_values, y_values) in enumerate(columns):
        x_order = x_rows[np.argsort(x_values[x_rows], kind="stable")]
        # Every other feature carries the codes of its rows along its order.
        carried = x_payload[x_order].astype(np.uint16) if i % 2 else None
        continuous.append(ContinuousSweep(x_values, x_order, y_values, carried))
    categorical = [CategoricalSweep(rng.integers(0, 6, rows), 6, rng.integers(-1, 6, comparison_rows)),
                   CategoricalSweep(np.zeros(rows, dtype=np.int64), 1, np.zeros(comparison_rows, dtype=np.int64))]
    return continuous, categorical, x_rows, y_rows, x_payload, rng.integers(0, width, comparison_rows)


@pytest.mark.parametrize("nan_code", [-1, 2])
@pytest.mark.parametrize("seed, rows, min_samples, width", [(0, 300, 2, 4), (1, 40, 1, 3), (2, 12, 7, 2),
                                                             (3, 3000, 150, 30)])
def test_node_sweep_shares_are_the_reference_shares_bit_for_bit(seed, rows, min_samples, width, nan_code):
    from vorq.algorithms._candidate_sweep import sweep_arguments
    from vorq.algorithms._category_shares import _sweep_category_shares_reference, sweep_category_shares

    rng = np.random.default_rng(seed)
    continuous, categorical, x_rows, y_rows, x_payload, y_payload = node_sweep_case(rng, rows, rows // 2 + 3, width)
    reference = _sweep_category_shares_reference(continuous, categorical, x_rows, x_payload, width, min_samples,
                                                 len(x_rows), y_rows, y_payload, nan_code)
    assert reference[0][-1] is None and len(reference[1][-1]) == 1  # neither feature splits the node
    for threads in (1, 4):
        core = sweep_category_shares(sweep_arguments(continuous, categorical, x_rows, x_payload, width, min_samples,
                                                     len(x_rows), y_rows, y_payload, width, threads), nan_code)
        for got, expected in zip(core[0] + core[1], reference[0] + reference[1]):
            assert (got is None) == (expected is None)
            if got is not None:
                assert got.dtype == expected.dtype
                np.testing.assert_array_equal(got, expected)
        for got, expected in zip(core[2], reference[2]):
            assert got.dtype == expected.dtype and got.shape == expected.shape
            np.testing.assert_array_equal(got, expected)


def test_node_sweep_shares_refuse_a_carried_code_outside_the_score_codes():
    from vorq.algorithms._candidate_sweep import sweep_arguments
    from vorq.algorithms._category_shares import sweep_category_shares

    rng = np.random.default_rng(5)
    continuous, categorical, x_rows, y_rows, x_payload, y_payload = node_sweep_case(rng, 200, 100, 4)
    carried = continuous[1].x_codes.copy()
    carried[0] = 4
    continuous[1] = continuous[1]._replace(x_codes=carried)
    with pytest.raises(ValueError):
        sweep_category_shares(sweep_arguments(continuous, categorical, x_rows, x_payload, 4, 2, len(x_rows), y_rows,
                                              y_payload, 4, 1), -1)
