"""The columns of a concept-drift tree's node that the C++ core searches, and the code tables a node's
children take from it: which columns each node hands the core (made at a growth's first node), the
core's search of the node being split, and what the tree's own candidate search would make of a
column that search answers.
"""
from __future__ import annotations

from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple

import numpy as np

from vorq._trees.column_status import FALLBACK, SCORED
from vorq._trees.split_search import quantile_levels
from vorq.algorithms._concept_drift.class_drift_scores import (
    CategoryCodes,
    ColumnThresholds,
    FeatureSideScores,
    HeldCodes,
    NodeColumns,
    RankedValues,
    node_column_scores_and_tables,
)
from vorq.algorithms._concept_drift.columns import ColumnCodes
from vorq.algorithms._concept_drift.growth_plan import (
    CODES,
    RANKS,
    VALUES,
    CountedCodes,
    GrowingTree,
    GrowthPlan,
    TreeSearch,
    growth_plan,
)
from vorq.algorithms._concept_drift.node_code_tables import NodeTables
from vorq.algorithms._concept_drift.side_scores import NodeClasses
from vorq.algorithms.abstract_decision_tree import TreeNode

__all__ = ["ColumnSearch", "NodeSearch", "Search", "SearchedColumns"]


class NodeSearch(NamedTuple):
    """The core's search of a node's columns: per float feature its thresholds and side scores; per
    categorical feature the node's values it took the candidates from (None: read off its codes) and
    the candidates; and per categorical feature with a split the side scores of its candidates."""

    node: TreeNode
    columns: Dict[Any, ColumnThresholds]
    categories: Dict[Any, Tuple[Any, list]]
    category_scores: Dict[Any, FeatureSideScores]
    # The node's quantile step and levels.
    step: float
    levels: List[float]



class SearchedColumns(NamedTuple):
    """The columns the core searches at every node of a growth: the VALUES columns with their values
    and ranks, the RANKS columns with their codes, the CODES columns, and every row's class cell."""

    floats: Dict[Any, Tuple[np.ndarray, np.ndarray]]
    float_values: List[Tuple[np.ndarray, np.ndarray]]
    float_ranks: List[Tuple[np.ndarray, np.ndarray, np.ndarray]]
    held: Dict[Any, RankedValues]
    # Each RANKS column's distinct values as a list, which a node's codes pick its candidates from.
    held_values: List[list]
    held_codes: List[HeldCodes]
    coded: List[Any]
    cells: Tuple[np.ndarray, np.ndarray]
    # The VALUES columns (positions among `float_values`) whose ranks the code tables count.
    tabled_ranks: List[int]

    @property
    def tabled(self) -> bool:
        """Whether the core counts code tables of the nodes, which their children may take."""
        return bool(self.held_codes or self.tabled_ranks)


# A search of a node's feature: (feature, its candidates or None, whether categorical).
Search = Tuple[Any, Optional[list], bool]

# The class codes of a node handed to the core as its samples' cells: none of its rows.
_NO_CODES = (np.empty(0, dtype=np.int64), np.empty(0, dtype=np.int64))


