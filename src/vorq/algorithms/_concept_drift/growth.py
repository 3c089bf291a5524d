"""The node search of the concept-drift tree: which path each split column takes, and the candidates
and scores of a node's columns found along those paths in the C++ core.

A tree owns one `NodeGrowth` per growth, which holds what the growth reads at every node: its plan
(the hooks the tree keeps and each column's path), the class codes of every row, the node being
split with its class counts, and the core's search of that node's columns. The growth reads the tree
through `GrowingTree`, which lists every member it reads, and its columns through the `ColumnCodes` it
is handed; it answers what the core searched of a node and hands the rest to the tree's own search
(`TreeSearch`), and never imports the tree's module.
"""
from __future__ import annotations

import bisect
import itertools
import logging
import math
from typing import Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Protocol, Tuple, Union

import numpy as np

from vorq import _core
from vorq._trees.column_status import FALLBACK, SCORED
from vorq._trees.hooks import keeps_hooks
from vorq._trees.split_search import quantile_levels
from vorq._trees.tree_rules import divides_rows_at_once, first_best_at_once, side_scores_at_once
from vorq._kernel_inputs import INT64_MAX, INT64_MIN
from vorq.algorithms._concept_drift.class_drift_scores import (
    CategoricalSides,
    CategoryCodes,
    ClassCounts,
    ColumnThresholds,
    ContinuousSides,
    FeatureSideScores,
    HeldCodes,
    NodeColumns,
    NodeSides,
    RankedValues,
    both_sides,
    core_measure,
    node_column_scores_and_tables,
    node_split_scores,
)
from vorq.algorithms._concept_drift.columns import ColumnCodes
from vorq.algorithms._concept_drift.node_code_tables import NodeTables
from vorq.algorithms._node_codes import gather_codes
from vorq.algorithms.abstract_decision_tree import BaseDecisionTree, TreeNode, VorqBaseDecisionTree
from vorq.utils import thread_count

__all__ = [
    "CODES",
    "CountedCodes",
    "GrowingTree",
    "HOOK",
    "NodeGrowth",
    "RANKS",
    "SWEPT",
    "TreeSearch",
    "VALUES",
    "column_path",
]

# The inputs of one split feature's side counts.
FeatureSides = Union[ContinuousSides, CategoricalSides]

# The paths of a split column through the node search (see `column_path`).
VALUES, RANKS, CODES, SWEPT, HOOK = range(5)

# The scores the arrays compare as Python compares them.
_FLOAT_SCORES = {float, np.float64, type(None)}

# The hooks each path of the growth stands for: a tree class that overrides one of them gets its own
# answers. By the class that owns them: the concept-drift tree's, the engine's and the base tree's.
_SCORING_HOOKS = ("calculate_score", "score_split", "score_split_categorical", "score_split_continuous",
                  "_score_masked_segment", "get_counter_values", "calculate_conditionals", "is_categorical")
_ACCESSOR_HOOKS = ("get_x_masked_feature", "get_y_masked_feature")
_NODE_HOOKS = ("_candidate_scores", "_split_searches")
_SEARCH_HOOKS = ("_candidate_values", "_categorical_search", "_continuous_search", "_feature_search")
_CANDIDATE_HOOKS = ("_categorical_candidates", "_continuous_candidates")
_OFFER_HOOKS = ("_offer_all", "_offer", "better_split_score")


class CountedCodes(NamedTuple):
    """Per sample (base, comparison), every row's target and feature class code and its (target,
    feature) cell, -1 throughout for a row with a missing value; and the number of target and of
    feature classes."""

    base: Tuple[np.ndarray, np.ndarray, np.ndarray]
    comparison: Tuple[np.ndarray, np.ndarray, np.ndarray]
    shape: Tuple[int, int]


class GrowingTree(Protocol):
    """What the growth reads of its tree: the roles and bounds of the growth, the class codes and the
    scores of its rows, and the scoring hooks it hands a node's candidates back to. Typed here, a
    member renamed or retyped in the tree fails the type check where the tree makes its growth."""

    @property
    def logger(self) -> logging.Logger: ...

    @property
    def measure(self) -> Any: ...

    @property
    def min_samples(self) -> int: ...

    @property
    def maximize(self) -> bool: ...

    @property
    def x_columns(self) -> List[Any]: ...

    @property
    def nodes(self) -> List[TreeNode]: ...

    def is_categorical(self, acolumn: Any) -> bool: ...

    def is_continuous(self, acolumn: Any) -> bool: ...

    def is_split_feature(self, acolumn: Any) -> bool: ...

    def counted_codes(self) -> CountedCodes: ...

    def swept_scores(self, base: ClassCounts, comparison: ClassCounts) -> List[Any]: ...

    def hook_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]: ...


