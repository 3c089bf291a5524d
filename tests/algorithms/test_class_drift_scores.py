"""The core's concept-drift side scores against the NumPy and SciPy forms they replace."""
import numpy as np
import pytest

from vorq import _core
from vorq.algorithms._concept_drift.class_drift_scores import (
    CategoricalSides,
    CategoryCodes,
    CodeTables,
    ContinuousSides,
    GivenTables,
    HeldCodes,
    NodeColumns,
    NodeSides,
    _code_tables_reference,
    _node_column_scores_reference,
    _node_split_scores_reference,
    _side_scores_reference,
    _sorted_ranks,
    node_column_scores,
    node_column_scores_and_tables,
    node_split_scores,
    ranked_values,
    side_scores,
)
from vorq._trees.core_drift_measures import core_measure
from vorq.drift_measures import earth_mover_distance, jensen_shannon_distance, kl_divergence

from helpers.scipy_steps import within_log_rounding

MEASURES = [kl_divergence, jensen_shannon_distance, earth_mover_distance]


def same(first, second):
    """Equal bit for bit, NaN and the sign of zero included; None only where the other is None. Under SciPy
    1.17 and later, finite scores other than zero within 1e-12 relative."""
    first, second = list(first), list(second)
    return len(first) == len(second) and all(repr(a) == repr(b) or within_log_rounding(a, b)
                                             for a, b in zip(first, second))


def assert_same_sides(fast_features, slow_features):
    """Every feature's side scores and left rows equal bit for bit."""
    fast_features, slow_features = list(fast_features), list(slow_features)
    assert len(fast_features) == len(slow_features)
    for fast_scores, slow_scores in zip(fast_features, slow_features):
        assert same(fast_scores.left, slow_scores.left)
        assert same(fast_scores.right, slow_scores.right)
        assert fast_scores.base_left_rows.tolist() == slow_scores.base_left_rows.tolist()


def node(rng, rows, comparison_rows, n_target, n_feature):
    """Class codes with missing ones (-1), a continuous feature with NaN and ties, a categorical one
    with rows equal to no candidate, and a candidate no row holds."""
    def codes(n, classes):
        values = rng.integers(0, classes, n)
        values[rng.random(n) < 0.1] = -1
        return values

    codes_of = ((codes(rows, n_target), codes(rows, n_feature)),
                (codes(comparison_rows, n_target), codes(comparison_rows, n_feature)))
    base_values = rng.integers(0, 8, rows).astype(np.float64)
    base_values[rng.random(rows) < 0.1] = np.nan
    comparison_values = rng.integers(0, 8, comparison_rows).astype(np.float64)
    comparison_values[rng.random(comparison_rows) < 0.1] = np.nan
    # Below every value (empty left sides), ties, and above every value (empty right sides).
    thresholds = np.array([-1.0, 0.0, 2.5, 3.0, 7.0, 9.0])
    continuous = [ContinuousSides(base_values, comparison_values, thresholds)]
    categorical = [CategoricalSides(rng.integers(-1, 3, rows), rng.integers(-1, 3, comparison_rows), 4)]
    return NodeSides(codes_of, continuous, categorical, n_target, n_feature)


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize(
    "rows, comparison_rows, n_target, n_feature",
    [
        (300, 250, 2, 10),  # the usual binary target and binned score feature
        (40, 3, 3, 2),  # a comparison sample of a few rows: many sides without comparison rows
        (500, 500, 9, 3),  # nine target classes: NumPy's blocked summation order
        (60, 60, 1, 4),  # a single target class
        (1, 1, 2, 2),  # a node of one row
    ],
)
def test_node_scores_equal_the_reference_bit_for_bit(measure, rows, comparison_rows, n_target, n_feature):
    rng = np.random.default_rng(rows * 7 + n_target)
    sides = node(rng, rows, comparison_rows, n_target, n_feature)
    fast = node_split_scores(sides, measure, threads=1)
    slow = _node_split_scores_reference(sides, measure)
    assert_same_sides(fast[0] + fast[1], slow[0] + slow[1])


