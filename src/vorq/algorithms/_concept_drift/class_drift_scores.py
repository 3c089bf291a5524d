"""Concept-drift scores of sides from their class counts, for the built-in measures in the C++ core.

A side of a concept-drift tree is given by how many of its rows fall in each (target class, feature
class) pair, in the base and in the comparison sample. Its score is the largest distance, over the
feature classes both samples hold, between the two samples' target shares within the class. For the
built-in measures the core computes the shares and the distances itself, and scores every candidate of
every split feature of a node in one call, the features on parallel threads; the values are those
SciPy gives for the same shares, bit for bit. A float column can also be handed over whole with the
node's row numbers: the core then takes its candidate thresholds at the node's quantile levels and
scores them in the same call, so the node's values are neither gathered nor sorted in Python; so can a
categorical column, as the category codes of all rows and the candidate of each code.
`_side_scores_reference`, `_node_split_scores_reference` and `_node_column_scores_reference` are the
plain NumPy and SciPy forms the core agrees with.
"""
from __future__ import annotations

import math
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from vorq import _core
from vorq._trees.column_status import FALLBACK, SCORED, SKIP
from vorq._trees.core_drift_measures import CORE_MEASURE_CODES, core_measure
from vorq.drift_measures import largest_class_value, rowwise_concept_drift_measure

__all__ = [
    "CategoricalSides",
    "CategoryCodes",
    "ClassCounts",
    "CodeTables",
    "ColumnThresholds",
    "ContinuousSides",
    "FeatureSideScores",
    "GivenTables",
    "HeldCodeScores",
    "HeldCodes",
    "NodeColumns",
    "NodeSides",
    "RankedValues",
    "both_sides",
    "conditionals",
    "core_measure",
    "node_column_scores",
    "node_column_scores_and_tables",
    "node_split_scores",
    "ranked_values",
    "side_scores",
]

# Per-side class counts: (sides, target classes, feature classes), and the rows counted per side.
ClassCounts = Tuple[np.ndarray, np.ndarray]

class ContinuousSides(NamedTuple):
    """A continuous split feature of a node: its values over the node's base and comparison rows (NaN
    on no left side) and the ascending thresholds (left: value <= threshold)."""

    base_values: np.ndarray
    comparison_values: np.ndarray
    thresholds: np.ndarray


class CategoricalSides(NamedTuple):
    """A categorical split feature of a node: each base and comparison row's position among the
    candidates (-1: equal to none) and the number of candidates (left: value == candidate)."""

    base_positions: np.ndarray
    comparison_positions: np.ndarray
    candidates: int


class FeatureSideScores(NamedTuple):
    """Per candidate: the scores of its left sides (row 0) and its right sides (row 1), whether each
    side is measured (an unmeasured side, without a counted base or comparison row, has no score),
    and the base rows on its left."""

    scores: np.ndarray
    measured: np.ndarray
    base_left_rows: np.ndarray

    @classmethod
    def of_sides(cls, left: Sequence[Optional[float]], right: Sequence[Optional[float]],
                 base_left_rows: Union[Sequence[int], np.ndarray]) -> "FeatureSideScores":
        """The same from the side scores as lists, None for an unmeasured side."""
        sides = [list(left), list(right)]
        scores = np.array([[0.0 if score is None else score for score in side] for side in sides],
                          dtype=np.float64).reshape(2, len(sides[0]))
        measured = np.array([[score is not None for score in side] for side in sides], dtype=bool).reshape(scores.shape)
        return cls(scores, measured, np.asarray(base_left_rows, dtype=np.int64))

    @property
    def left(self) -> List[Optional[float]]:
        return _with_unmeasured(self.scores[0], self.measured[0])

    @property
    def right(self) -> List[Optional[float]]:
        return _with_unmeasured(self.scores[1], self.measured[1])