class ColumnSearch:
    """The node search's choice of columns for one growth: the growth's plan (each column's path), the
    columns it hands the core at every node, the core's search of the node being split, and the code
    tables the node's children may take from it."""

    def __init__(self, tree: GrowingTree, owner: type, columns: ColumnCodes, search: TreeSearch):
        self.tree = tree
        self._owner = owner
        # The tree's columns as the node search reads them, and the tree's own search.
        self.columns = columns
        self.tree_search = search
        self._plan: Optional[GrowthPlan] = None
        self._paths: Optional[Dict[Any, int]] = None
        self._search: Optional[NodeSearch] = None
        self._columns: Optional[SearchedColumns] = None
        # The code tables a node's children may take from it.
        self.tables = NodeTables()

    @property
    def plan(self) -> GrowthPlan:
        if self._plan is None:
            self._plan = growth_plan(self.tree, self._owner, self.columns)
        return self._plan

    def path_of(self, feature: Any) -> Optional[int]:
        if self._paths is None:
            self._paths = {column: path for column, path, _ in self.plan.columns}
        return self._paths.get(feature)

    def searched(self, anode: TreeNode) -> Optional[NodeSearch]:
        search = self._search
        return search if search is not None and search.node is anode else None

    def float_search(self, anode: TreeNode, feature: Any) -> Optional[ColumnThresholds]:
        """The core's search of a float feature for this node, when it searched it to the end."""
        search = self.searched(anode)
        column = search.columns.get(feature) if search is not None else None
        return column if column is not None and column.status != FALLBACK else None

    def _answered(self, anode: TreeNode, feature: Any) -> Optional[Search]:
        """What the tree's candidate search would make of a feature the node search read to the end or
        took the candidates of; None for a feature the tree's search is handed."""
        search = self.searched(anode)
        if search is None or not self.plan.answers_searches:
            return None
        column = self.float_search(anode, feature)
        if column is not None:
            return feature, column.thresholds if column.status == SCORED else None, False
        searched = search.categories.get(feature)
        if searched is not None:
            return feature, searched[1] if len(searched[1]) >= 2 else None, True
        return None

    def node_searches(self, anode: TreeNode) -> Iterator[Search]:
        """The searches of the node's split features in column order, as the tree's `_split_searches`
        makes them (the growth plan serves only a tree that keeps it): the core's answers, and the
        tree's own search of every other feature, made as it is reached."""
        rows: List[Optional[np.ndarray]] = [None]  # the node's row numbers as an index, made once
        for feature, _, _ in self.plan.columns:
            answered = self._answered(anode, feature)
            yield answered if answered is not None else self.tree_search.feature_search(anode, feature, rows)

    def search(self, anode: TreeNode, classes: NodeClasses, measure: Any, counted: CountedCodes,
               threads: int) -> NodeSearch:
        """The search of the node's columns in one call of the core: the thresholds and side scores of
        every VALUES column, taken at the node's quantile levels, and the side scores of every RANKS
        and CODES column's candidates."""
        columns = self._searched_columns(counted)
        categories: Dict[Any, Tuple[Any, list]] = {}
        rows: List[Optional[np.ndarray]] = [None]
        for feature in columns.coded:
            values = self.tree_search.candidate_values(anode, feature, rows)
            categories[feature] = (values, self.tree_search.categorical_search(feature, values))
        split = {feature: candidates for feature, (_, candidates) in categories.items() if len(candidates) >= 2}
        step, levels = quantile_levels(self.tree.min_samples, anode.number_of_samples)
        given, sibling = self.tables.given(anode, self.tree.nodes) if columns.tabled else (None, None)
        node = NodeColumns((_NO_CODES, _NO_CODES), classes.x_rows, classes.y_rows, columns.float_values, levels,
                           [self._category_codes(feature, candidates) for feature, candidates in split.items()],
                           *counted.shape, columns.float_ranks, columns.held_codes, columns.cells, given,
                           columns.tabled_ranks)
        if columns.float_values or split or columns.held_codes:
            (thresholds, category_scores, held_scores), tables, sibling_tables = node_column_scores_and_tables(
                node, measure, threads)
            if columns.tabled:
                self.tables.searched(anode, tables, sibling, sibling_tables)
        else:
            thresholds, category_scores, held_scores = [], [], []
        scored = dict(zip(split, category_scores))
        for (feature, read), values, found in zip(columns.held.items(), columns.held_values, held_scores):
            candidates = [values[code] for code in found.codes.tolist()] + ([read.missing] if found.missing else [])
            categories[feature] = (None, candidates)
            if len(candidates) >= 2:
                scored[feature] = found.scores
        self._search = NodeSearch(anode, dict(zip(columns.floats, thresholds)), categories, scored, step, levels)
        return self._search

    def _searched_columns(self, counted: CountedCodes) -> SearchedColumns:
        """What the node search hands the core of every node of the growth alike, made at its first node."""
        if self._columns is None:
            floats: Dict[Any, Tuple[np.ndarray, np.ndarray]] = {}
            held: Dict[Any, RankedValues] = {}
            coded: List[Any] = []
            for feature, path, read in self.plan.columns:
                if path == VALUES:
                    floats[feature] = read
                elif path == RANKS:
                    # The node's candidates are the codes its base rows hold, which the core finds as it
                    # counts them; no value is gathered.
                    held[feature] = read
                elif path == CODES:
                    coded.append(feature)
            cells = (counted.base[2], counted.comparison[2])
            ranks = [self.columns.float_ranks(feature) for feature in floats]
            self._columns = SearchedColumns(
                floats, list(floats.values()), ranks, held,
                [read.values.tolist() for read in held.values()],
                [HeldCodes(read.base_codes, read.comparison_codes, len(read.values)) for read in held.values()], coded,
                # The core reads the node's cells at its row numbers: its codes are not gathered for the call.
                cells, _tabled_ranks(ranks, len(cells[0]) + len(cells[1]), counted.shape))
        return self._columns

    def _category_codes(self, feature: Any, candidates: list) -> CategoryCodes:
        base_codes, comparison_codes, position_of_code = self.columns.category_positions(feature, candidates)
        return CategoryCodes(base_codes, comparison_codes, position_of_code, len(candidates))


# A float column's ranks are counted into the code tables when its table holds at most one count per
# this many rows of the samples: a large node then reads its thresholds' sides off a walk of the table
# rather than of its rows, and its larger child takes the table less its sibling's rows.
_ROWS_PER_RANK_TABLE_COUNT = 16


def _tabled_ranks(ranks: List[Tuple[np.ndarray, np.ndarray, np.ndarray]], sample_rows: int,
                  shape: Tuple[int, int]) -> List[int]:
    """The positions of the float columns whose ranks the code tables count."""
    width = 1 + shape[0] * shape[1]
    return [position for position, (_, _, distinct) in enumerate(ranks)
            if len(distinct) * width * _ROWS_PER_RANK_TABLE_COUNT <= sample_rows]