def test_threads_change_no_score():
    rng = np.random.default_rng(5)
    sides = node(rng, 2000, 1500, 2, 10)
    sides = sides._replace(continuous=list(sides.continuous) * 5, categorical=list(sides.categorical) * 5)
    one = node_split_scores(sides, kl_divergence, threads=1)
    many = node_split_scores(sides, kl_divergence, threads=4)
    for first, second in zip(one[0] + one[1], many[0] + many[1]):
        assert same(first.left + first.right, second.left + second.right)


def float_columns(rng, rows, comparison_rows):
    """Columns over a sample of rows, read at a node's row numbers: rounded values with ties and a
    -0.0, a constant column, one with a NaN in the node, one with infinite values (a NaN quantile
    between them), and one with a NaN only outside the node."""
    def column(n):
        return rng.normal(0.0, 2.0, n).round(1)

    ties, comparison = column(rows), column(comparison_rows)
    ties[:5] = -0.0
    with_nan = column(rows)
    with_nan[0] = np.nan
    infinite = np.where(rng.random(rows) < 0.5, -np.inf, np.inf)
    outside = column(rows)
    outside[1] = np.nan
    constant = np.full(rows, 3.0)
    # Most values the largest: without a level the median is the maximum.
    mostly_top = np.where(rng.random(rows) < 0.8, 4.0, column(rows))
    return [(ties, comparison), (constant, comparison), (with_nan, comparison), (infinite, comparison),
            (outside, comparison), (mostly_top, comparison)]


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize(
    "rows, comparison_rows, levels",
    [
        (400, 300, [0.1 * i for i in range(1, 10)]),  # a ladder of nine levels
        (400, 300, [0.5]),  # one level
        (400, 300, []),  # no level: the median, or the caller's candidate where it is the maximum
        (41, 30, []),  # an odd number of rows in the node
        (30, 2, [0.25, 0.5, 0.75]),  # a few comparison rows
    ],
)
@pytest.mark.parametrize("ranked", [False, True], ids=["values", "ranks"])
def test_column_scores_equal_the_reference_bit_for_bit(measure, rows, comparison_rows, levels, ranked):
    rng = np.random.default_rng(rows + len(levels))
    columns = float_columns(rng, rows, comparison_rows)
    # Every other row is the node's, the row with the outside NaN is not.
    base_rows = np.arange(0, rows, 2, dtype=np.int64)
    comparison_rows_of_node = np.arange(0, comparison_rows, 2, dtype=np.int64)
    sides = node(rng, len(base_rows), len(comparison_rows_of_node), 2, 5)
    ranks: list = []
    if ranked:
        # The ranks give the thresholds and sides of the values, a NaN among the comparison rows too.
        columns = [(base, np.where(np.arange(len(comparison)) == 2, np.nan, comparison)) for base, comparison in columns]
        ranks = [(coded.base_codes, coded.comparison_codes, coded.values)
                 for coded in (ranked_values(*column) for column in columns)]
    columns_node = NodeColumns(sides.codes, base_rows, comparison_rows_of_node, columns, levels, [], 2, 5, ranks)
    fast, _, _ = node_column_scores(columns_node, measure, threads=1)
    slow, _, _ = _node_column_scores_reference(columns_node, measure)
    assert [column.status for column in fast] == [column.status for column in slow]
    for fast_column, slow_column in zip(fast, slow):
        assert same(fast_column.thresholds, slow_column.thresholds)
        if slow_column.scores is not None:
            assert_same_sides([fast_column.scores], [slow_column.scores])
    assert len(fast) == 6
    assert fast[1].status == 0  # the constant column has no split
    assert fast[5].status == (2 if not levels else 1)


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize("rows", [2000, 130, 7])
def test_ranks_of_few_values_over_many_rows_give_the_thresholds_and_scores_of_the_values(measure, rows):
    """A column most of whose rows hold one value, as a capital gain is mostly zero: many rows per
    rank, which the core counts apart in turn."""
    rng = np.random.default_rng(rows)

    def column(n):
        return np.where(rng.random(n) < 0.9, 0.0, rng.integers(1, 4, n).astype(np.float64))

    columns = [(column(2 * rows), column(rows))]
    ranks = [(coded.base_codes, coded.comparison_codes, coded.values) for coded in (ranked_values(*columns[0]),)]
    base_rows = np.arange(1, 2 * rows, 2, dtype=np.int64)
    comparison_rows_of_node = np.arange(rows, dtype=np.int64)
    sides = node(rng, len(base_rows), len(comparison_rows_of_node), 2, 3)
    levels = [0.1 * i for i in range(1, 10)]
    columns_node = NodeColumns(sides.codes, base_rows, comparison_rows_of_node, columns, levels, [], 2, 3, ranks)
    fast, _, _ = node_column_scores(columns_node, measure, threads=1)
    slow, _, _ = _node_column_scores_reference(columns_node, measure)
    assert [column.status for column in fast] == [column.status for column in slow]
    assert same(fast[0].thresholds, slow[0].thresholds)
    if slow[0].scores is not None:
        assert_same_sides([fast[0].scores], [slow[0].scores])


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize("rows, comparison_rows", [(300, 200), (20, 3), (1, 1)])
def test_category_scores_equal_the_reference_bit_for_bit(measure, rows, comparison_rows):
    rng = np.random.default_rng(rows)
    base_rows = np.arange(0, 2 * rows, 2, dtype=np.int64)
    comparison_rows_of_node = np.arange(1, 2 * comparison_rows, 2, dtype=np.int64)

    def codes(n):
        values = rng.integers(-1, 5, n)  # -1: a missing value
        return values

    columns = [
        # Codes 0 .. 4; code 3 is no candidate, candidate 2 is held by no code.
        CategoryCodes(codes(2 * rows), codes(2 * comparison_rows), np.array([1, 0, 3, -1, 4]), 5),
        CategoryCodes(codes(2 * rows), codes(2 * comparison_rows), np.array([0, 1, 2, 3, 4]), 5),
    ]
    sides = node(rng, rows, comparison_rows, 2, 4)
    # A float column beside them, scored in the same call.
    floats = [(rng.normal(size=2 * rows).round(1), rng.normal(size=2 * comparison_rows).round(1))]
    categories = NodeColumns(sides.codes, base_rows, comparison_rows_of_node, floats, [0.5], columns, 2, 4)
    fast_floats, fast, _ = node_column_scores(categories, measure, threads=4)
    slow_floats, slow, _ = _node_column_scores_reference(categories, measure)
    assert [column.status for column in fast_floats] == [column.status for column in slow_floats]
    assert len(fast) == 2
    assert_same_sides(fast, slow)


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize(
    "rows, comparison_rows, n_codes, missing_share",
    [
        (300, 200, 7, 0.1),  # missing values: the missing value is the last candidate
        (300, 200, 7, 0.0),  # none missing
        (20, 3, 12, 0.2),  # more codes than the node's rows hold; comparison codes the base rows lack
        (5, 5, 3, 1.0),  # every base code missing: the missing value alone
        (1, 1, 2, 0.0),  # a node of one row: one candidate
    ],
)
def test_held_code_scores_equal_the_reference_bit_for_bit(measure, rows, comparison_rows, n_codes, missing_share):
    rng = np.random.default_rng(rows + n_codes)
    base_rows = np.arange(0, 2 * rows, 2, dtype=np.int64)
    comparison_rows_of_node = np.arange(1, 2 * comparison_rows, 2, dtype=np.int64)

    def codes(n, highest):
        values = rng.integers(0, highest, n)
        values[rng.random(n) < missing_share] = -1
        return values

    # The base rows hold codes below n_codes - 2 only, the comparison rows every code.
    held = [HeldCodes(codes(2 * rows, max(n_codes - 2, 1)), codes(2 * comparison_rows, n_codes), n_codes)]
    sides = node(rng, rows, comparison_rows, 2, 4)
    # A categorical column with its candidates given beside it, scored in the same call.
    given = [CategoryCodes(codes(2 * rows, 3), codes(2 * comparison_rows, 3), np.array([0, 1, 2]), 3)]
    columns = NodeColumns(sides.codes, base_rows, comparison_rows_of_node, [], [], given, 2, 4, (), held)
    _, fast_given, fast = node_column_scores(columns, measure, threads=4)
    _, slow_given, slow = _node_column_scores_reference(columns, measure)
    assert_same_sides(fast_given, slow_given)
    assert len(fast) == 1
    assert fast[0].codes.tolist() == slow[0].codes.tolist()
    assert fast[0].missing == slow[0].missing == bool((held[0].base_codes[base_rows] < 0).any())
    assert_same_sides([fast[0].scores], [slow[0].scores])
    # The missing value's candidate has no row on its left.
    if fast[0].missing:
        assert fast[0].scores.base_left_rows[-1] == 0
    assert len(fast[0].scores.base_left_rows) == len(fast[0].codes) + fast[0].missing


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize("rows, comparison_rows", [(400, 300), (30, 2), (1, 1)])
def test_sample_cells_read_at_the_row_numbers_score_as_the_node_codes(measure, rows, comparison_rows):
    rng = np.random.default_rng(rows + 11)
    n_target, n_feature = 3, 4

    def sample(n):
        target, feature = rng.integers(0, n_target, n), rng.integers(0, n_feature, n)
        target[rng.random(n) < 0.1] = -1
        feature[rng.random(n) < 0.1] = -1
        cells = np.where((target < 0) | (feature < 0), -1, target * n_feature + feature)
        return target, feature, cells

    base, comparison = sample(2 * rows), sample(2 * comparison_rows)
    base_rows = np.sort(rng.choice(2 * rows, rows, replace=False)).astype(np.int64)
    comparison_rows_of_node = np.sort(rng.choice(2 * comparison_rows, comparison_rows, replace=False)).astype(np.int64)
    node_codes = ((base[0][base_rows], base[1][base_rows]),
                  (comparison[0][comparison_rows_of_node], comparison[1][comparison_rows_of_node]))
    floats = [(rng.normal(size=2 * rows).round(1), rng.normal(size=2 * comparison_rows).round(1))]
    ranks = [(coded.base_codes, coded.comparison_codes, coded.values) for coded in (ranked_values(*floats[0]),)]
    given = [CategoryCodes(rng.integers(-1, 3, 2 * rows), rng.integers(-1, 3, 2 * comparison_rows),
                           np.array([1, -1, 0]), 2)]
    held = [HeldCodes(rng.integers(-1, 5, 2 * rows), rng.integers(-1, 5, 2 * comparison_rows), 5)]
    by_codes = NodeColumns(node_codes, base_rows, comparison_rows_of_node, floats, [0.25, 0.5, 0.75], given,
                           n_target, n_feature, ranks, held)
    empty = np.empty(0, dtype=np.int64)
    by_cells = by_codes._replace(codes=((empty, empty), (empty, empty)), sample_cells=(base[2], comparison[2]))
    results = [node_column_scores(by_codes, measure, threads=1), node_column_scores(by_cells, measure, threads=4),
               _node_column_scores_reference(by_cells, measure)]
    for thresholds, categories, held_scores in results[1:]:
        first_thresholds, first_categories, first_held = results[0]
        assert [column.status for column in thresholds] == [column.status for column in first_thresholds]
        for column, first in zip(thresholds, first_thresholds):
            assert same(column.thresholds, first.thresholds)
            if first.scores is not None:
                assert_same_sides([column.scores], [first.scores])
        assert_same_sides(categories, first_categories)
        assert [found.codes.tolist() for found in held_scores] == [found.codes.tolist() for found in first_held]
        assert_same_sides([found.scores for found in held_scores], [found.scores for found in first_held])


