"""The neighbour search of the consistency metric in the core against the references: a brute-force search
of the rows' nearest rows (which no release of a dependency moves), scikit-learn's scaler, and the metric's
own group comparisons."""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler

from vorq import _core
from vorq import metrics
from helpers.nearest_rows import assert_nearest_rows, checked_neighbour_lists
from helpers.text_dtypes import text_column, text_type_params
from vorq._neighbour_space import coded_rows, group_consistencies, sides_group_consistencies, standardised


def _points(kind, rows, columns, seed=0):
    rng = np.random.default_rng(seed)
    if kind == "normal":
        return rng.normal(size=(rows, columns))
    if kind == "ties":  # few distinct values: many rows at equal distances
        return rng.integers(0, 2, size=(rows, columns)).astype(float)
    if kind == "duplicated":
        base = rng.normal(size=(max(1, rows // 3), columns))
        return base[rng.integers(0, len(base), size=rows)]
    return np.full((rows, columns), 3.0)  # every row the same


@pytest.mark.parametrize("kind", ["normal", "ties", "duplicated", "constant"])
@pytest.mark.parametrize("rows, columns", [(10, 1), (11, 3), (31, 2), (61, 5), (125, 1), (250, 20)])
def test_the_cores_ball_tree_finds_each_rows_nearest_rows(kind, rows, columns):
    points = standardised(_points(kind, rows, columns))
    assert_nearest_rows(points, _core.ball_tree_neighbours(points, 10, 30, 2))


def test_the_brute_force_reference_refuses_lists_that_are_not_the_nearest():
    points = standardised(_points("normal", 40, 3))
    lists = _core.ball_tree_neighbours(points, 10, 30, 1)
    far = lists.copy()
    far[0, -1] = np.argmax(((points - points[0]) ** 2).sum(axis=1))  # the farthest row for the tenth
    swapped = lists.copy()
    swapped[0, [1, 2]] = swapped[0, [2, 1]]  # at distinct distances, out of order
    for wrong in (far, swapped):
        with pytest.raises(AssertionError):
            assert_nearest_rows(points, wrong)


@pytest.mark.parametrize("kind", ["normal", "ties", "duplicated", "constant"])
@pytest.mark.parametrize("rows, columns", [(10, 1), (37, 4), (300, 20)])
def test_standardising_is_the_scalers_to_the_last_bit(kind, rows, columns):
    values = _points(kind, rows, columns, seed=1) * 1e3 + 7e5
    assert np.array_equal(standardised(values), StandardScaler().fit_transform(values))


def test_a_neighbour_count_beyond_the_points_is_refused():
    with pytest.raises(ValueError):
        _core.ball_tree_neighbours(np.zeros((3, 2)), 10, 30, 1)


def _side(rows, seed, text_kind):
    """A side of a candidate split as the bias trees hand it over: mixed columns in one object array."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "x": np.round(rng.normal(size=rows), 1),
        "count": rng.integers(0, 3, size=rows),
        "city": rng.choice(["Paris", "Lyon", "Nice"], size=rows).astype(object),
        "protected": rng.choice(["m", "f"], size=rows),
    })
    if rows > 4:
        frame.loc[[1, 4], "city"] = text_kind
        frame.loc[2, "x"] = np.nan
    if rows > 8:
        frame.iloc[8] = frame.iloc[7]  # a duplicated row, at distance 0 from its twin
    pred = rng.integers(0, 2, size=rows)
    return frame, pred


@pytest.fixture
def reference_search(monkeypatch):
    """The reference path's neighbour search made the core's, checked against the brute-force search."""
    monkeypatch.setattr(metrics, "_neighbour_lists", checked_neighbour_lists)


def _both_paths(data, pred, protected, privileged=("m",)):
    arguments = (metrics.individual_fairness, pred, pred, protected, data, list(privileged), ["f"], 1, 0)
    return metrics._group_values(*arguments), metrics._group_values_reference(*arguments)


PREDICTIONS = {
    "integers": lambda pred: pred,
    "booleans": lambda pred: pred.astype(bool),
    "probabilities": lambda pred: (pred + np.linspace(0.05, 0.45, len(pred))) / 1.5,
    "single precision": lambda pred: (pred / 3.0).astype(np.float32),
}


@pytest.mark.usefixtures("reference_search")
@pytest.mark.parametrize("rows", [1, 9, 12, 19, 20, 23, 40, 120])
@pytest.mark.parametrize("text_kind", [None, np.nan])
@pytest.mark.parametrize("form", ["objects", "frame", "numbers", "one number"])
@pytest.mark.parametrize("predictions", sorted(PREDICTIONS))
def test_group_values_equal_the_reference_on_sides_of_every_size(rows, text_kind, form, predictions):
    frame, pred = _side(rows, seed=rows, text_kind=text_kind)
    pred = PREDICTIONS[predictions](pred)
    protected = frame.pop("protected").to_numpy()
    data = {"objects": frame.to_numpy(), "frame": frame, "numbers": frame.drop(columns="city").to_numpy(dtype=float),
            "one number": frame[["x"]].to_numpy()}[form]
    core, reference = _both_paths(data, pred, protected)
    assert np.array_equal(np.asarray(core, dtype=float), np.asarray(reference, dtype=float), equal_nan=True)


@pytest.mark.usefixtures("reference_search")
def test_group_values_are_computed_where_each_group_has_enough_rows():
    frame, pred = _side(120, seed=3, text_kind=None)
    protected = frame.pop("protected").to_numpy()
    core, reference = _both_paths(frame.to_numpy(), pred, protected)
    assert not np.isnan(core).any() and core == reference


@pytest.mark.usefixtures("reference_search")
def test_a_column_of_text_beside_numbers_takes_the_reference_path():
    frame, pred = _side(60, seed=4, text_kind=None)
    protected = frame.pop("protected").to_numpy()
    frame["city"] = frame["city"].where(np.arange(60) % 3 > 0, "7")  # numbers in some rows' text
    core, reference = _both_paths(frame.to_numpy(), pred, protected)
    assert np.array_equal(core, reference, equal_nan=True)


@pytest.mark.usefixtures("reference_search")
def test_groups_that_share_rows_are_each_computed_on_all_their_rows():
    frame, pred = _side(80, seed=5, text_kind=None)
    protected = frame.pop("protected").to_numpy()
    core, reference = _both_paths(frame.to_numpy(), pred, protected, privileged=("m", "f"))
    assert core == reference and not np.isnan(core).any()


# --- Many sides in one call -------------------------------------------------------------------------

# Side sizes around the neighbour count (none, one, fewer than 10 rows, exactly 10, one more), sizes
# that fill a leaf's blocks of points partly and wholly, and a side of several leaves.
SIDE_SIZES = [0, 1, 5, 9, 10, 11, 16, 17, 33, 64, 250]


def _table(rows, seed):
    """Numbers, a text column with missing values, few-valued codes (rows at equal distances) and
    duplicated rows, with two groups and the rows of neither."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "x": np.round(rng.normal(size=rows), 1),
        "count": rng.integers(0, 3, size=rows),
        "city": rng.choice(["Paris", "Lyon", "Nice", "Metz"], size=rows).astype(object),
        "flag": rng.integers(0, 2, size=rows).astype(float),
    })
    frame.loc[rng.random(rows) < 0.05, "city"] = np.nan
    frame.loc[rng.random(rows) < 0.03, "x"] = np.nan
    twins = rng.integers(0, rows, size=rows // 5)
    frame.iloc[twins[1:]] = frame.iloc[twins[:-1]].to_numpy()  # rows at distance 0 from one another
    protected = rng.choice(["m", "f", "x"], size=rows, p=[0.5, 0.4, 0.1])
    pred = rng.integers(0, 2, size=rows)
    return frame, protected, pred


def _sides(rows, seed):
    rng = np.random.default_rng(seed)
    sides = [np.sort(rng.choice(rows, size=size, replace=False)) for size in SIDE_SIZES]
    sides.append(rng.permutation(rows)[:40])  # rows in no order
    sides.append(np.repeat(np.arange(12), 2))  # every row twice
    return sides


def _grouped(data, protected, pred):
    return metrics.individual_fairness_rows(data, pred, protected, ["m"], ["f"])


@pytest.mark.usefixtures("reference_search")
@pytest.mark.parametrize("form", ["frame", "numbers"])
def test_many_sides_in_one_call_equal_the_reference_on_each_side(form):
    frame, protected, pred = _table(300, seed=11)
    data = frame if form == "frame" else frame.drop(columns="city").to_numpy(dtype=float)
    table = _grouped(data, protected, pred)
    sides = _sides(300, seed=12)
    batched = sides_group_consistencies(table, sides)
    rows = data.to_numpy() if form == "frame" else data
    for side, values in zip(sides, batched):
        side_data = frame.iloc[side] if form == "frame" else rows[side]
        reference = metrics._group_values_reference(metrics.individual_fairness, pred[side], pred[side],
                                                    protected[side], side_data, ["m"], ["f"], 1, 0)
        assert np.array_equal(values, reference, equal_nan=True), len(side)
    # Sides with both groups large enough, and with one group too small for a value.
    assert sum(not np.isnan(values).any() for values in batched) >= 3
    assert any(np.isnan(values).sum() == 1 for values in batched)


@pytest.mark.parametrize("threads", [1, 3, 0])
def test_many_sides_in_one_call_equal_each_side_alone_on_any_threads(threads, monkeypatch):
    frame, protected, pred = _table(700, seed=21)
    table = _grouped(frame, protected, pred)
    sides = _sides(700, seed=22) + [np.arange(700)]
    alone = [group_consistencies(table, side) for side in sides]
    monkeypatch.setattr("vorq._neighbour_space.thread_count", lambda: threads)
    assert np.array_equal(sides_group_consistencies(table, sides), alone, equal_nan=True)
    assert sides_group_consistencies(table, []) == []


@pytest.mark.parametrize("rows, columns", [(16, 13), (47, 13), (97, 7), (700, 13), (333, 40)])
def test_the_cores_ball_tree_finds_each_rows_nearest_rows_in_wide_leaves_of_codes(rows, columns):
    # Columns of a few codes beside numbers, as a census table's text columns are: many rows at equal
    # distances, in leaves whose points are summed a block at a time.
    rng = np.random.default_rng(rows + columns)
    points = np.column_stack([rng.integers(0, 1 + j % 5, size=rows) if j % 3 else rng.normal(size=rows)
                              for j in range(columns)]).astype(float)
    points = standardised(points[rng.integers(0, rows, size=rows)])
    assert_nearest_rows(points, _core.ball_tree_neighbours(points, 10, 30, 2))


def test_the_sides_offsets_are_checked():
    frame, protected, pred = _table(30, seed=1)
    table = _grouped(frame.drop(columns="city").to_numpy(dtype=float), protected, pred)
    coded = table.coded
    rows = np.arange(10, dtype=np.int64)

    def call(offsets):
        return _core.group_consistencies(coded.values, table.groups, table.pred, rows,
                                         np.asarray(offsets, dtype=np.int64), 2, coded.text, coded.n_codes, 10, 5,
                                         30, 1)

    assert call([0, 4, 10]).shape == (2, 2)
    for offsets in ([0, 4, 9], [1, 10], [0, 6, 4, 10], []):
        with pytest.raises(ValueError):
            call(offsets)


@pytest.mark.parametrize("kind", text_type_params())
def test_text_of_every_type_is_coded_as_text_held_as_objects(kind):
    texts = ["b", None, "a", "b", "c"]
    frame = pd.DataFrame({"n": [1.0, 2.0, 3.0, 4.0, 5.0], "t": text_column("object", texts)})
    expected = coded_rows(frame)
    got = coded_rows(frame.assign(t=text_column(kind, texts)))
    assert got is not None and expected is not None
    np.testing.assert_array_equal(got.values, expected.values)
    assert got.text.tolist() == expected.text.tolist() == [1] and got.n_codes == expected.n_codes
