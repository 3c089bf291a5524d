"""The concept-drift segment tree: where the distribution of the target given the classes of one
feature (the score feature) differs most between a base sample and a comparison sample.

Each node keeps a mask over the base rows and one over the comparison rows, both cut by the same
rule. A node's score is the largest distance, over the score feature's classes, between the base
and the comparison distribution of the target within the class. The classes (and the quantile bins
of a continuous column) are taken once from the pooled values of both samples, so every node and
both samples of a node share them.

Two paths score candidate splits. The hook path follows the scoring step by step (counters per
side, conditional matrices, one measure call per class). With the built-in hooks, the tree instead
counts every candidate's sides from the class codes of the node's rows in the C++ core; for the
built-in measures one call of the core searches and scores every split feature of a node
(`vorq.algorithms._class_drift_scores`): it reads the float and the categorical columns at the node's
row numbers and takes the float columns' thresholds at the node's quantile levels itself, so that
Python neither gathers nor sorts a node's values of them. For a user's measure one pass counts a
feature's sides and the measure is called per class. Both paths give the same scores bit for bit.
Rows with a missing target or score-feature value take no part in a side's class distribution; they
still count towards the side's size.
"""
from __future__ import annotations

import logging
import math
from collections import Counter
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from vorq import _core
from vorq.algorithms.abstract_decision_tree import BaseDecisionTree, TreeNode, VorqBaseDecisionTree
from vorq.algorithms._candidate_sweep import RowArrayNode
from vorq.utils import thread_count
from vorq.algorithms._node_codes import gather_codes, present_codes
from vorq.algorithms._class_drift_scores import (
    NO_SPLIT,
    SCORED,
    CategoricalSides,
    CategoryCodes,
    ClassCounts,
    ColumnThresholds,
    ContinuousSides,
    FeatureSideScores,
    NodeColumns,
    NodeSides,
    RankedValues,
    both_sides,
    conditionals,
    core_measure,
    node_column_scores,
    node_split_scores,
    ranked_values,
    side_scores,
)
from vorq._trees.hooks import keeps_hooks
from vorq._trees import split_search
from vorq._trees.split_search import ContinuousCandidates, SplitFunction, quantile_levels
from vorq._trees.tree_rules import first_best_at_once, side_score, side_scores_at_once
from vorq.datasets.utils import calculate_conditionals_from_counter
from vorq.drift_measures import kl_divergence, largest_class_value
from vorq._kernel_inputs import INT64_MAX, INT64_MIN, as_exact_float64

__all__ = ["VorqConceptDriftDecisionTree"]

# The inputs of one split feature's side counts.
FeatureSides = Union[ContinuousSides, CategoricalSides]


def _missing(values: np.ndarray) -> np.ndarray:
    return np.asarray(pd.isna(values), dtype=bool)


def _present_pairs(feature: np.ndarray, target: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The rows of a side whose score-feature and target values are both present."""
    keep = ~(_missing(feature) | _missing(target))
    return feature[keep], target[keep]


def _sorted_labels(values: np.ndarray) -> List[Any]:
    """The distinct values, ascending; values that cannot be ordered together fail to sort."""
    return sorted(pd.unique(values).tolist())


def _labels_and_codes(present: np.ndarray, all_values: np.ndarray) -> Tuple[List[Any], np.ndarray]:
    """The distinct present values ascending, and each value's position among them (a missing value's
    is to be overwritten). Numbers are looked up by binary search; other values, and floats holding a
    -0.0 (whose label is the zero seen first), through an index of objects."""
    if present.dtype.kind in "iu" or (present.dtype.kind == "f" and not np.signbit(present[present == 0]).any()):
        distinct = np.unique(present)
        return distinct.tolist(), np.searchsorted(distinct, all_values).astype(np.int64)
    labels = _sorted_labels(present)
    return labels, pd.Index(labels, dtype=object).get_indexer(all_values).astype(np.int64)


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


class _PooledClasses:
    """The classes of one pooled column (base rows, then comparison rows): the class labels in
    ascending order and each row's class position (-1 for a missing value)."""

    def __init__(self, labels: List[Any], codes: np.ndarray, cut_points: Optional[np.ndarray]):
        self.labels = labels
        self.codes = codes
        self.cut_points = cut_points


class _CodeLookup:
    """The code of each distinct present value of a column, asked for every node's candidates.

    A dictionary matches values by hash and equality as an index of objects does, without building
    an index per node; values that a dictionary takes for one key (`1` and `True`) but the factorized
    codes keep apart are looked up through the index, as before."""

    def __init__(self, uniques: Any):
        self.index = pd.Index(uniques, dtype=object)
        self.size = len(self.index)
        code_of = {value: code for code, value in enumerate(self.index.tolist())}
        self.code_of: Optional[Dict[Any, int]] = code_of if len(code_of) == self.size else None

    def codes(self, candidates: list) -> List[int]:
        """Each candidate's code, -1 for a value none of the column's present values equals."""
        if self.code_of is None:
            return self.index.get_indexer(pd.Index(candidates, dtype=object)).tolist()
        code_of = self.code_of
        return [code_of.get(candidate, -1) for candidate in candidates]


class ColumnCodes:
    """The pooled classes and the category codes of the columns of one base and one comparison
    frame, made once for every tree grown on those very frames: a scan grows one tree per score
    feature on the same rows, and they all count the same target and split the same columns.
    Trees on other threads may fill it at once; any of them makes the same entry."""

    def __init__(self, base: pd.DataFrame, comparison: pd.DataFrame):
        self.base = base
        self.comparison = comparison
        # By (column, counted by value, number of bins).
        self.pooled_classes: Dict[Tuple[Any, bool, int], _PooledClasses] = {}
        # By split feature: the codes of the base rows, of the comparison rows, and their lookup.
        self.category_codes: Dict[Any, Tuple[np.ndarray, np.ndarray, _CodeLookup]] = {}
        # By split feature of numbers: its values coded by rank (None for a feature of other values).
        self.ranked_numbers: Dict[Any, Optional[RankedValues]] = {}
        # The frames as the trees read them, and their category sets by (column, encoder), made
        # once: every tree of a scan reads the same.
        self.table_arrays: Optional[Tuple[np.ndarray, np.ndarray, List[Optional[np.ndarray]],
                                          List[Optional[np.ndarray]]]] = None
        self.category_sets: Dict[Tuple[Any, int], set] = {}

    def serves(self, base: pd.DataFrame, comparison: pd.DataFrame) -> bool:
        return base is self.base and comparison is self.comparison