def test_sample_cells_refuse_cells_past_the_classes_and_codes_beside_them():
    rows = np.arange(4)
    empty = np.empty(0, dtype=np.int64)
    columns = NodeColumns(((empty, empty), (empty, empty)), rows, rows, [(np.zeros(4), np.zeros(4))], [0.5], [], 2, 2,
                          (), (), (np.array([0, 1, 4, 3]), np.zeros(4, dtype=np.int64)))  # cell 4 of 2 x 2
    with pytest.raises(ValueError):
        node_column_scores(columns, kl_divergence, threads=1)
    codes = np.zeros(4, dtype=np.int64)
    both = columns._replace(codes=((codes, codes), (codes, codes)), sample_cells=(codes, codes))
    with pytest.raises(ValueError):
        node_column_scores(both, kl_divergence, threads=1)


def test_category_scores_refuse_codes_and_positions_outside_their_ranges():
    rng = np.random.default_rng(4)
    sides = node(rng, 4, 4, 2, 2)
    rows = np.arange(4)

    def scored(codes, position_of_code, candidates):
        columns = [CategoryCodes(codes, np.zeros(4, dtype=np.int64), position_of_code, candidates)]
        return node_column_scores(NodeColumns(sides.codes, rows, rows, [], [], columns, 2, 2), kl_divergence, threads=1)

    with pytest.raises(ValueError):
        scored(np.array([0, 1, 2, 0]), np.array([0, 1]), 2)  # code 2 has no entry
    with pytest.raises(ValueError):
        scored(np.array([0, 1, 1, 0]), np.array([0, 2]), 2)  # position 2 of two candidates
    held = [HeldCodes(np.array([0, 1, 2, 0]), np.zeros(4, dtype=np.int64), 2)]  # code 2 of two codes
    with pytest.raises(ValueError):
        node_column_scores(NodeColumns(sides.codes, rows, rows, [], [], [], 2, 2, (), held), kl_divergence, threads=1)