class TreeSearch(NamedTuple):
    """The tree's own hooks of the candidate search and of the offers, which a tree class may override,
    as the tree hands them its growth: the search of one feature of a node, a node's values of a
    feature, a categorical feature's candidates from those values, and the offer of a feature's
    candidates with their scores. The growth hands them what the core did not answer."""

    feature_search: Callable[[TreeNode, Any, List[Optional[np.ndarray]]], Tuple[Any, Optional[list], bool]]
    candidate_values: Callable[[TreeNode, Any, List[Optional[np.ndarray]]], Any]
    categorical_search: Callable[[Any, Any], list]
    offer_all: Callable[[Any, list, Iterable[Any], bool, List[Any]], None]


class NodeClasses:
    """A node's base and comparison rows, the node's class counts in each sample (`base_whole`,
    `comparison_whole`), and its rows' (target, feature) class codes (`base`, `comparison`), the counts
    and the codes each counted or picked out when first read: most nodes are leaves, scored by the
    split that made them, and a node searched at once in the core is counted there."""

    def __init__(self, x_rows: np.ndarray, y_rows: np.ndarray, counted: CountedCodes):
        self.x_rows = x_rows
        self.y_rows = y_rows
        self._counted = counted
        self._wholes: Optional[Tuple[ClassCounts, ClassCounts]] = None
        self._codes: Optional[Tuple[Tuple[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]] = None

    @property
    def base_whole(self) -> ClassCounts:
        return self._counted_wholes()[0]

    @property
    def comparison_whole(self) -> ClassCounts:
        return self._counted_wholes()[1]

    def _counted_wholes(self) -> Tuple[ClassCounts, ClassCounts]:
        if self._wholes is None:
            counted = self._counted
            wholes = []
            for cells, rows in ((counted.base[2], self.x_rows), (counted.comparison[2], self.y_rows)):
                _, whole, missing = gather_codes((), cells, rows, counted.shape[0] * counted.shape[1])
                wholes.append((whole.reshape(1, *counted.shape), np.array([len(rows) - missing])))
            self._wholes = (wholes[0], wholes[1])
        return self._wholes

    @property
    def base(self) -> Tuple[np.ndarray, np.ndarray]:
        return self._picked()[0]

    @property
    def comparison(self) -> Tuple[np.ndarray, np.ndarray]:
        return self._picked()[1]

    def _picked(self) -> Tuple[Tuple[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]:
        if self._codes is None:
            counted, n_cells = self._counted, self._counted.shape[0] * self._counted.shape[1]
            (base_target, base_feature), _, _ = gather_codes(counted.base[:2], counted.base[2], self.x_rows, n_cells)
            (comparison_target, comparison_feature), _, _ = gather_codes(
                counted.comparison[:2], counted.comparison[2], self.y_rows, n_cells)
            self._codes = ((base_target, base_feature), (comparison_target, comparison_feature))
        return self._codes


def column_path(tree: GrowingTree, columns: ColumnCodes, feature: Any) -> Tuple[int, Any]:
    """The path a split column takes through the node search, and what the path reads of it. The one
    place a column's path is chosen:

    =======  ==========================================  ============================================
    path     the column                                  at each node
    =======  ==========================================  ============================================
    VALUES   continuous, numbers float64 holds exactly   the core reads the node's values by row
             in both samples (read as float64)           number, takes the thresholds at the node's
                                                         quantile levels and scores them; a node it
                                                         leaves to the caller (`FALLBACK`) goes on
                                                         as SWEPT
    RANKS    categorical, numbers of one type in both    the candidates are read off the codes of the
             samples, or texts beside one kind of        node's base rows, the core scores them
             missing value (coded by rank)
    CODES    categorical, of any other values            the candidates come from the node's values,
                                                         the core scores them by category code
    SWEPT    continuous, of any other values (integers   the candidate search gives the thresholds;
             beyond float64's exact range among them)    the core counts their sides from the values
                                                         (by rank for integers beyond float64's exact
                                                         range) and scores them
    HOOK     of neither kind                             searched without candidates
    =======  ==========================================  ============================================

    A column whose candidate sides the core cannot count (values that are not numbers) is scored by
    the hooks at that node; the rows without a value of a column are on the right of its every
    threshold, as the right child takes them. Which of
    these paths serve the tree at all is the growth plan's (`NodeGrowth.plan`): with a user's measure
    the core counts the sides and the measure is called per class; with overridden hooks every column
    is scored hook by hook.
    """
    if tree.is_categorical(feature):
        ranked = columns.ranked_categories(feature)
        return (CODES, None) if ranked is None else (RANKS, ranked)
    if tree.is_continuous(feature):
        floats = columns.float_columns(feature)
        return (SWEPT, None) if floats is None else (VALUES, floats)
    return HOOK, None


class GrowthPlan(NamedTuple):
    """What serves a growth, from the hooks its tree keeps: the built-in scoring hooks, so that the core
    counts the sides (`sweeps`); with a measure the core computes too, one search of every column of
    a node (`at_once`); the candidate searches answered from that search (`answers_searches`, without
    debug records), and the best split taken from the arrays of every score (`offers_at_once`). And
    every split feature in column order with its path (`column_path`)."""

    sweeps: bool
    at_once: bool
    answers_searches: bool
    offers_at_once: bool
    columns: List[Tuple[Any, int, Any]]


def growth_plan(tree: GrowingTree, owner: type, columns: ColumnCodes) -> GrowthPlan:
    """The plan of a growth of `tree`, an instance of the tree class `owner`, on the columns `columns`."""
    sweeps = keeps_hooks(tree, owner, *_SCORING_HOOKS) and keeps_hooks(tree, BaseDecisionTree, *_ACCESSOR_HOOKS)
    at_once = core_measure(tree.measure) is not None and sweeps and keeps_hooks(tree, owner, *_NODE_HOOKS)
    answers = not tree.logger.isEnabledFor(logging.DEBUG) and keeps_hooks(tree, owner, *_SEARCH_HOOKS) and \
        keeps_hooks(tree, BaseDecisionTree, *_CANDIDATE_HOOKS)
    offers = at_once and keeps_hooks(tree, owner, "_scored_searches") and keeps_hooks(
        tree, VorqBaseDecisionTree, *_OFFER_HOOKS)
    paths = [(feature, *column_path(tree, columns, feature)) for feature in tree.x_columns
             if tree.is_split_feature(feature)]
    return GrowthPlan(sweeps, at_once, answers, offers, paths)


class _NodeSearch(NamedTuple):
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


# The split scores of a node's candidates in one array, whether each has one, and where each feature's
# candidates start and end in them.
SplitScoreArrays = Tuple[np.ndarray, np.ndarray, List[int]]

class _SearchedColumns(NamedTuple):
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

# The paths whose candidates' sides are the rows a child split by the candidate holds: the core reads the
# very values (VALUES) or codes (RANKS) the child is split by.
_SIDE_PATHS = (VALUES, RANKS)


class _ChosenSides(NamedTuple):
    """The split a node's growth chose from the core's scores: the node, the feature and candidate, the
    scores of the candidate's left and right side as `calculate_score` gives a node's (None for a side
    not measured), and the base rows on its left."""

    node: TreeNode
    feature: Any
    value: Any
    left: Optional[float]
    right: Optional[float]
    base_left_rows: int

    @classmethod
    def of(cls, node: TreeNode, feature: Any, value: Any, side: FeatureSideScores, position: int) -> "_ChosenSides":
        (left, right), (left_measured, right_measured) = side.scores[:, position].tolist(), \
            side.measured[:, position].tolist()
        return cls(node, feature, value, left if left_measured else None, right if right_measured else None,
                   int(side.base_left_rows[position]))


def _same_value(split_value: Any, candidate: Any) -> bool:
    """Whether the value a child is split by is the candidate itself, of the same type."""
    return type(split_value) is type(candidate) and bool(split_value == candidate)



class NodeGrowth:
    """The state of one growth of a concept-drift tree, which every node of it reads: the plan, the
    class codes of every row, the node being split with its class counts and the core's search of its
    columns; and the tree's columns and its own search, which the growth hands what it does not answer."""

    def __init__(self, tree: GrowingTree, owner: type, columns: ColumnCodes, search: TreeSearch,
                 codes: Optional[CountedCodes] = None):
        self.tree = tree
        self._owner = owner
        # The tree's columns as the node search reads them, and the tree's own search.
        self.columns = columns
        self.tree_search = search
        self._plan: Optional[GrowthPlan] = None
        # The class codes of the growth under way (None outside a growth: asked of the tree).
        self.codes = codes
        self._node: Optional[Tuple[TreeNode, NodeClasses]] = None
        self._search: Optional[_NodeSearch] = None
        self._columns: Optional[_SearchedColumns] = None
        # The sides of the split last chosen from the core's scores, and the scores of the children
        # made of them, by child, until each child is scored.
        self._chosen: Optional[_ChosenSides] = None
        self._thread_count: Optional[int] = None
        self._paths: Optional[Dict[Any, int]] = None
        self._child_scores: Dict[int, Tuple[TreeNode, Any]] = {}
        # The code tables a node's children may take from it.
        self._tables = NodeTables()

    def finish(self) -> None:
        """Lets go of what the growth held for its nodes: the growth is over."""
        self.codes = None
        self._tables.clear()

    @property
    def plan(self) -> GrowthPlan:
        if self._plan is None:
            self._plan = growth_plan(self.tree, self._owner, self.columns)
        return self._plan

    def counted_codes(self) -> CountedCodes:
        return self.codes if self.codes is not None else self.tree.counted_codes()

    def _threads(self) -> int:
        # Read once per growth, at its first node: a growth is part of one scan.
        if self._thread_count is None:
            self._thread_count = thread_count()
        return self._thread_count

    def _path_of(self, feature: Any) -> Optional[int]:
        if self._paths is None:
            self._paths = {column: path for column, path, _ in self.plan.columns}
        return self._paths.get(feature)

    def class_shape(self) -> Tuple[int, int]:
        return self.counted_codes().shape

    def node_classes(self, anode: TreeNode) -> NodeClasses:
        """The node's rows and their class codes, made once per node: growth asks for the node's
        score and then for every candidate of every feature of the same node."""
        cached = self._node
        if cached is not None and cached[0] is anode:
            return cached[1]
        classes = NodeClasses(np.asarray(anode.x_int_mask, dtype=np.intp), np.asarray(anode.y_int_mask, dtype=np.intp),
                              self.counted_codes())
        self._node = (anode, classes)
        return classes

    # ------------------------------------------------------------------ the children of a chosen split

    def child_made(self, parent: TreeNode, feature: Any, split_value: Any, left: bool, child: TreeNode) -> None:
        """Keeps the score of a child of the split last chosen from the core's scores: the score of the
        side it holds, as the core scored that side from the very rows the child holds (its column's
        candidates are the values and codes the child is split by, the split value is the candidate
        and the child holds as many base rows as the side), so that the child need not be counted
        again to be scored."""
        chosen = self._chosen
        if chosen is None or chosen.node is not parent or chosen.feature != feature:
            return
        if not _same_value(split_value, chosen.value) or self._path_of(feature) not in _SIDE_PATHS:
            return
        rows = chosen.base_left_rows if left else parent.number_of_samples - chosen.base_left_rows
        if child.number_of_samples == rows:
            self._child_scores[id(child)] = (child, chosen.left if left else chosen.right)

    def known_score(self, anode: TreeNode) -> Tuple[bool, Any]:
        """(True, the score) of a child whose score the split that made it gave; (False, None) else."""
        known = self._child_scores.pop(id(anode), None)
        if known is None or known[0] is not anode:
            return False, None
        return True, known[1]

    # ------------------------------------------------------------------ what the searched node answers

    def _searched(self, anode: TreeNode) -> Optional[_NodeSearch]:
        search = self._search
        return search if search is not None and search.node is anode else None

    def _float_search(self, anode: TreeNode, feature: Any) -> Optional[ColumnThresholds]:
        """The core's search of a float feature for this node, when it searched it to the end."""
        search = self._searched(anode)
        column = search.columns.get(feature) if search is not None else None
        return column if column is not None and column.status != FALLBACK else None

    def _answered(self, anode: TreeNode, feature: Any) -> Optional[Search]:
        """What the tree's candidate search would make of a feature the node search read to the end or
        took the candidates of; None for a feature the tree's search is handed."""
        search = self._searched(anode)
        if search is None or not self.plan.answers_searches:
            return None
        column = self._float_search(anode, feature)
        if column is not None:
            return feature, column.thresholds if column.status == SCORED else None, False
        searched = search.categories.get(feature)
        if searched is not None:
            return feature, searched[1] if len(searched[1]) >= 2 else None, True
        return None

    def _node_searches(self, anode: TreeNode) -> Iterator[Search]:
        """The searches of the node's split features in column order, as the tree's `_split_searches`
        makes them (the growth plan serves only a tree that keeps it): the core's answers, and the
        tree's own search of every other feature, made as it is reached."""
        rows: List[Optional[np.ndarray]] = [None]  # the node's row numbers as an index, made once
        for feature, _, _ in self.plan.columns:
            answered = self._answered(anode, feature)
            yield answered if answered is not None else self.tree_search.feature_search(anode, feature, rows)

    # ------------------------------------------------------------------ the side counts and scores

    def feature_sides(self, classes: NodeClasses, feature: Any, candidates: list,
                      categorical: bool) -> Optional[FeatureSides]:
        """What the side counts of every candidate of the feature are made from, or None when the
        feature's values are not of a kind the core counts."""
        columns = self.columns
        x_rows, y_rows = classes.x_rows, classes.y_rows
        if categorical:
            base_positions, comparison_positions = columns.candidate_positions(feature, candidates, x_rows, y_rows)
            return CategoricalSides(base_positions, comparison_positions, len(candidates))
        thresholds = np.asarray(candidates, dtype=np.float64)
        base_values = columns.numbers_at(feature, x_rows, comparison=False)
        comparison_values = columns.numbers_at(feature, y_rows, comparison=True)
        if base_values is None or comparison_values is None:
            # Integers beyond float64's exact range are compared by rank: a row lies left of a
            # threshold exactly when its rank is at most that of the largest value at or below it.
            ranked = columns.ranked_numbers(feature)
            if ranked is None or ranked.values.dtype.kind not in "iu":
                return None
            return ContinuousSides(ranked.base_codes[x_rows].astype(np.float64),
                                   ranked.comparison_codes[y_rows].astype(np.float64),
                                   _rank_thresholds(ranked.values, candidates))
        return ContinuousSides(base_values, comparison_values, thresholds)

    def side_counts(self, classes: NodeClasses, sides: FeatureSides) -> Tuple[ClassCounts, ClassCounts]:
        """((class counts, rows) of the base rows, the same of the comparison rows) on the left of
        every candidate."""
        return side_counts(classes.base, classes.comparison, sides, self.class_shape())

    def candidate_scores(self, anode: TreeNode, feature: Any, candidates: list,
                         categorical: bool) -> Optional[List[Any]]:
        """The split score of every candidate of a feature from its side counts in the core, the sides
        scored by the tree's measure; None where the core cannot count them."""
        classes = self.node_classes(anode)
        sides = self.feature_sides(classes, feature, candidates, categorical)
        if sides is None:
            return None
        (base_left, base_rows), (comparison_left, _) = self.side_counts(classes, sides)
        # Left sides first, then right sides (the node's rows minus the left).
        scores = self.tree.swept_scores(both_sides(base_left, classes.base_whole),
                                        both_sides(comparison_left, classes.comparison_whole))
        count = len(candidates)
        arrays = self.split_score_arrays([FeatureSideScores.of_sides(scores[:count], scores[count:], base_rows)],
                                         anode.number_of_samples)
        return listed_split_scores(arrays)[0]

    def split_score_arrays(self, scored: List[FeatureSideScores], node_rows: int) -> SplitScoreArrays:
        """`_split_score` of every candidate of every feature, in one pass over them all (most nodes
        have few candidates a feature, too few to pay for a pass each): the scores, whether each has
        one, and where each feature's candidates start and end."""
        bounds = list(itertools.accumulate((len(feature.base_left_rows) for feature in scored), initial=0))
        if not scored:
            return np.empty(0), np.empty(0, dtype=bool), bounds
        scores = np.concatenate([feature.scores for feature in scored], axis=1)
        measured = np.concatenate([feature.measured for feature in scored], axis=1)
        num_lhs = np.concatenate([feature.base_left_rows for feature in scored])
        num_rhs = node_rows - num_lhs
        tree = self.tree
        values, present = side_scores_at_once(scores[0], scores[1], measured[0], measured[1], num_lhs, num_rhs,
                                              tree.min_samples, tree.maximize)
        present &= divides_rows_at_once(num_lhs, num_rhs)
        return values, present, bounds

    # ------------------------------------------------------------------ the node searched at once

    def node_scores(self, anode: TreeNode) -> Tuple[List[Search], List[Optional[FeatureSideScores]],
                                                    SplitScoreArrays]:
        """The node's searches (feature, candidates, categorical) in column order; per search the side
        scores the core gave its candidates (None where the hooks score them); and the split scores of
        every candidate with side scores, all in one array."""
        tree = self.tree
        measure = core_measure(tree.measure)
        assert measure is not None  # the node is scored at once only for a measure of the core
        # The float and the categorical columns searched and scored by the core from the node's row
        # numbers; then every feature's candidates, the rest of the features scored in one call.
        classes = self.node_classes(anode)
        self._search = self._searched_node(anode, classes, measure)
        searches = list(self._node_searches(anode))
        inputs = [None if candidates is None else self._search_inputs(anode, classes, feature, candidates, categorical)
                  for feature, candidates, categorical in searches]
        continuous = [sides for sides in inputs if isinstance(sides, ContinuousSides)]
        continuous_scores = iter(node_split_scores(NodeSides(
            (classes.base, classes.comparison), continuous, [], *self.class_shape()), measure,
            self._threads())[0] if continuous else [])
        scored = [next(continuous_scores) if isinstance(sides, ContinuousSides) else sides for sides in inputs]
        arrays = self.split_score_arrays([side for side in scored if side is not None], anode.number_of_samples)
        return searches, scored, arrays

    def _search_inputs(self, anode: TreeNode, classes: NodeClasses, feature: Any, candidates: list,
                       categorical: bool) -> Union[None, ContinuousSides, FeatureSideScores]:
        """The side scores the core already gave a feature's candidates, else the continuous sides they
        are counted from; None where the hooks score them."""
        if categorical:
            search = self._searched(anode)
            return search.category_scores.get(feature) if search is not None else None
        column = self._float_search(anode, feature)
        if column is not None and column.scores is not None:
            return column.scores
        sides = self.feature_sides(classes, feature, candidates, categorical)
        return sides if isinstance(sides, ContinuousSides) else None

    def _searched_node(self, anode: TreeNode, classes: NodeClasses, measure: Any) -> _NodeSearch:
        """The search of the node's columns in one call of the core: the thresholds and side scores of
        every VALUES column, taken at the node's quantile levels, and the side scores of every RANKS
        and CODES column's candidates."""
        columns = self._searched_columns()
        categories: Dict[Any, Tuple[Any, list]] = {}
        rows: List[Optional[np.ndarray]] = [None]
        for feature in columns.coded:
            values = self.tree_search.candidate_values(anode, feature, rows)
            categories[feature] = (values, self.tree_search.categorical_search(feature, values))
        split = {feature: candidates for feature, (_, candidates) in categories.items() if len(candidates) >= 2}
        step, levels = quantile_levels(self.tree.min_samples, anode.number_of_samples)
        counted = self.counted_codes()
        given, sibling = self._tables.given(anode, self.tree.nodes) if columns.tabled else (None, None)
        node = NodeColumns((_NO_CODES, _NO_CODES), classes.x_rows, classes.y_rows, columns.float_values, levels,
                           [self._category_codes(feature, candidates) for feature, candidates in split.items()],
                           *counted.shape, columns.float_ranks, columns.held_codes, columns.cells, given,
                           columns.tabled_ranks)
        if columns.float_values or split or columns.held_codes:
            (thresholds, category_scores, held_scores), tables, sibling_tables = node_column_scores_and_tables(
                node, measure, self._threads())
            if columns.tabled:
                self._tables.searched(anode, tables, sibling, sibling_tables)
        else:
            thresholds, category_scores, held_scores = [], [], []
        scored = dict(zip(split, category_scores))
        for (feature, read), values, found in zip(columns.held.items(), columns.held_values, held_scores):
            candidates = [values[code] for code in found.codes.tolist()] + ([read.missing] if found.missing else [])
            categories[feature] = (None, candidates)
            if len(candidates) >= 2:
                scored[feature] = found.scores
        return _NodeSearch(anode, dict(zip(columns.floats, thresholds)), categories, scored, step, levels)

    def _searched_columns(self) -> "_SearchedColumns":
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
            counted = self.counted_codes()
            cells = (counted.base[2], counted.comparison[2])
            ranks = [self.columns.float_ranks(feature) for feature in floats]
            self._columns = _SearchedColumns(
                floats, list(floats.values()), ranks, held,
                [read.values.tolist() for read in held.values()],
                [HeldCodes(read.base_codes, read.comparison_codes, len(read.values)) for read in held.values()], coded,
                # The core reads the node's cells at its row numbers: its codes are not gathered for the call.
                cells, _tabled_ranks(ranks, len(cells[0]) + len(cells[1]), counted.shape))
        return self._columns

    def _category_codes(self, feature: Any, candidates: list) -> CategoryCodes:
        base_codes, comparison_codes, position_of_code = self.columns.category_positions(feature, candidates)
        return CategoryCodes(base_codes, comparison_codes, position_of_code, len(candidates))

    def scored_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool, Iterable[Any]]]:
        """`_scored_searches` of the node searched at once."""
        searches, scored, arrays = self.node_scores(anode)
        split_scores = iter(listed_split_scores(arrays))
        for (feature, candidates, categorical), side in zip(searches, scored):
            if candidates is None:
                yield feature, candidates, categorical, ()
            elif side is None:
                yield feature, candidates, categorical, self.tree.hook_scores(anode, feature, candidates, categorical)
            else:
                yield feature, candidates, categorical, next(split_scores)

    def best_split(self, anode: TreeNode) -> Optional[Tuple[Any, Any, Any]]:
        """The winner among every candidate of every feature, taken from the arrays of their scores at
        once: without debug records the offers are only comparisons."""
        tree = self.tree
        searches, scored, arrays = self.node_scores(anode)
        values, present, bounds = arrays
        if all(side is not None for (_, candidates, _), side in zip(searches, scored) if candidates is not None):
            return self._best_scored(anode, searches, scored, arrays)
        feature_bounds = iter(zip(bounds, bounds[1:]))
        hooked: Dict[int, list] = {}
        owners: List[Tuple[Any, list, Optional[list], Optional[FeatureSideScores]]] = []
        parts: List[Tuple[np.ndarray, np.ndarray]] = []
        for position, ((feature, candidates, categorical), side) in enumerate(zip(searches, scored)):
            if candidates is None:
                continue
            if side is not None:
                start, end = next(feature_bounds)
                owners.append((feature, candidates, None, side))
                parts.append((values[start:end], present[start:end]))
                continue
            scores = hooked[position] = list(tree.hook_scores(anode, feature, candidates, categorical))
            if not {type(score) for score in scores} <= _FLOAT_SCORES:
                return self._offered(anode, searches, scored, arrays, hooked)
            owners.append((feature, candidates, scores, None))
            parts.append((np.array([np.nan if score is None else score for score in scores], dtype=np.float64),
                          np.array([score is not None for score in scores], dtype=bool)))
        first = first_best_at_once(np.concatenate([part[0] for part in parts]) if parts else np.empty(0),
                                   np.concatenate([part[1] for part in parts]) if parts else np.empty(0, dtype=bool),
                                   bool(tree.maximize))
        if first is None:
            return None
        for (feature, candidates, given, side), (part, _) in zip(owners, parts):
            if first < len(part):
                if side is not None:
                    self._chosen = _ChosenSides.of(anode, feature, candidates[first], side, first)
                # The winner's score as the offers hold it: a Python float of the core's scores, the
                # hook's own object otherwise.
                return feature, candidates[first], float(part[first]) if given is None else given[first]
            first -= len(part)
        raise AssertionError("the winner lies among the candidates")

    def _best_scored(self, anode: TreeNode, searches: List[Search], scored: List[Optional[FeatureSideScores]],
                     arrays: SplitScoreArrays) -> Optional[Tuple[Any, Any, Any]]:
        """`best_split` of a node whose every candidate the core scored: the arrays of their scores hold
        every candidate in the order of the offers."""
        values, present, bounds = arrays
        first = first_best_at_once(values, present, bool(self.tree.maximize))
        if first is None:
            self._tables.forget(anode)
            return None
        owner = bisect.bisect_right(bounds, first) - 1
        (feature, candidates, _), side = [(search, side) for search, side in zip(searches, scored)
                                          if search[1] is not None][owner]
        position = first - bounds[owner]
        assert candidates is not None and side is not None  # every search with candidates was scored by the core
        self._chosen = _ChosenSides.of(anode, feature, candidates[position], side, position)
        # The winner's score as the offers hold it: a Python float of the core's scores.
        return feature, candidates[position], float(values[first])

    def _offered(self, anode: TreeNode, searches: List[Search], scored: List[Optional[FeatureSideScores]],
                 arrays: SplitScoreArrays, hooked: Dict[int, list]) -> Optional[Tuple[Any, Any, Any]]:
        """The winner of the node's candidates offered one by one, when a hook gave a score that the
        arrays cannot compare as Python does; the hooks' scores already given (`hooked`, by search)
        are not asked for again."""
        tree = self.tree
        best: List[Any] = [None, None]
        split_scores = iter(listed_split_scores(arrays))
        for position, ((feature, candidates, categorical), side) in enumerate(zip(searches, scored)):
            if candidates is None:
                continue
            if side is not None:
                scores: Iterable[Any] = next(split_scores)
            elif position in hooked:
                scores = hooked[position]
            else:
                scores = tree.hook_scores(anode, feature, candidates, categorical)
            self.tree_search.offer_all(feature, candidates, scores, categorical, best)
        return best[0]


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


