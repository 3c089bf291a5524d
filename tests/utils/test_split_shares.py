import pytest

from vorq.utils import split_dataset


@pytest.mark.parametrize(
    "splits, sizes",
    [
        ((1.0, 0.0, 0.0), (9, 1, 0)),  # the last row stands in for validation; nothing is drawn
        ((0.0, 0.0, 1.0), (0, 1, 9)),
        ((0.0, 0.5, 0.5), (0, 5, 5)),
        ((0.0, 0.3, 0.7), (0, 3, 7)),  # 0.3 / (1 - 0.7) falls just short of 1
        ((0.5, 0.5, 0.0), (5, 5, 0)),
    ],
)
def test_shares_of_none_or_all_place_every_row_in_one_part_without_a_draw(splits, sizes):
    parts = split_dataset(range(10), splits, 2)
    assert tuple(len(part) for part in parts) == sizes
    assert sorted(position for part in parts for position in part) == list(range(10))