def test_column_scores_refuse_row_numbers_outside_the_columns():
    rng = np.random.default_rng(3)
    sides = node(rng, 4, 4, 2, 2)
    columns = [(np.zeros(4), np.zeros(4))]
    beyond = NodeColumns(sides.codes, np.array([0, 1, 2, 4]), np.arange(4), columns, [0.5], [], 2, 2)
    with pytest.raises(IndexError):
        node_column_scores(beyond, kl_divergence, threads=1)


@pytest.mark.parametrize(
    "inputs", [_core.ClassDriftNodeInputs, _core.ClassDriftSplitInputs, _core.SweepNodeInputs, _core.NodeSplitInputs]
)
def test_the_node_searches_inputs_refuse_a_field_they_do_not_name(inputs):
    # A misspelt field would otherwise be an input the search never reads.
    with pytest.raises(AttributeError):
        inputs().base_row = np.zeros(1, dtype=np.int64)


def counts(*sides):
    array = np.array(sides, dtype=np.int64)
    return array, array.sum(axis=(1, 2))


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize(
    "base, comparison",
    [
        # 2 target x 2 feature classes per side.
        pytest.param(counts([[5, 1], [5, 3]]), counts([[9, 2], [1, 2]]), id="both classes measurable"),
        pytest.param(counts([[5, 0], [5, 0]]), counts([[0, 2], [0, 2]]), id="no class in both samples"),
        pytest.param(counts([[4, 2], [0, 2]]), counts([[0, 2], [4, 2]]), id="a class certain in each sample"),
        pytest.param(counts([[3, 1], [3, 1]]), counts([[3, 1], [3, 1]]), id="equal samples"),
        pytest.param(counts([[3, 1], [3, 1]]), counts([[0, 0], [0, 0]]), id="no comparison rows"),
        pytest.param(counts([[0, 0], [0, 0]]), counts([[0, 0], [0, 0]]), id="no rows at all"),
    ],
)
def test_side_scores_equal_the_reference(measure, base, comparison):
    assert same(side_scores(base, comparison, measure), _side_scores_reference(base, comparison, measure))