def listed_split_scores(arrays: SplitScoreArrays) -> List[List[Any]]:
    """The split scores of each feature as a list, None where a candidate has none."""
    values, present, bounds = arrays
    chosen = [value if held else None for value, held in zip(values.tolist(), present.tolist())]
    return [chosen[start:end] for start, end in zip(bounds, bounds[1:])]


# A node's (target, feature) class codes of one sample.
SampleCodes = Tuple[np.ndarray, np.ndarray]


def side_counts(base: SampleCodes, comparison: SampleCodes, sides: FeatureSides,
                shape: Tuple[int, int]) -> Tuple[ClassCounts, ClassCounts]:
    """Per sample, the (target, feature) class counts of the rows on the left of every candidate of a
    feature and the rows there, counted in the core: a row is left of a threshold when its value is at
    or below it, of a category when it is that category's."""
    n_target, n_feature = shape
    counted = []
    for (target, feature), first in ((base, sides[0]), (comparison, sides[1])):
        if isinstance(sides, CategoricalSides):
            counted.append(_core.category_side_counts(first, target, feature, sides.candidates, n_target, n_feature))
        else:
            counted.append(_core.threshold_side_counts(first, target, feature, sides.thresholds, n_target,
                                                       n_feature))
    return counted[0], counted[1]