def conditionals(counts: np.ndarray, rows: np.ndarray) -> np.ndarray:
    """Per side, the share of each target class within each feature class, divided in the order of
    the hook path: (count / rows) / (class rows / rows)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        side_rows = rows.astype(np.float64).reshape(-1, 1, 1)
        shares = counts.sum(axis=1, keepdims=True).astype(np.float64) / side_rows
        matrices: np.ndarray = counts.astype(np.float64) / side_rows / shares
        return matrices


def both_sides(left: np.ndarray, whole: ClassCounts) -> ClassCounts:
    """The class counts and counted rows of every candidate's left side followed by its right
    side, the right side being the node's counts minus the left."""
    whole_counts, whole_counted = whole
    left_counted = left.sum(axis=(1, 2))
    return np.concatenate([left, whole_counts - left]), np.concatenate([left_counted, whole_counted[0] - left_counted])


def _with_unmeasured(scores: np.ndarray, measured: np.ndarray) -> List[Optional[float]]:
    return [score if side_measured else None for score, side_measured in zip(scores.tolist(), measured.tolist())]


def side_scores(base: ClassCounts, comparison: ClassCounts, measure: Callable) -> List[Optional[float]]:
    """The score of every side given by its class counts in both samples, for a measure the core
    computes; None for a side without a counted base or comparison row."""
    scores, measured = _core.class_drift_side_scores(
        np.ascontiguousarray(base[0], dtype=np.int64), np.ascontiguousarray(base[1], dtype=np.int64),
        np.ascontiguousarray(comparison[0], dtype=np.int64), np.ascontiguousarray(comparison[1], dtype=np.int64),
        CORE_MEASURE_CODES[measure])
    return _with_unmeasured(scores, measured)


def _side_scores_reference(base: ClassCounts, comparison: ClassCounts, measure: Callable) -> List[Optional[float]]:
    base_matrices, comparison_matrices = conditionals(*base), conditionals(*comparison)
    rowwise = rowwise_concept_drift_measure(measure)
    assert rowwise is not None, "a measure the core computes has a row-wise form"
    measurable = ~(np.isnan(base_matrices).any(axis=1) | np.isnan(comparison_matrices).any(axis=1))
    base_columns = np.ascontiguousarray(base_matrices.transpose(0, 2, 1)[measurable])
    comparison_columns = np.ascontiguousarray(comparison_matrices.transpose(0, 2, 1)[measurable])
    with np.errstate(divide="ignore", invalid="ignore"):
        distances = np.asarray(rowwise(base_columns, comparison_columns), dtype=np.float64).tolist()
    scores, start = [], 0
    for count in measurable.sum(axis=1).tolist():
        scores.append(largest_class_value(distances[start:start + count]) if count else 0.0)
        start += count
    measured = (base[1] > 0) & (comparison[1] > 0)
    return _with_unmeasured(np.asarray(scores, dtype=np.float64), measured)