def test_only_the_built_in_measures_go_to_the_core():
    def own_measure(first, second):
        return kl_divergence(first, second)

    assert [core_measure(measure) for measure in MEASURES] == MEASURES
    assert core_measure(own_measure) is None


@pytest.mark.parametrize("base, comparison", [
    (np.array([7, 3, 7, -2], dtype=np.int64), np.array([3, 11], dtype=np.int64)),  # counted
    (np.array([5], dtype=np.int64), np.array([], dtype=np.int64)),
    (np.array([2**60, 2**60 + 1, -5], dtype=np.int64), np.array([3], dtype=np.int64)),  # too wide to count
    (np.array([np.nan, -0.0, 0.0, np.inf, 1.5]), np.array([np.nan, 2.0])),
    (np.array([], dtype=np.int64), np.array([], dtype=np.int64)),
])
def test_ranked_values_count_narrow_integers_as_sorting_ranks_them(base, comparison):
    counted, sorted_ = ranked_values(base, comparison), _sorted_ranks(base, comparison)
    assert counted.values.dtype == sorted_.values.dtype
    assert [repr(value) for value in counted.values.tolist()] == [repr(value) for value in sorted_.values.tolist()]
    assert counted.base_codes.tolist() == sorted_.base_codes.tolist()
    assert counted.comparison_codes.tolist() == sorted_.comparison_codes.tolist()