def _side_counts_reference(base: SampleCodes, comparison: SampleCodes, sides: FeatureSides,
                           shape: Tuple[int, int]) -> Tuple[ClassCounts, ClassCounts]:
    n_target, n_feature = shape
    counted = []
    for (target, feature), first in ((base, sides[0]), (comparison, sides[1])):
        if isinstance(sides, CategoricalSides):
            lefts = [first == candidate for candidate in range(sides.candidates)]
        else:
            lefts = [first <= threshold for threshold in sides.thresholds]
        counts = np.zeros((len(lefts), n_target, n_feature), dtype=np.int64)
        for position, left in enumerate(lefts):
            present = left & (target >= 0) & (feature >= 0)
            np.add.at(counts[position], (target[present], feature[present]), 1)
        counted.append((counts, np.array([int(left.sum()) for left in lefts], dtype=np.int64)))
    return counted[0], counted[1]


def _rank_thresholds(values: np.ndarray, candidates: list) -> np.ndarray:
    """Each threshold of integers as the rank, among the ascending int64 `values`, of the largest
    value at or below it (-1 for none), compared exactly: an integer lies at or below a threshold
    exactly when it lies at or below the threshold's floor."""
    ranks = []
    for candidate in candidates:
        if isinstance(candidate, float) and math.isinf(candidate):
            ranks.append(len(values) - 1 if candidate > 0 else -1)
            continue
        bound = math.floor(candidate)
        if bound < INT64_MIN or bound > INT64_MAX:
            ranks.append(-1 if bound < INT64_MIN else len(values) - 1)
            continue
        ranks.append(int(np.searchsorted(values, np.int64(bound), side="right")) - 1)
    return np.asarray(ranks, dtype=np.float64)
