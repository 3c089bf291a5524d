"""A brute-force nearest-row search, the fixed reference of the core's ball tree on any scikit-learn release.

Every row's squared distance to every row is summed coordinate by coordinate, in column order, as the core
sums it, so the distances are the core's to the last bit. The tie rule is the one the core keeps: a list holds
a row's k nearest rows, nearest first; rows at equal distances may stand in any order among themselves (the
core keeps the order its tree visits them in), and where rows at the list's last distance are more than the
list has room for, any of them may fill it. Nothing else may differ.
"""
import numpy as np
from sklearn.preprocessing import StandardScaler

from vorq import _core
from vorq._neighbour_space import NEIGHBOURS, scaled_down_huge_columns


def squared_distances(points):
    """The squared distance of every row to every row, summed coordinate by coordinate."""
    points = np.asarray(points, dtype=np.float64)
    distances = np.zeros((len(points), len(points)))
    for column in points.T:
        gap = column[:, None] - column[None, :]
        distances += gap * gap
    return distances


def assert_nearest_rows(points, lists):
    """Assert that `lists` (one row of k row indices per point) are the points' k nearest rows under the
    tie rule above."""
    distances = squared_distances(points)
    lists = np.asarray(lists)
    n, k = lists.shape
    assert n == len(distances) and k <= n
    assert all(len(set(row)) == k for row in lists.tolist()), "a row is listed twice"
    listed = np.take_along_axis(distances, lists, axis=1)
    nearest = np.sort(distances, axis=1)[:, :k]
    # The k smallest distances, nearest first, to the bit.
    assert np.array_equal(listed, nearest), np.argwhere(listed != nearest)[:5]
    # Every row nearer than a list's last distance is in the list: only rows at that distance are chosen.
    last = nearest[:, -1:]
    assert np.array_equal((distances < last).sum(axis=1), (listed < last).sum(axis=1))


def checked_neighbour_lists(data):
    """The neighbour lists of the consistency metric's reference path (its scaler on the same columns), found
    by the core's ball tree and checked here against the brute-force search: a stand-in for the reference's
    own search, whose ties each scikit-learn release may order otherwise, so that comparing the metric's
    two paths tests what lies around the search and no release of a dependency."""
    scaled = StandardScaler().fit_transform(scaled_down_huge_columns(data))
    lists = _core.ball_tree_neighbours(scaled, NEIGHBOURS, 30, 1)
    assert_nearest_rows(scaled, lists)
    return lists