class _NodeClasses:
    """A node's base and comparison rows, the node's class counts in each sample, and its rows'
    (target, feature) class codes (`base`, `comparison`), picked out when first read: most nodes
    are leaves, which are scored from their counts alone."""

    def __init__(self, x_rows: np.ndarray, y_rows: np.ndarray, base_whole: ClassCounts,
                 comparison_whole: ClassCounts, counted: "_CountedCodes"):
        self.x_rows = x_rows
        self.y_rows = y_rows
        self.base_whole = base_whole
        self.comparison_whole = comparison_whole
        self._counted = counted
        self._codes: Optional[Tuple[Tuple[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]] = None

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


class _CountedCodes(NamedTuple):
    """Per sample (base, comparison), every row's target and feature class code and its (target,
    feature) cell, -1 throughout for a row with a missing value; and the number of target and of
    feature classes."""

    base: Tuple[np.ndarray, np.ndarray, np.ndarray]
    comparison: Tuple[np.ndarray, np.ndarray, np.ndarray]
    shape: Tuple[int, int]


# The split scores of a node's candidates in one array, whether each has one, and where each feature's
# candidates start and end in them.
_SplitScoreArrays = Tuple[np.ndarray, np.ndarray, List[int]]

# The scores the arrays compare as Python compares them.
_FLOAT_SCORES = {float, np.float64, type(None)}


# How the node search reads a split feature: a float column of both samples, a categorical column
# coded by rank, another categorical column, another continuous one, or one of neither kind.
_FLOAT, _RANKED, _CATEGORICAL, _CONTINUOUS, _NEITHER = range(5)


class _ColumnPlan(NamedTuple):
    """A tree's split features in column order, each with how the node search reads it and what it
    reads (the float columns, the ranked codes, else None); and whether the node search answers the
    candidate search of the features it read to the end, as it does while the candidate hooks are
    the built-in ones and no debug record is taken."""

    features: List[Tuple[Any, int, Any]]
    answers_searches: bool


class _NodeSearch(NamedTuple):
    """The core's search of a node's columns: per float feature its thresholds and side scores; per
    categorical feature the node's values it took the candidates from and the candidates; and per
    categorical feature with a split the side scores of its candidates."""

    node: TreeNode
    columns: Dict[Any, ColumnThresholds]
    categories: Dict[Any, Tuple[Any, list]]
    category_scores: Dict[Any, FeatureSideScores]
    # The node's quantile step and levels.
    step: float
    levels: List[float]


class VorqConceptDriftDecisionTree(VorqBaseDecisionTree):
    """Segments where the target's dependence on `score_feature` moved between `x` (base) and
    `y` (comparison)."""

    # Every step of a node's growth indexes columns by its row numbers: kept as one array, they are
    # neither listed row by row nor converted back for each gather.
    node_type = RowArrayNode

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        score_feature: Any,
        target_feature: Any,
        measure: Any = kl_divergence,
        continuous: Optional[Sequence[Any]] = None,
        categorical: Optional[Sequence[Any]] = None,
        maximize: bool = True,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        find_most_granular: bool = False,
        split_on_features: Optional[Sequence[Any]] = None,
        number_of_bins: int = 10,
        column_codes: Optional[ColumnCodes] = None,
        **kwargs: Any,
    ):
        # Codes shared with the scan's other trees on the same frames, else this tree's own; the
        # tables' arrays and category sets are made from them too.
        self._column_codes = (column_codes if column_codes is not None and column_codes.serves(x, y)
                              else ColumnCodes(x, y))
        super().__init__(
            x=x,
            y=y,
            continuous=continuous,
            categorical=categorical,
            threshold=threshold,
            min_samples=min_samples,
            max_depth=max_depth,
            maximize=maximize,
            split_on_features=split_on_features,
            find_most_granular=find_most_granular,
            **kwargs,
        )
        self.target_feature = target_feature
        self.score_feature = score_feature
        self.measure = measure
        self.number_of_bins = number_of_bins
        # Base and comparison rows always keep masks of their own.
        self.disjoint_mask = True
        self._feature_values_all = self._pooled(score_feature)
        self._target_values_all = self._pooled(target_feature)
        self._pooled_classes: Dict[int, Tuple[np.ndarray, bool, _PooledClasses]] = {}
        self._category_codes = self._column_codes.category_codes
        self._node_cache: Optional[Tuple[TreeNode, _NodeClasses]] = None
        self._pooled_codes: Optional[Tuple[_PooledClasses, _PooledClasses, _CountedCodes]] = None
        # The node whose base values the candidate search gathered, and those values by feature.
        self._searched_values: Tuple[Optional[TreeNode], Dict[Any, Any]] = (None, {})
        # The core's search of the columns of the node being split.
        self._node_search: Optional[_NodeSearch] = None
        # How the node search reads the split features, made once per growth, and the class codes
        # of the growth under way.
        self._plan: Optional[_ColumnPlan] = None
        self._growth_codes: Optional[_CountedCodes] = None

    def _table_arrays(self, x: pd.DataFrame, y: pd.DataFrame) -> Tuple[np.ndarray, np.ndarray,
                                                                         List[Optional[np.ndarray]],
                                                                         List[Optional[np.ndarray]]]:
        # The same arrays for every tree of the scan's frames, which the trees only read.
        codes = self._column_codes
        if codes.table_arrays is None:
            codes.table_arrays = super()._table_arrays(x, y)
        return codes.table_arrays

    def _category_set(self, x: pd.DataFrame, name: Any) -> set:
        encoders = self.config.get("encoders")
        key = (name, id(encoders.get(name)) if encoders is not None else 0)
        shared = self._column_codes.category_sets
        if key not in shared:
            shared[key] = super()._category_set(x, name)
        return shared[key]

    def _pooled(self, column: Any) -> np.ndarray:
        base = self.x[:, self.x_columns.index(column)]
        comparison = self.y[:, self.y_columns.index(column)]
        return np.concatenate([base, comparison])

    def is_split_feature(self, acolumn: Any) -> bool:
        if not super().is_split_feature(acolumn):
            return False
        return acolumn not in (self.score_feature, self.target_feature)

    # ------------------------------------------------------------------ classes of the pooled values

    def _target_counted_by_value(self) -> bool:
        # A class label is counted by value: binning a categorical target by quantiles would put a
        # rare class in the same bin as the common one and hide every drift of it.
        return self.is_categorical(self.score_feature) or self.is_categorical(self.target_feature)

    def _classes_of(self, all_values: np.ndarray, is_categorical: bool) -> _PooledClasses:
        """The classes of a pooled column, made once per tree, column and counting mode."""
        cached = self._pooled_classes.get(id(all_values))
        if cached is not None and cached[0] is all_values and cached[1] == is_categorical:
            return cached[2]
        column = self._pooled_column(all_values)
        shared_key = (column, is_categorical, self.number_of_bins)
        shared = self._column_codes.pooled_classes.get(shared_key) if column is not None else None
        if shared is not None:
            self._pooled_classes[id(all_values)] = (all_values, is_categorical, shared)
            return shared
        missing = _missing(all_values)
        present = all_values[~missing]
        if is_categorical:
            labels, codes = _labels_and_codes(present, all_values)
            classes = _PooledClasses(labels, codes, None)
        else:
            levels = max(self.number_of_bins, 0)
            breakpoints = np.arange(levels) / levels if levels else np.empty(0)
            cut_points = np.quantile(present.astype(np.float64), breakpoints) if present.size else np.empty(0)
            bins = np.digitize(present.astype(np.float64), cut_points)
            bin_labels = np.unique(bins)
            codes = np.full(len(all_values), -1, dtype=np.int64)
            codes[~missing] = np.searchsorted(bin_labels, bins)
            classes = _PooledClasses(bin_labels.tolist(), codes, cut_points)
        codes[missing] = -1
        self._pooled_classes[id(all_values)] = (all_values, is_categorical, classes)
        if column is not None:
            self._column_codes.pooled_classes[shared_key] = classes
        return classes

    def _pooled_column(self, all_values: np.ndarray) -> Optional[Tuple[str, Any]]:
        """Which of the tree's own pooled columns `all_values` is, by role and name; None for
        values of another origin."""
        if all_values is self._target_values_all:
            return ("target", self.target_feature)
        if all_values is self._feature_values_all:
            return ("score", self.score_feature)
        return None

    def get_counter_values(self, values: Any, all_values: Any, is_categorical: bool = True) -> Tuple[Counter, Any]:
        """(counter of each class among `values`, the class of every value): classes by value, or
        by quantile bin of the pooled values; every class of the pooled values has an entry."""
        classes = self._classes_of(all_values, is_categorical)
        if classes.cut_points is None:
            class_values = values
        else:
            class_values = np.digitize(np.asarray(values, dtype=np.float64), classes.cut_points).tolist()
        counter: Counter = Counter(class_values)
        for label in self._labels_in_first_appearance(all_values, classes):
            counter.setdefault(label, 0)
        return counter, class_values

    @staticmethod
    def _labels_in_first_appearance(all_values: np.ndarray, classes: _PooledClasses) -> List[Any]:
        codes = classes.codes[classes.codes >= 0]
        _, first = np.unique(codes, return_index=True)
        return [classes.labels[code] for code in codes[np.sort(first)]]

    @staticmethod
    def calculate_conditionals(
        target_counter: Counter, feature_counter: Counter, target_values: Any, feature_values: Any
    ) -> np.ndarray:
        """Share of each target class (rows) within each feature class (columns), classes ascending."""
        return calculate_conditionals_from_counter(target_counter, feature_counter, target_values, feature_values)

    # ------------------------------------------------------------------ scoring, hook by hook

    def _score_masked_segment(self, anode: TreeNode, masked_segments: Optional[Tuple[Any, Any]] = None) -> Any:
        """The node's score over its rows, or over one side of a split of it (base mask, comparison
        mask); None when the rows hold no base or no comparison row with both values present."""
        base_feature = self.get_x_masked_feature(anode, self.score_feature)
        comparison_feature = self.get_y_masked_feature(anode, self.score_feature)
        base_target = self.get_x_masked_feature(anode, self.target_feature)
        comparison_target = self.get_y_masked_feature(anode, self.target_feature)
        if masked_segments is not None:
            base_mask, comparison_mask = (np.asarray(mask, dtype=bool) for mask in masked_segments)
            base_feature, base_target = base_feature[base_mask], base_target[base_mask]
            comparison_feature = comparison_feature[comparison_mask]
            comparison_target = comparison_target[comparison_mask]
        base_feature, base_target = _present_pairs(base_feature, base_target)
        comparison_feature, comparison_target = _present_pairs(comparison_feature, comparison_target)
        if len(base_target) == 0 or len(comparison_target) == 0:
            return None
        by_value = self.is_categorical(self.score_feature)
        target_by_value = self._target_counted_by_value()
        base_target_counter, base_target_classes = self.get_counter_values(
            base_target, self._target_values_all, target_by_value
        )
        comparison_target_counter, comparison_target_classes = self.get_counter_values(
            comparison_target, self._target_values_all, target_by_value
        )
        base_feature_counter, base_feature_classes = self.get_counter_values(
            base_feature, self._feature_values_all, by_value
        )
        comparison_feature_counter, comparison_feature_classes = self.get_counter_values(
            comparison_feature, self._feature_values_all, by_value
        )
        base_matrix = self.calculate_conditionals(
            base_target_counter, base_feature_counter, base_target_classes, base_feature_classes
        )
        comparison_matrix = self.calculate_conditionals(
            comparison_target_counter, comparison_feature_counter, comparison_target_classes, comparison_feature_classes
        )
        return self._largest_class_distance(base_matrix, comparison_matrix)

    def _largest_class_distance(self, base_matrix: np.ndarray, comparison_matrix: np.ndarray) -> float:
        """The largest distance over the classes measurable on both sides (0.0 when none is)."""
        self.logger.debug("%s", base_matrix)
        self.logger.debug("%s", comparison_matrix)
        distances = []
        for column in range(base_matrix.shape[1]):
            base, comparison = base_matrix[:, column], comparison_matrix[:, column]
            if np.isnan(base).any() or np.isnan(comparison).any():
                continue
            try:
                distances.append(self.measure(list(base), list(comparison)).value)
            except Exception:
                if not distances:
                    self.logger.debug("base cp shape = %s", base_matrix.shape)
                    self.logger.debug("comp cp shape = %s", comparison_matrix.shape)
                    self.logger.debug("%s", base_matrix)
                    self.logger.debug("%s", comparison_matrix)
                raise
        return largest_class_value(distances) if distances else 0.0

    def calculate_score(self, anode: TreeNode) -> Any:
        """Returns a score for this node."""
        if self._sweeps():
            classes = self._node_classes(anode)
            return self._swept_scores(classes.base_whole, classes.comparison_whole)[0]
        return self._score_masked_segment(anode)

    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        x_ids_lhs = np.asarray(split_function(self.get_x_split_values(anode, split_feature), split_value), dtype=bool)
        x_ids_rhs = ~x_ids_lhs
        y_ids_lhs = np.asarray(split_function(self.get_y_split_values(anode, split_feature), split_value), dtype=bool)
        y_ids_rhs = ~y_ids_lhs
        num_lhs, num_rhs = int(np.count_nonzero(x_ids_lhs)), int(np.count_nonzero(x_ids_rhs))
        left_score = self._score_masked_segment(anode, (x_ids_lhs, y_ids_lhs))
        right_score = self._score_masked_segment(anode, (x_ids_rhs, y_ids_rhs))
        self._log_split(split_feature, split_symbol, split_value, num_lhs, num_rhs, left_score, right_score)
        return self._split_score(num_lhs, num_rhs, left_score, right_score)

    def _log_split(
        self, feature: Any, symbol: str, value: Any, num_lhs: int, num_rhs: int, left_score: Any, right_score: Any
    ) -> None:
        clause = f"{feature} {symbol} {value}"
        self.logger.debug("%s = %s  members, not %s = %s members", clause, num_lhs, clause, num_rhs)
        self.logger.debug("Score for feature %s where %s is %s", self.score_feature, clause, left_score)
        self.logger.debug("Score for feature %s where not (%s) is %s", self.score_feature, clause, right_score)

    def _split_score(self, num_lhs: int, num_rhs: int, left_score: Any, right_score: Any) -> Any:
        """A side alone when only it has `min_samples` base rows, else the better side; None for a
        split that leaves one side without base rows, which divides nothing."""
        if num_lhs == 0 or num_rhs == 0:
            return None
        return side_score(left_score, right_score, num_lhs, num_rhs, self.min_samples, self.maximize)

    def _split_child(self, anode: TreeNode, splitfunc: SplitFunction, split_value: Any, column_name: Any,
                     rule: str) -> TreeNode:
        # A child's rows are among its parent's: the split is tested on the parent's rows alone, not
        # on the whole column, and the child is handed the row positions it kept.
        (x_rows, x_mask), (y_rows, y_mask) = (
            split_search.child_rows(self._split_column(array, numeric, columns, column_name),
                                    np.asarray(rows, dtype=np.intp), splitfunc, split_value)
            for array, numeric, columns, rows in ((self.x, self._x_numeric, self.x_columns, anode.x_int_mask),
                                                  (self.y, self._y_numeric, self.y_columns, anode.y_int_mask)))
        return self.node_type(x_mask=x_mask, y_mask=y_mask, depth=anode.depth + 1, segment_name=rule,
                              x_rows=x_rows, y_rows=y_rows)

    @staticmethod
    def _split_column(array: np.ndarray, numeric: List[Optional[np.ndarray]], columns: List[Any],
                      column_name: Any) -> np.ndarray:
        """A column's values as the child masks compare them: its own typed values where it has them."""
        position = columns.index(column_name)
        typed = numeric[position]
        return typed if typed is not None else array[:, position]

    def stop_split(self, anode: TreeNode) -> bool:
        if super().stop_split(anode):
            return True
        # A node without any measured drift is never expanded.
        return bool(anode.score == 0.0)

    def get_title(self) -> str:
        return "Concept Drift for feature " + str(self.score_feature) + " RCA Decision Tree"

    # ------------------------------------------------------------------ scoring every candidate in one sweep

    def _sweeps(self) -> bool:
        """Whether the built-in hooks score this tree, so that whole-feature sweeps may replace them."""
        hooks = (
            "calculate_score",
            "score_split",
            "score_split_categorical",
            "score_split_continuous",
            "_score_masked_segment",
            "get_counter_values",
            "calculate_conditionals",
            "is_categorical",
        )
        return keeps_hooks(self, VorqConceptDriftDecisionTree, *hooks) and keeps_hooks(
            self, BaseDecisionTree, "get_x_masked_feature", "get_y_masked_feature"
        )

    def _node_classes(self, anode: TreeNode) -> "_NodeClasses":
        """The node's rows and their class codes, made once per node: growth asks for the node's
        score and then for every candidate of every feature of the same node."""
        cached = self._node_cache
        if cached is not None and cached[0] is anode:
            return cached[1]
        x_rows = np.asarray(anode.x_int_mask, dtype=np.intp)
        y_rows = np.asarray(anode.y_int_mask, dtype=np.intp)
        counted = self._counted_codes()
        wholes = []
        for cells, rows in ((counted.base[2], x_rows), (counted.comparison[2], y_rows)):
            _, whole, missing = gather_codes((), cells, rows, counted.shape[0] * counted.shape[1])
            wholes.append((whole.reshape(1, *counted.shape), np.array([len(rows) - missing])))
        classes = _NodeClasses(x_rows, y_rows, wholes[0], wholes[1], counted)
        self._node_cache = (anode, classes)
        return classes

    def _counted_codes(self) -> "_CountedCodes":
        """The (target, feature) class codes of every base row and of every comparison row, -1 in both
        where either value is missing (such a row takes no part in the class counts), with each row's
        (target, feature) cell. Made once per tree and counting mode, every node picks its rows out of
        them."""
        if self._growth_codes is not None:
            return self._growth_codes
        by_value = self.is_categorical(self.score_feature)
        target_classes = self._classes_of(self._target_values_all, self._target_counted_by_value())
        feature_classes = self._classes_of(self._feature_values_all, by_value)
        cached = self._pooled_codes
        if cached is not None and cached[0] is target_classes and cached[1] is feature_classes:
            return cached[2]
        missing = (target_classes.codes < 0) | (feature_classes.codes < 0)
        target = np.where(missing, -1, target_classes.codes)
        feature = np.where(missing, -1, feature_classes.codes)
        shape = (len(target_classes.labels), len(feature_classes.labels))
        cells = np.where(missing, -1, target * shape[1] + feature)
        n_base = self.x.shape[0]
        counted = _CountedCodes((target[:n_base], feature[:n_base], cells[:n_base]),
                                (target[n_base:], feature[n_base:], cells[n_base:]), shape)
        self._pooled_codes = (target_classes, feature_classes, counted)
        return counted

    def _class_shape(self) -> Tuple[int, int]:
        return self._counted_codes().shape

    def _swept_scores(self, base: ClassCounts, comparison: ClassCounts) -> List[Any]:
        """The score of every side given by its class counts in both samples (None for a side
        without a counted base or comparison row), as the hook path scores it."""
        measure = core_measure(self.measure)
        if measure is not None:
            return side_scores(base, comparison, measure)
        base_matrices, comparison_matrices = conditionals(*base), conditionals(*comparison)
        distances = [
            self._largest_class_distance(base_matrix, comparison_matrix)
            for base_matrix, comparison_matrix in zip(base_matrices, comparison_matrices)
        ]
        empty = (base[1] == 0) | (comparison[1] == 0)
        return [None if side_empty else distance for side_empty, distance in zip(empty.tolist(), distances)]

    def find_best_split(self, anode: TreeNode) -> Optional[Tuple[Any, Any, Any]]:
        if (self.logger.isEnabledFor(logging.DEBUG) or not self._scores_node_at_once()
                or not keeps_hooks(self, VorqConceptDriftDecisionTree, "_scored_searches")
                or not keeps_hooks(self, VorqBaseDecisionTree, "_offer_all", "_offer", "better_split_score")):
            return super().find_best_split(anode)
        # Without debug records the offers are only comparisons: the winner among every candidate of
        # every feature is taken from the arrays of their scores at once.
        searches, scored, arrays = self._node_scores(anode)
        values, present, bounds = arrays
        feature_bounds = iter(zip(bounds, bounds[1:]))
        hooked: Dict[int, list] = {}
        owners: List[Tuple[Any, list, Optional[list]]] = []
        parts: List[Tuple[np.ndarray, np.ndarray]] = []
        for position, ((feature, candidates, categorical), side) in enumerate(zip(searches, scored)):
            if candidates is None:
                continue
            if side is not None:
                start, end = next(feature_bounds)
                owners.append((feature, candidates, None))
                parts.append((values[start:end], present[start:end]))
                continue
            scores = hooked[position] = list(super()._candidate_scores(anode, feature, candidates, categorical))
            if not {type(score) for score in scores} <= _FLOAT_SCORES:
                return self._offered(anode, searches, scored, arrays, hooked)
            owners.append((feature, candidates, scores))
            parts.append((np.array([np.nan if score is None else score for score in scores], dtype=np.float64),
                          np.array([score is not None for score in scores], dtype=bool)))
        first = first_best_at_once(np.concatenate([part[0] for part in parts]) if parts else np.empty(0),
                                   np.concatenate([part[1] for part in parts]) if parts else np.empty(0, dtype=bool),
                                   bool(self.maximize))
        if first is None:
            return None
        for (feature, candidates, given), (part, _) in zip(owners, parts):
            if first < len(part):
                # The winner's score as the offers hold it: a Python float of the core's scores, the
                # hook's own object otherwise.
                return feature, candidates[first], float(part[first]) if given is None else given[first]
            first -= len(part)
        raise AssertionError("the winner lies among the candidates")

    def _offered(self, anode: TreeNode, searches: list, scored: list, arrays: "_SplitScoreArrays",
                 hooked: Dict[int, list]) -> Optional[Tuple[Any, Any, Any]]:
        """The winner of the node's candidates offered one by one, when a hook gave a score that the
        arrays cannot compare as Python does; the hooks' scores already given (`hooked`, by search)
        are not asked for again."""
        best: List[Any] = [None, None]
        split_scores = iter(self._listed_split_scores(arrays))
        for position, ((feature, candidates, categorical), side) in enumerate(zip(searches, scored)):
            if candidates is None:
                continue
            if side is not None:
                scores: Iterable[Any] = next(split_scores)
            elif position in hooked:
                scores = hooked[position]
            else:
                scores = super()._candidate_scores(anode, feature, candidates, categorical)
            self._offer_all(feature, candidates, scores, categorical, best)
        return best[0]

    def _scored_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool, Iterable[Any]]]:
        if not self._scores_node_at_once():
            yield from super()._scored_searches(anode)
            return
        searches, scored, arrays = self._node_scores(anode)
        split_scores = iter(self._listed_split_scores(arrays))
        for (feature, candidates, categorical), side in zip(searches, scored):
            if candidates is None:
                yield feature, candidates, categorical, ()
            elif side is None:
                yield feature, candidates, categorical, super()._candidate_scores(anode, feature, candidates,
                                                                                   categorical)
            else:
                yield feature, candidates, categorical, next(split_scores)

    def _scores_node_at_once(self) -> bool:
        """Whether the core searches and scores the node's features for this tree's measure."""
        return core_measure(self.measure) is not None and self._sweeps() and keeps_hooks(
            self, VorqConceptDriftDecisionTree, "_candidate_scores", "_split_searches"
        )

    def _node_scores(self, anode: TreeNode) -> Tuple[list, list, "_SplitScoreArrays"]:
        """The node's searches (feature, candidates, categorical) in column order; per search the side
        scores the core gave its candidates (None where the hooks score them); and the split scores of
        every candidate with side scores, all in one array."""
        measure = core_measure(self.measure)
        assert measure is not None  # the node is scored at once only for a measure of the core
        # The float and the categorical columns searched and scored by the core from the node's row
        # numbers; then every feature's candidates, the rest of the features scored in one call.
        classes = self._node_classes(anode)
        self._node_search = self._searched_node(anode, classes, measure)
        searches = list(self._split_searches(anode))
        inputs = [None if candidates is None else self._search_inputs(anode, classes, feature, candidates, categorical)
                  for feature, candidates, categorical in searches]
        continuous = [sides for sides in inputs if isinstance(sides, ContinuousSides)]
        continuous_scores = iter(node_split_scores(NodeSides(
            (classes.base, classes.comparison), continuous, [], *self._class_shape()), measure,
            thread_count())[0] if continuous else [])
        scored = [next(continuous_scores) if isinstance(sides, ContinuousSides) else sides for sides in inputs]
        arrays = self._split_score_arrays([side for side in scored if side is not None], anode.number_of_samples)
        return searches, scored, arrays

    def _searched_node(self, anode: TreeNode, classes: _NodeClasses, measure: Any) -> "_NodeSearch":
        """The search of the node's columns in one call of the core: the thresholds and side scores of
        every continuous split feature held as float64 in both samples, taken at the node's quantile
        levels, and the side scores of every categorical split feature's candidates."""
        floats: Dict[Any, Tuple[np.ndarray, np.ndarray]] = {}
        categories: Dict[Any, Tuple[Any, list]] = {}
        ranked: Dict[Any, CategoryCodes] = {}
        rows: List[Optional[np.ndarray]] = [None]
        for feature, kind, read in self._column_plan().features:
            if kind == _FLOAT:
                floats[feature] = read
            elif kind == _RANKED:
                # The node's candidates read off the codes its base rows hold; no value is gathered.
                codes, position_of_code, missing = present_codes(read.base_codes, classes.x_rows, len(read.values))
                candidates = read.values[codes].tolist() + ([math.nan] if missing else [])
                categories[feature] = (None, candidates)
                ranked[feature] = CategoryCodes(read.base_codes, read.comparison_codes, position_of_code,
                                                len(candidates))
            elif kind == _CATEGORICAL:
                values = self._candidate_values(anode, feature, rows)
                categories[feature] = (values, self._categorical_search(feature, values))
        ranks = [self._float_ranks(feature) for feature in floats]
        split = {feature: candidates for feature, (_, candidates) in categories.items() if len(candidates) >= 2}
        step, levels = quantile_levels(self.min_samples, anode.number_of_samples)
        node = NodeColumns((classes.base, classes.comparison), classes.x_rows, classes.y_rows, list(floats.values()),
                           levels, [ranked[feature] if feature in ranked else
                                    CategoryCodes(*self._category_positions(feature, candidates), len(candidates))
                                    for feature, candidates in split.items()], *self._class_shape(), ranks)
        thresholds, category_scores = node_column_scores(node, measure, thread_count()) if floats or split else ([], [])
        return _NodeSearch(anode, dict(zip(floats, thresholds)), categories, dict(zip(split, category_scores)), step,
                           levels)

    def build_decision_tree(self) -> None:
        # The plan and the class codes are made again for each growth, from the roles and hooks of
        # the time, and held while it lasts: every node asks for them.
        self._plan = None
        self._growth_codes = self._counted_codes() if self._sweeps() else None
        try:
            super().build_decision_tree()
        finally:
            self._growth_codes = None

    def _column_plan(self) -> _ColumnPlan:
        if self._plan is None:
            features: List[Tuple[Any, int, Any]] = []
            for feature in self.x_columns:
                if not self.is_split_feature(feature):
                    continue
                if self.is_categorical(feature):
                    ranked = self._ranked_numbers(feature)
                    features.append((feature, _CATEGORICAL if ranked is None else _RANKED, ranked))
                elif self.is_continuous(feature):
                    floats = self._float_columns(feature)
                    features.append((feature, _CONTINUOUS if floats is None else _FLOAT, floats))
                else:
                    features.append((feature, _NEITHER, None))
            answers = not self.logger.isEnabledFor(logging.DEBUG) and keeps_hooks(
                self, VorqConceptDriftDecisionTree, "_candidate_values", "_categorical_search", "_continuous_search",
                "_feature_search") and keeps_hooks(self, BaseDecisionTree, "_categorical_candidates",
                                                   "_continuous_candidates")
            self._plan = _ColumnPlan(features, answers)
        return self._plan

    def _feature_search(self, anode: TreeNode, feature: Any, rows: List[Optional[np.ndarray]]) -> Tuple[Any, Optional[list], bool]:
        # What the candidate search would make of a feature the node search read to the end.
        search = self._node_search
        if search is not None and search.node is anode and self._column_plan().answers_searches:
            column = search.columns.get(feature)
            if column is not None and column.status in (NO_SPLIT, SCORED):
                return feature, column.thresholds if column.status == SCORED else None, False
            searched = search.categories.get(feature)
            if searched is not None and searched[0] is None:
                return feature, searched[1] if len(searched[1]) >= 2 else None, True
        return super()._feature_search(anode, feature, rows)

    def _float_columns(self, feature: Any) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        base = self._x_numeric[self.x_columns.index(feature)]
        comparison = self._y_numeric[self.y_columns.index(feature)]
        if base is None or comparison is None or base.dtype != np.float64 or comparison.dtype != np.float64:
            return None
        return base, comparison

    def _swept_column(self, anode: TreeNode, feature: Any) -> Optional[ColumnThresholds]:
        """The core's search of a float feature for this node, when it searched it to the end."""
        search = self._node_search
        column = search.columns.get(feature) if search is not None and search.node is anode else None
        return column if column is not None and column.status in (NO_SPLIT, SCORED) else None

    def _search_inputs(self, anode: TreeNode, classes: _NodeClasses, feature: Any, candidates: list,
                       categorical: bool) -> Union[None, ContinuousSides, FeatureSideScores]:
        """The side scores the core already gave a feature's candidates, else the continuous sides they
        are counted from; None where the hooks score them."""
        search = self._node_search
        if categorical:
            return search.category_scores.get(feature) if search is not None and search.node is anode else None
        column = self._swept_column(anode, feature)
        if column is not None and column.scores is not None:
            return column.scores
        sides = self._feature_sides(anode, classes, feature, candidates, categorical)
        return sides if isinstance(sides, ContinuousSides) else None

    def _categorical_search(self, feature: Any, values: Any) -> list:
        # The node's search already took the candidates from these very values.
        search = self._node_search
        searched = search.categories.get(feature) if search is not None else None
        if searched is not None and searched[0] is values:
            return searched[1]
        return super()._categorical_search(feature, values)

    def _continuous_search(self, anode: TreeNode, feature: Any, values: Any) -> ContinuousCandidates:
        column = self._swept_column(anode, feature)
        if column is None:
            return super()._continuous_search(anode, feature, values)
        if column.status == NO_SPLIT:
            return ContinuousCandidates(False, None, [], [], False)
        search = self._node_search
        assert search is not None  # a swept column is one of the node search's
        return ContinuousCandidates(True, search.step, search.levels, column.thresholds, False)

    def _split_score_arrays(self, scored: Sequence[FeatureSideScores], node_rows: int) -> "_SplitScoreArrays":
        """`_split_score` of every candidate of every feature, in one pass over them all (most nodes
        have few candidates a feature, too few to pay for a pass each): the scores, whether each has
        one, and where each feature's candidates start and end."""
        bounds = np.cumsum([0] + [len(feature.base_left_rows) for feature in scored]).tolist()
        if not scored:
            return np.empty(0), np.empty(0, dtype=bool), bounds
        scores = np.concatenate([feature.scores for feature in scored], axis=1)
        measured = np.concatenate([feature.measured for feature in scored], axis=1)
        num_lhs = np.concatenate([feature.base_left_rows for feature in scored])
        num_rhs = node_rows - num_lhs
        values, present = side_scores_at_once(scores[0], scores[1], measured[0], measured[1], num_lhs, num_rhs,
                                              self.min_samples, self.maximize)
        present &= (num_lhs != 0) & (num_rhs != 0)
        return values, present, bounds

    @staticmethod
    def _listed_split_scores(arrays: "_SplitScoreArrays") -> List[List[Any]]:
        """The split scores of each feature as a list, None where a candidate has none."""
        values, present, bounds = arrays
        chosen = [value if held else None for value, held in zip(values.tolist(), present.tolist())]
        return [chosen[start:end] for start, end in zip(bounds, bounds[1:])]

    def _split_scores(self, scored: Sequence[FeatureSideScores], node_rows: int) -> List[List[Any]]:
        return self._listed_split_scores(self._split_score_arrays(scored, node_rows))

    def _candidate_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]:
        if not self._sweeps():
            return super()._candidate_scores(anode, feature, candidates, categorical)
        classes = self._node_classes(anode)
        sides = self._feature_sides(anode, classes, feature, candidates, categorical)
        if sides is None:
            return super()._candidate_scores(anode, feature, candidates, categorical)
        (base_left, base_rows), (comparison_left, _) = self._side_counts(classes, sides)
        # Left sides first, then right sides (the node's rows minus the left).
        scores = self._swept_scores(
            both_sides(base_left, classes.base_whole), both_sides(comparison_left, classes.comparison_whole)
        )
        count = len(candidates)
        return self._split_scores([FeatureSideScores.of_sides(scores[:count], scores[count:], base_rows)],
                                  anode.number_of_samples)[0]

    def _feature_sides(self, anode: TreeNode, classes: _NodeClasses, feature: Any, candidates: list,
                       categorical: bool) -> Optional[FeatureSides]:
        """What the side counts of every candidate of the feature are made from, or None when the
        feature's values are not of a kind the sweep reads."""
        x_rows, y_rows = classes.x_rows, classes.y_rows
        if categorical:
            return CategoricalSides(*self._candidate_positions(feature, candidates, x_rows, y_rows), len(candidates))
        thresholds = np.asarray(candidates, dtype=np.float64)
        base_values = self._searched_numeric_values(anode, feature)
        if base_values is None:
            base_values = self._numeric_values(self.x, self._x_numeric, self.x_columns, feature, x_rows)
        comparison_values = self._numeric_values(self.y, self._y_numeric, self.y_columns, feature, y_rows)
        if np.isnan(thresholds).any():
            return None
        if base_values is None or comparison_values is None:
            # Integers beyond float64's exact range are compared by rank: a row lies left of a
            # threshold exactly when its rank is at most that of the largest value at or below it.
            ranked = self._ranked_numbers(feature)
            if ranked is None or ranked.values.dtype.kind not in "iu":
                return None
            return ContinuousSides(ranked.base_codes[x_rows].astype(np.float64),
                                   ranked.comparison_codes[y_rows].astype(np.float64),
                                   _rank_thresholds(ranked.values, candidates))
        return ContinuousSides(base_values, comparison_values, thresholds)

    def _side_counts(self, classes: _NodeClasses, sides: FeatureSides) -> Tuple[ClassCounts, ClassCounts]:
        """((class counts, rows) of the base rows, the same of the comparison rows) on the left of
        every candidate."""
        n_target, n_feature = self._class_shape()
        counted = []
        for (target, feature), first in ((classes.base, sides[0]), (classes.comparison, sides[1])):
            if isinstance(sides, CategoricalSides):
                counted.append(_core.category_side_counts(first, target, feature, sides.candidates, n_target,
                                                          n_feature))
            else:
                counted.append(_core.threshold_side_counts(first, target, feature, sides.thresholds, n_target,
                                                           n_feature))
        return counted[0], counted[1]

    def _candidate_values(self, anode: TreeNode, feature: Any, rows: List[Optional[np.ndarray]]) -> Any:
        if self._swept_column(anode, feature) is not None:
            return None  # the core read the node's values of the column itself
        search = self._node_search
        if search is not None and search.node is anode and search.categories.get(feature, (0,))[0] is None:
            return None  # the node search read the candidates off the column's codes
        if self._searched_values[0] is anode and feature in self._searched_values[1]:
            return self._searched_values[1][feature]
        values = super()._candidate_values(anode, feature, rows)
        if self._searched_values[0] is not anode:
            self._searched_values = (anode, {})
        self._searched_values[1][feature] = values
        return values

    def _searched_numeric_values(self, anode: TreeNode, feature: Any) -> Optional[np.ndarray]:
        """The node's base values of a numeric column as the candidate search gathered them, as
        float64, so that the side counts need not gather them again; None when the search did not
        gather that column's own values. The search turned -0.0 into 0.0, which every threshold
        compares alike."""
        node, gathered = self._searched_values
        values = gathered.get(feature)
        if node is not anode or not isinstance(values, np.ndarray):
            return None
        if self._typed_column(feature, comparison=False) is None:
            return None
        return as_exact_float64(values)

    @staticmethod
    def _numeric_values(
        array: np.ndarray, numeric: List[Optional[np.ndarray]], columns: List[Any], feature: Any, rows: np.ndarray
    ) -> Optional[np.ndarray]:
        column = numeric[columns.index(feature)]
        if column is None:
            return None
        return as_exact_float64(column[rows])

    def _candidate_positions(
        self, feature: Any, candidates: list, x_rows: np.ndarray, y_rows: np.ndarray
    ) -> Tuple[np.ndarray, np.ndarray]:
        """Each row's position among the candidates that equal its value (-1: none; a missing value
        equals no candidate), over the base and the comparison rows of the node."""
        base_codes, comparison_codes, table = self._category_positions(feature, candidates)
        return table[base_codes[x_rows]], table[comparison_codes[y_rows]]

    def _typed_pair(self, feature: Any) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """A feature's own int64 or float64 values over the base and the comparison rows when both
        hold the same type, which compares them exactly; else None."""
        base = self._typed_column(feature, comparison=False)
        comparison = self._typed_column(feature, comparison=True)
        if base is None or comparison is None or base.dtype != comparison.dtype:
            return None
        return base, comparison

    def _float_ranks(self, feature: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """A float column's rank codes of both samples and its distinct values, made once for the trees
        on the same frames."""
        ranked = self._ranked_numbers(feature)
        assert ranked is not None  # a float column of both samples
        return ranked.base_codes, ranked.comparison_codes, ranked.values

    def _ranked_numbers(self, feature: Any) -> Optional[RankedValues]:
        """The feature's values coded by rank, made once for the trees on the same frames; None for
        a feature whose values are not numbers of one type in both samples."""
        shared = self._column_codes.ranked_numbers
        if feature not in shared:
            typed = self._typed_pair(feature)
            shared[feature] = None if typed is None else ranked_values(*typed)
        return shared[feature]

    def _category_positions(self, feature: Any, candidates: list) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The category code of every base and every comparison row (-1: a missing value) and the
        position of the candidate equal to each code (-1: none), one more entry answering -1."""
        if feature not in self._category_codes:
            # Numbers are coded from their own values: in a table of numbers alone the generic
            # values are float64, where ids above 2**53 that differ by one are equal.
            typed = self._typed_pair(feature)
            if typed is None:
                position_x, position_y = self.x_columns.index(feature), self.y_columns.index(feature)
                typed = (self.x[:, position_x], self.y[:, position_y])
            pooled = np.concatenate(typed)
            codes, uniques = pd.factorize(pooled, use_na_sentinel=True)
            n_base = self.x.shape[0]
            self._category_codes[feature] = (codes[:n_base], codes[n_base:], _CodeLookup(uniques))
        base_codes, comparison_codes, lookup = self._category_codes[feature]
        table = np.full(lookup.size + 1, -1, dtype=np.int64)  # the last entry answers a missing value
        for position, code in enumerate(lookup.codes(candidates)):
            if code >= 0:
                table[code] = position
        return base_codes, comparison_codes, table