# A node's rows: the (target, feature) class codes of its base rows and of its comparison rows (-1: a
# missing value, counted in no class).
NodeCodes = Tuple[Tuple[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]


class NodeSides(NamedTuple):
    """What the sides of every candidate of a node are counted from: the node's class codes, its
    split features and the number of target and feature classes."""

    codes: NodeCodes
    continuous: Sequence[ContinuousSides]
    categorical: Sequence[CategoricalSides]
    n_target_classes: int
    n_feature_classes: int


def _feature_scores(scores: np.ndarray, measured: np.ndarray, base_left_rows: np.ndarray) -> FeatureSideScores:
    return FeatureSideScores(scores, measured, base_left_rows)


def _ints(values: Any) -> np.ndarray:
    return np.ascontiguousarray(values, dtype=np.int64)


def node_split_scores(sides: NodeSides, measure: Callable,
                      threads: int) -> Tuple[List[FeatureSideScores], List[FeatureSideScores]]:
    """The side scores of every candidate of every continuous and every categorical feature of a
    node, in one call of the core; `threads` (0: every core) changes only how fast they come."""
    node = _core.ClassDriftSplitInputs()
    (node.base_target, node.base_feature), (node.comparison_target, node.comparison_feature) = sides.codes
    node.continuous = [
        (np.ascontiguousarray(f.base_values, dtype=np.float64), np.ascontiguousarray(f.comparison_values,
         dtype=np.float64), np.ascontiguousarray(f.thresholds, dtype=np.float64)) for f in sides.continuous]
    node.categorical = [(_ints(f.base_positions), _ints(f.comparison_positions), int(f.candidates))
                        for f in sides.categorical]
    node.n_target_classes, node.n_feature_classes = int(sides.n_target_classes), int(sides.n_feature_classes)
    continuous_out, categorical_out = _core.class_drift_node_split_scores(node, CORE_MEASURE_CODES[measure],
                                                                          int(threads))
    return ([_feature_scores(*result) for result in continuous_out],
            [_feature_scores(*result) for result in categorical_out])


def _node_split_scores_reference(sides: NodeSides, measure: Callable,
                                 threads: int = 0) -> Tuple[List[FeatureSideScores], List[FeatureSideScores]]:
    codes, continuous, categorical, n_target_classes, n_feature_classes = sides
    def cells(target: np.ndarray, feature: np.ndarray, rows: np.ndarray) -> np.ndarray:
        present = rows & (target >= 0) & (feature >= 0)
        flat = np.bincount(target[present] * n_feature_classes + feature[present],
                           minlength=n_target_classes * n_feature_classes)
        return flat.reshape(n_target_classes, n_feature_classes).astype(np.int64)

    def both(target: np.ndarray, feature: np.ndarray, lefts: List[np.ndarray]) -> ClassCounts:
        whole = cells(target, feature, np.ones(len(target), dtype=bool))
        left = np.array([cells(target, feature, mask) for mask in lefts], dtype=np.int64).reshape(
            -1, n_target_classes, n_feature_classes)
        return both_sides(left, (whole[None], np.array([whole.sum()])))

    def scored(base_lefts: List[np.ndarray], comparison_lefts: List[np.ndarray]) -> FeatureSideScores:
        scores = _side_scores_reference(both(*codes[0], base_lefts), both(*codes[1], comparison_lefts), measure)
        count = len(base_lefts)
        return FeatureSideScores.of_sides(scores[:count], scores[count:], [int(mask.sum()) for mask in base_lefts])

    continuous_out = [scored([f.base_values <= t for t in f.thresholds], [f.comparison_values <= t for t in
                                                                            f.thresholds])
                      for f in continuous]
    categorical_out = [scored([f.base_positions == c for c in range(f.candidates)],
                              [f.comparison_positions == c for c in range(f.candidates)])
                       for f in categorical]
    return continuous_out, categorical_out




class CategoryCodes(NamedTuple):
    """A categorical split feature handed over whole: the category code of every base row and of every
    comparison row (-1: a missing value), the position of the candidate equal to each code (-1: none)
    and the number of candidates."""

    base_codes: np.ndarray
    comparison_codes: np.ndarray
    position_of_code: np.ndarray
    candidates: int


class HeldCodes(NamedTuple):
    """A categorical split feature handed over whole whose candidates are the codes the node's base rows
    hold, ascending, and last, when a base row's code is missing, the missing value: the code of every
    base row and of every comparison row (-1: a missing value) and the number of codes. The core finds
    the candidates as it counts the rows, in one walk of them."""

    base_codes: np.ndarray
    comparison_codes: np.ndarray
    n_codes: int


class HeldCodeScores(NamedTuple):
    """A `HeldCodes` column at a node: the codes its base rows hold, ascending, whether a base row's code
    is missing (the missing value is then the last candidate, on whose left no row lies), and the side
    scores of every candidate."""

    codes: np.ndarray
    missing: bool
    scores: FeatureSideScores


class CodeTables(NamedTuple):
    """The code tables of a node's `HeldCodes` columns, then of its tabled float columns' ranks
    (`NodeColumns.tabled_ranks`), one per sample: per column, per code, the node's rows of the code (a
    row of a missing class included) and their class counts by (target, feature) cell, as an int64
    array of (codes of the columns one after the other) x (1 + cells). Counts are integers: a child's
    tables are its parent's less its sibling's, to the last row."""

    base: np.ndarray
    comparison: np.ndarray


class GivenTables(NamedTuple):
    """A node's code tables handed to the core in place of its rows' counts: `tables`, less the counts
    of the base and comparison rows `less` (None: nothing taken off), which the tables must hold."""

    tables: CodeTables
    less: Optional[Tuple[np.ndarray, np.ndarray]] = None


class NodeColumns(NamedTuple):
    """A node's class codes and row numbers in both samples, its float columns (values over every base
    row, over every comparison row), the quantile levels their candidate thresholds are taken at, and
    its categorical columns; optionally, per float column, every base and every comparison row's rank
    among the distinct values of both samples (-1 for NaN) and those values ascending, -0.0 as 0.0,
    from which the core reads the same thresholds and sides faster on a node of many rows; the
    categorical columns whose candidates are the codes the node holds (`HeldCodes`); and optionally,
    in place of `codes` (then empty), every base and every comparison row's (target, feature) cell of
    the whole samples, target * n_feature_classes + feature (-1: a class missing),
    which the core reads at the node's row numbers, so that the node's codes need not be gathered; and
    optionally the `HeldCodes` columns' code tables (`GivenTables`, which need `sample_cells` to take
    rows off), read in place of counting the node's rows of those columns. The float columns at the
    ascending positions `tabled_ranks`, each with its ranks, have code tables of their ranks after the
    `HeldCodes` columns': a node of many rows reads its counts by rank off them."""

    codes: NodeCodes
    base_rows: np.ndarray
    comparison_rows: np.ndarray
    columns: Sequence[Tuple[np.ndarray, np.ndarray]]
    levels: Sequence[float]
    categories: Sequence[CategoryCodes]
    n_target_classes: int
    n_feature_classes: int
    ranks: Sequence[Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]]] = ()
    held: Sequence[HeldCodes] = ()
    sample_cells: Optional[Tuple[np.ndarray, np.ndarray]] = None
    tables: Optional[GivenTables] = None
    tabled_ranks: Sequence[int] = ()


