"""The codes of a node's rows from the C++ core against their NumPy references."""
import numpy as np
import pytest

from vorq.algorithms import _node_codes
from vorq.algorithms._node_codes import gather_codes, present_codes


@pytest.mark.parametrize("rows, n_codes, missing_share", [(0, 5, 0.0), (1, 1, 0.0), (300, 7, 0.1), (5000, 40, 0.5)])
def test_node_codes_match_numpy(rows, n_codes, missing_share):
    rng = np.random.default_rng(rows + n_codes)
    n_table = max(rows * 2, 1)
    target = rng.integers(0, 3, n_table)
    feature = rng.integers(0, n_codes, n_table)
    feature[rng.random(n_table) < missing_share] = -1
    cells = np.where(feature < 0, -1, target * n_codes + feature)
    node = np.sort(rng.choice(n_table, rows, replace=False))
    codes, counts, missing = gather_codes((target, feature), cells, node, 3 * n_codes)
    reference_codes, reference_counts, reference_missing = _node_codes._gather_codes_reference(
        (target, feature), cells, node, 3 * n_codes)
    assert [column.tolist() for column in codes] == [column.tolist() for column in reference_codes]
    assert counts.dtype == np.int64 and counts.tolist() == reference_counts.tolist() and missing == reference_missing
    held, position_of_code, any_missing = present_codes(feature, node, n_codes)
    reference = _node_codes._present_codes_reference(feature, node, n_codes)
    assert held.tolist() == reference[0].tolist() and position_of_code.tolist() == reference[1].tolist()
    assert any_missing == reference[2] and position_of_code[-1] == -1


def test_node_codes_refuse_rows_and_codes_out_of_range():
    column = np.array([0, 1, 2])
    with pytest.raises(ValueError):
        present_codes(column, np.array([3]), 3)
    with pytest.raises(ValueError):
        present_codes(column, np.array([2]), 2)
    with pytest.raises(ValueError):
        gather_codes((column,), column, np.array([-1]), 3)
    with pytest.raises(ValueError):
        gather_codes((column,), column, np.array([2]), 2)
