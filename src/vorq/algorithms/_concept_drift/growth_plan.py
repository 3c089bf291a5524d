"""The plan of a growth of the concept-drift tree: which path each split column takes through the node
search, and which of those paths serve the tree at all, from the hooks it keeps. The growth reads the
tree through `GrowingTree`, which lists every member it reads, and hands the tree's own search
(`TreeSearch`) what the core does not answer.
"""
from __future__ import annotations

import logging
from typing import Any, Callable, Iterable, List, NamedTuple, Optional, Protocol, Tuple

import numpy as np

from vorq._trees.hooks import keeps_hooks
from vorq.algorithms._concept_drift.class_drift_scores import ClassCounts, core_measure
from vorq.algorithms._concept_drift.columns import ColumnCodes
from vorq.algorithms.abstract_decision_tree import BaseDecisionTree, TreeNode, VorqBaseDecisionTree

__all__ = [
    "CODES",
    "CountedCodes",
    "GrowingTree",
    "GrowthPlan",
    "HOOK",
    "RANKS",
    "SWEPT",
    "TreeSearch",
    "VALUES",
    "column_path",
    "growth_plan",
]

# The paths of a split column through the node search (see `column_path`).
VALUES, RANKS, CODES, SWEPT, HOOK = range(5)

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