class RankedValues(NamedTuple):
    """A column of numbers (or texts) of both samples coded by rank: its distinct present values,
    ascending (-0.0 as 0.0), and the code of every base and every comparison row among them (-1:
    missing). Equal values share a code. `NodeColumns.ranks` takes a float column's codes and values.
    `missing` is the column's missing value, the candidate a node holding one lists last."""

    values: np.ndarray
    base_codes: np.ndarray
    comparison_codes: np.ndarray
    missing: Any = math.nan


# Integers spanning at most this many values are ranked by counting them rather than sorting.
_COUNTED_SPAN = 1 << 20


def ranked_values(base: np.ndarray, comparison: np.ndarray) -> RankedValues:
    """The rank codes of a column's values over the base and the comparison rows (int64 or float64
    of one type). Integers of a narrow span are counted rather than sorted: a scan ranks every
    categorical column of its tables once."""
    pooled = np.concatenate([base, comparison])
    if pooled.dtype.kind in "iu" and len(pooled):
        low, high = int(pooled.min()), int(pooled.max())
        if high - low < _COUNTED_SPAN:
            held = np.bincount(pooled - low, minlength=high - low + 1) > 0
            codes = (np.cumsum(held) - 1)[pooled - low]
            values = (np.flatnonzero(held) + low).astype(pooled.dtype)
            return RankedValues(values, codes[:len(base)], codes[len(base):])
    return _sorted_ranks(base, comparison)


def _sorted_ranks(base: np.ndarray, comparison: np.ndarray) -> RankedValues:
    """`ranked_values` through NumPy's sorted distinct values."""
    pooled = np.concatenate([base, comparison])
    if pooled.dtype == np.float64:
        pooled = pooled + 0.0  # -0.0 and 0.0 are one value, written "0.0"
    values, codes = np.unique(pooled, return_inverse=True)
    codes = codes.astype(np.int64).reshape(-1)
    if len(values) and values[-1] != values[-1]:  # NaN, which NumPy orders last as one value
        values = values[:-1]
        codes[codes == len(values)] = -1
    return RankedValues(values, codes[:len(base)], codes[len(base):])


class ColumnThresholds(NamedTuple):
    """One column of `NodeColumns`: its status (`vorq._trees.column_status`: without a quantile level a
    median equal to the largest value is left to the caller, whose split search has a fallback
    candidate of its own), its candidate thresholds ascending (the distinct linear
    quantiles of the node's base values at the levels, their median without a level) and, where
    scored, their side scores."""

    status: int
    thresholds: List[float]
    scores: Optional[FeatureSideScores]