def _split_node(rng, rows, comparison_rows, share, levels=(0.25, 0.5, 0.75)):
    """A parent of every row of two samples with cells of 3 x 4 classes (some missing), two held columns
    and three float columns with ranks, the first and the last tabled (ties, infinite values, a NaN among
    the base rows of the last), and its children: a random `share` of its rows, and the rest."""
    n_target, n_feature = 3, 4

    def cells(n):
        values = rng.integers(0, n_target * n_feature, n)
        values[rng.random(n) < 0.1] = -1
        return values

    def floats(n, kinds, nan_share):
        values = rng.integers(0, kinds, n) * 0.5 - 1.0
        values[rng.random(n) < 0.05] = np.inf
        values[rng.random(n) < nan_share] = np.nan
        return values

    held = [HeldCodes(rng.integers(-1, 6, rows), rng.integers(-1, 6, comparison_rows), 6),
            HeldCodes(rng.integers(0, 3, rows), rng.integers(-1, 4, comparison_rows), 4)]
    columns = [(floats(rows, 7, 0.0), floats(comparison_rows, 9, 0.1)), (rng.normal(size=rows).round(2),
                                                                         rng.normal(size=comparison_rows).round(2)),
               (floats(rows, 4, 0.02), floats(comparison_rows, 4, 0.0))]
    ranks = [(coded.base_codes, coded.comparison_codes, coded.values)
             for coded in (ranked_values(*column) for column in columns)]
    parent = NodeColumns(((np.empty(0, dtype=np.int64),) * 2,) * 2, np.arange(rows), np.arange(comparison_rows),
                         columns, list(levels), [], n_target, n_feature, ranks, held,
                         (cells(rows), cells(comparison_rows)), tabled_ranks=(0, 2))
    small = [np.flatnonzero(rng.random(n) < share) for n in (rows, comparison_rows)]
    large = [np.setdiff1d(np.arange(n), part) for n, part in zip((rows, comparison_rows), small)]
    return parent, parent._replace(base_rows=small[0], comparison_rows=small[1]), \
        parent._replace(base_rows=large[0], comparison_rows=large[1])


@pytest.mark.parametrize("measure", MEASURES)
@pytest.mark.parametrize("rows, comparison_rows, share, levels", [
    (500, 300, 0.1, (0.25, 0.5, 0.75)), (500, 300, 0.3, ()), (40, 7, 0.5, (0.5,)), (6, 1, 0.0, (0.25, 0.5, 0.75)),
    (3, 5, 1.0, ())])