# Per float column its thresholds and their side scores, per categorical column its candidates' side
# scores, and per `HeldCodes` column its candidates and their side scores.
ColumnScores = Tuple[List[ColumnThresholds], List[FeatureSideScores], List[HeldCodeScores]]


def node_column_scores(node: NodeColumns, measure: Callable, threads: int) -> ColumnScores:
    """Per float column its thresholds and the side scores of every one of them, per categorical column
    the side scores of every candidate, and per `HeldCodes` column its candidates and their side
    scores, in one call of the core."""
    return node_column_scores_and_tables(node, measure, threads)[0]


def _core_inputs(node: NodeColumns) -> _core.ClassDriftNodeInputs:
    """The node as the core's column search takes it, each of its inputs by name."""
    inputs = _core.ClassDriftNodeInputs()
    (inputs.base_target, inputs.base_feature), (inputs.comparison_target, inputs.comparison_feature) = node.codes
    inputs.base_rows, inputs.comparison_rows = _ints(node.base_rows), _ints(node.comparison_rows)
    if node.sample_cells is not None:
        inputs.sample_cells = (_ints(node.sample_cells[0]), _ints(node.sample_cells[1]))
    inputs.threshold_columns = [
        (np.ascontiguousarray(base, dtype=np.float64), np.ascontiguousarray(comparison, dtype=np.float64))
        for base, comparison in node.columns]
    inputs.levels = np.asarray(node.levels, dtype=np.float64)
    inputs.threshold_ranks = list(node.ranks)
    inputs.tabled_ranks = list(node.tabled_ranks)
    inputs.category_columns = [
        (_ints(column.base_codes), _ints(column.comparison_codes), _ints(column.position_of_code),
         int(column.candidates)) for column in node.categories]
    inputs.held_columns = [(_ints(column.base_codes), _ints(column.comparison_codes), int(column.n_codes))
                           for column in node.held]
    if node.tables is not None:
        inputs.held_tables = (node.tables.tables.base, node.tables.tables.comparison, node.tables.less)
    inputs.n_target_classes, inputs.n_feature_classes = int(node.n_target_classes), int(node.n_feature_classes)
    return inputs


def node_column_scores_and_tables(node: NodeColumns, measure: Callable,
                                  threads: int) -> Tuple[ColumnScores, CodeTables, Optional[CodeTables]]:
    """`node_column_scores`, with the node's code tables (counted or given) and, where rows were taken
    off the given tables, the code tables of those rows."""
    thresholds, categories, held, tables, less = _core.class_drift_node_column_scores(
        _core_inputs(node), CORE_MEASURE_CODES[measure], int(threads))
    scores = ([ColumnThresholds(status, found.tolist(), _feature_scores(*scored) if status == SCORED else None)
               for status, found, scored in thresholds],
              [_feature_scores(*result) for result in categories],
              [HeldCodeScores(codes, bool(missing), _feature_scores(*scored)) for codes, missing, scored in held])
    return scores, CodeTables(*tables), None if less is None else CodeTables(*less)


def _code_tables_reference(node: NodeColumns, base_rows: np.ndarray, comparison_rows: np.ndarray) -> CodeTables:
    """The code tables of the `HeldCodes` columns and of the tabled float columns' ranks over the given
    rows, read through the samples' cells."""
    assert node.sample_cells is not None
    n_cells = node.n_target_classes * node.n_feature_classes
    # Per column of the tables: its codes in both samples and its number of codes.
    columns: List[Tuple[Tuple[np.ndarray, np.ndarray], int]] = [
        ((column.base_codes, column.comparison_codes), column.n_codes) for column in node.held]
    for position in node.tabled_ranks:
        ranks = node.ranks[position]
        assert ranks is not None
        columns.append(((ranks[0], ranks[1]), len(ranks[2])))
    tables = []
    for side, (cells, rows) in enumerate(zip(node.sample_cells, (base_rows, comparison_rows))):
        parts = []
        for sample_codes, n_codes in columns:
            codes = sample_codes[side][rows]
            row_cells = cells[rows]
            table = np.zeros((n_codes, 1 + n_cells), dtype=np.int64)
            coded = codes >= 0
            np.add.at(table[:, 0], codes[coded], 1)
            classed = coded & (row_cells >= 0)
            np.add.at(table, (codes[classed], 1 + row_cells[classed]), 1)
            parts.append(table)
        tables.append(np.concatenate(parts) if parts else np.zeros((0, 1 + n_cells), dtype=np.int64))
    return CodeTables(tables[0], tables[1])


def _node_column_scores_reference(node: NodeColumns, measure: Callable, threads: int = 0) -> ColumnScores:
    if node.sample_cells is not None:
        node = node._replace(codes=_codes_of_cells(node), sample_cells=None)
    return (_column_threshold_scores_reference(node, measure), _category_split_scores_reference(node, measure),
            _held_code_scores_reference(node, measure))


def _codes_of_cells(node: NodeColumns) -> NodeCodes:
    """The node's (target, feature) class codes of both samples from the samples' cells."""
    assert node.sample_cells is not None
    codes = []
    for cells, rows in zip(node.sample_cells, (node.base_rows, node.comparison_rows)):
        node_cells = cells[rows]
        codes.append((np.where(node_cells < 0, -1, node_cells // node.n_feature_classes),
                      np.where(node_cells < 0, -1, node_cells % node.n_feature_classes)))
    return codes[0], codes[1]


def _column_threshold_scores_reference(node: NodeColumns, measure: Callable) -> List[ColumnThresholds]:
    out = []
    for base_column, comparison_column in node.columns:
        values = base_column[node.base_rows] + 0.0
        if np.isnan(values).any():
            out.append(ColumnThresholds(FALLBACK, [], None))
            continue
        if len(values) == 0 or values.min() == values.max():
            out.append(ColumnThresholds(SKIP, [], None))
            continue
        with np.errstate(invalid="ignore"):  # a quantile between infinite values is NaN
            if len(node.levels):
                thresholds = np.unique(np.quantile(values, node.levels))
            else:
                thresholds = np.array([np.median(values)])
        if np.isnan(thresholds).any() or (not len(node.levels) and thresholds[0] == values.max()):
            out.append(ColumnThresholds(FALLBACK, [], None))
            continue
        sides = ContinuousSides(values, comparison_column[node.comparison_rows], thresholds)
        continuous, _ = _node_split_scores_reference(
            NodeSides(node.codes, [sides], [], node.n_target_classes, node.n_feature_classes), measure)
        out.append(ColumnThresholds(SCORED, thresholds.tolist(), continuous[0]))
    return out


def _category_split_scores_reference(node: NodeColumns, measure: Callable) -> List[FeatureSideScores]:
    def positions(codes: np.ndarray, rows: np.ndarray, position_of_code: np.ndarray) -> np.ndarray:
        node_codes = codes[rows]
        return np.where(node_codes < 0, -1, position_of_code[np.maximum(node_codes, 0)])

    sides = [CategoricalSides(positions(column.base_codes, node.base_rows, column.position_of_code),
                              positions(column.comparison_codes, node.comparison_rows, column.position_of_code),
                              column.candidates)
             for column in node.categories]
    _, categorical = _node_split_scores_reference(
        NodeSides(node.codes, [], sides, node.n_target_classes, node.n_feature_classes), measure)
    return categorical


def _held_code_scores_reference(node: NodeColumns, measure: Callable) -> List[HeldCodeScores]:
    out = []
    for column in node.held:
        base_codes = column.base_codes[node.base_rows]
        codes = np.unique(base_codes[base_codes >= 0]).astype(np.int64)
        missing = bool((base_codes < 0).any())
        position_of_code = np.full(column.n_codes, -1, dtype=np.int64)
        position_of_code[codes] = np.arange(len(codes))
        held = CategoryCodes(column.base_codes, column.comparison_codes, position_of_code, len(codes) + missing)
        scores = _category_split_scores_reference(node._replace(categories=[held]), measure)[0]
        out.append(HeldCodeScores(codes, missing, scores))
    return out