def test_a_child_taken_off_its_parents_code_tables_scores_as_counted(measure, rows, comparison_rows, share, levels):
    """A child handed its parent's code tables less its sibling's rows: the same candidates and scores, bit
    for bit, as counted from its own rows and as the reference; its tables and its sibling's are the counts
    of their rows. Thresholds at quantile levels or, without one, at the median."""
    rng = np.random.default_rng(rows + comparison_rows)
    parent, small, large = _split_node(rng, rows, comparison_rows, share, levels)
    _, parent_tables, none_taken = node_column_scores_and_tables(parent, measure, threads=2)
    assert none_taken is None
    for child, sibling in ((large, small), (small, large)):
        counted, child_tables, _ = node_column_scores_and_tables(child, measure, threads=1)
        given = child._replace(tables=GivenTables(parent_tables, (sibling.base_rows, sibling.comparison_rows)))
        taken, given_tables, sibling_tables = node_column_scores_and_tables(given, measure, threads=4)
        again, _, _ = node_column_scores_and_tables(child._replace(tables=GivenTables(child_tables)), measure, 1)
        for tables, rows_of in ((child_tables, child), (given_tables, child), (sibling_tables, sibling)):
            expected = _code_tables_reference(parent, rows_of.base_rows, rows_of.comparison_rows)
            assert np.array_equal(tables.base, expected.base)
            assert np.array_equal(tables.comparison, expected.comparison)
        reference_thresholds, _, reference = _node_column_scores_reference(child, measure)
        for thresholds, _, held_scores in (counted, taken, again):
            assert [column.status for column in thresholds] == [column.status for column in reference_thresholds]
            for column, expected_column in zip(thresholds, reference_thresholds):
                assert same(column.thresholds, expected_column.thresholds)
                if expected_column.scores is not None:
                    assert_same_sides([column.scores], [expected_column.scores])
            assert [found.codes.tolist() for found in held_scores] == [found.codes.tolist() for found in reference]
            assert [found.missing for found in held_scores] == [found.missing for found in reference]
            assert_same_sides([found.scores for found in held_scores], [found.scores for found in reference])


def test_code_tables_refuse_rows_they_do_not_hold_and_tables_of_another_shape():
    rng = np.random.default_rng(3)
    parent, small, large = _split_node(rng, 50, 30, 0.2)
    _, small_tables, _ = node_column_scores_and_tables(small, kl_divergence, threads=1)
    # The large child's rows taken off the small child's tables: more rows than they hold.
    taken_off = small._replace(tables=GivenTables(small_tables, (large.base_rows, large.comparison_rows)))
    with pytest.raises(ValueError):
        node_column_scores_and_tables(taken_off, kl_divergence, threads=1)
    wrong = CodeTables(small_tables.base[:-1], small_tables.comparison[:-1])
    with pytest.raises(ValueError):
        node_column_scores_and_tables(small._replace(tables=GivenTables(wrong)), kl_divergence, threads=1)
    # Tabled float columns are given by ascending positions of columns with ranks.
    for positions, ranks in (((2, 0), small.ranks), ((3,), small.ranks), ((1,), [small.ranks[0], None, small.ranks[2]])):
        with pytest.raises(ValueError, match="tabled_ranks"):
            node_column_scores_and_tables(small._replace(tabled_ranks=positions, ranks=ranks), kl_divergence, 1)
    # Rows are taken off through the samples' cells alone.
    base_codes, comparison_codes = (np.zeros(len(small.base_rows), dtype=np.int64),
                                    np.zeros(len(small.comparison_rows), dtype=np.int64))
    by_codes = small._replace(codes=((base_codes, base_codes), (comparison_codes, comparison_codes)),
                              sample_cells=None, tables=GivenTables(small_tables, (small.base_rows[:1],) * 2))
    with pytest.raises(ValueError, match="sample_cells"):
        node_column_scores_and_tables(by_codes, kl_divergence, threads=1)
