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
(`vorq.algorithms._concept_drift`, whose growth plan chooses each column's path): it reads the float
and the categorical columns at the node's row numbers and takes the float columns' thresholds at the
node's quantile levels itself, so that Python neither gathers nor sorts a node's values of them. For a user's measure one pass counts a
feature's sides and the measure is called per class. Both paths give the same scores bit for bit.
Rows with a missing target or score-feature value take no part in a side's class distribution; they
still count towards the side's size.
"""
from __future__ import annotations

import logging
from collections import Counter
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq.algorithms.abstract_decision_tree import TreeNode, VorqBaseDecisionTree
from vorq.algorithms._candidate_sweep import RowArrayNode
from vorq.algorithms._concept_drift.class_drift_scores import (
    ClassCounts,
    conditionals,
    core_measure,
    side_scores,
)
from vorq.algorithms._concept_drift.columns import ColumnCodes, PooledClasses
from vorq.algorithms._concept_drift.growth import NodeGrowth
from vorq.algorithms._concept_drift.growth_plan import CountedCodes, TreeSearch
from vorq._trees import split_search
from vorq._trees.split_search import SplitFunction
from vorq._trees.tree_rules import divides_rows, side_score
from vorq.datasets.utils import calculate_conditionals_from_counter
from vorq.drift_measures import kl_divergence, largest_class_value
from vorq.measures import missing_mask, present_pairs

# The shared column codes are made by the scan that grows the trees, beside them.
__all__ = ["ColumnCodes", "VorqConceptDriftDecisionTree"]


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
        self._shared_tables = self._column_codes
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
        self._pooled_classes: Dict[int, Tuple[np.ndarray, bool, PooledClasses]] = {}
        self._pooled_codes: Optional[Tuple[PooledClasses, PooledClasses, CountedCodes]] = None
        # The node search's state, made again for each growth.
        self._growth = self._new_growth()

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

    def _classes_of(self, all_values: np.ndarray, is_categorical: bool) -> PooledClasses:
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
        missing = missing_mask(all_values)
        present = all_values[~missing]
        if is_categorical:
            labels, codes = _labels_and_codes(present, all_values)
            classes = PooledClasses(labels, codes, None)
        else:
            levels = max(self.number_of_bins, 0)
            breakpoints = np.arange(levels) / levels if levels else np.empty(0)
            cut_points = np.quantile(present.astype(np.float64), breakpoints) if present.size else np.empty(0)
            bins = np.digitize(present.astype(np.float64), cut_points)
            bin_labels = np.unique(bins)
            codes = np.full(len(all_values), -1, dtype=np.int64)
            codes[~missing] = np.searchsorted(bin_labels, bins)
            classes = PooledClasses(bin_labels.tolist(), codes, cut_points)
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
    def _labels_in_first_appearance(all_values: np.ndarray, classes: PooledClasses) -> List[Any]:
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
        base_feature, base_target = present_pairs(base_feature, base_target)
        comparison_feature, comparison_target = present_pairs(comparison_feature, comparison_target)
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
            known, score = self._growth.known_score(anode)
            if known:
                return score
            classes = self._growth.node_classes(anode)
            return self.swept_scores(classes.base_whole, classes.comparison_whole)[0]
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
        if not divides_rows(num_lhs, num_rhs):
            return None
        return side_score(left_score, right_score, num_lhs, num_rhs, self.min_samples, self.maximize)

    def _split_child(self, anode: TreeNode, splitfunc: SplitFunction, split_value: Any, column_name: Any,
                     rule: str) -> TreeNode:
        # A child's rows are among its parent's: the split is tested on the parent's rows alone, not
        # on the whole column, and the child is handed the row positions it kept.
        value = split_value
        coded = self._coded_text_split(column_name, splitfunc, split_value)
        if coded is not None:
            columns: Tuple[np.ndarray, np.ndarray] = coded[:2]
            split_value = coded[2]
        else:
            columns = (self._split_column(self.x, self._x_numeric, self.x_columns, column_name),
                       self._split_column(self.y, self._y_numeric, self.y_columns, column_name))
        (x_rows, x_mask), (y_rows, y_mask) = (
            split_search.child_rows(column, np.asarray(rows, dtype=np.intp), splitfunc, split_value)
            for column, rows in zip(columns, (anode.x_int_mask, anode.y_int_mask)))
        child = self.node_type(x_mask=x_mask, y_mask=y_mask, depth=anode.depth + 1, segment_name=rule,
                               x_rows=x_rows, y_rows=y_rows)
        left = splitfunc in (split_search.equal_to, split_search.less_or_equal)
        self._growth.child_made(anode, column_name, value, left, child)
        return child

    def _coded_text_split(self, column_name: Any, splitfunc: SplitFunction,
                          split_value: Any) -> Optional[Tuple[np.ndarray, np.ndarray, int]]:
        """(the base codes, the comparison codes, the split value's code) of an equality split of a
        feature of texts coded by rank: a missing value's code, -1, equals no text's, as a missing value
        equals no text. None for any other split."""
        if splitfunc not in (split_search.equal_to, split_search.not_equal_to) or not isinstance(split_value, str):
            return None
        ranked = self._column_codes.ranked_texts.get(column_name)
        code = self._column_codes.text_code(column_name, split_value) if ranked is not None else None
        if ranked is None or code is None:
            return None
        return ranked.base_codes, ranked.comparison_codes, code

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

    # ------------------------------------------------------------------ the node search (_concept_drift.growth)

    def _sweeps(self) -> bool:
        """Whether the built-in hooks score this tree, so that the core's side counts may replace them."""
        return self._growth.plan.sweeps

    def _new_growth(self) -> NodeGrowth:
        # The growth answers what the core searched of a node and hands the rest to the tree's own
        # search, whose hooks a subclass may override.
        search = TreeSearch(self._feature_search, self._candidate_values, self._categorical_search, self._offer_all)
        return NodeGrowth(self, VorqConceptDriftDecisionTree, self._column_codes, search)

    def build_decision_tree(self) -> None:
        # The growth's plan and class codes are made again for each growth, from the roles and hooks
        # of the time, and held while it lasts: every node asks for them.
        self._growth = self._new_growth()
        self._growth.codes = self.counted_codes() if self._sweeps() else None
        try:
            super().build_decision_tree()
        finally:
            self._growth.finish()

    def counted_codes(self) -> CountedCodes:
        """The (target, feature) class codes of every base row and of every comparison row, -1 in both
        where either value is missing (such a row takes no part in the class counts), with each row's
        (target, feature) cell. Made once per tree and counting mode (and held by a growth), every
        node picks its rows out of them."""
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
        counted = CountedCodes((target[:n_base], feature[:n_base], cells[:n_base]),
                               (target[n_base:], feature[n_base:], cells[n_base:]), shape)
        self._pooled_codes = (target_classes, feature_classes, counted)
        return counted

    def swept_scores(self, base: ClassCounts, comparison: ClassCounts) -> List[Any]:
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
        """The best split of the node, as the base tree's offers find it: each column along its path
        (`_concept_drift.growth_plan.column_path` tables them), the winner taken from the arrays of every
        score where the growth plan allows and no debug record is taken."""
        if self.logger.isEnabledFor(logging.DEBUG) or not self._growth.plan.offers_at_once:
            return super().find_best_split(anode)
        return self._growth.best_split(anode)

    def _scored_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool, Iterable[Any]]]:
        if not self._growth.plan.at_once:
            return super()._scored_searches(anode)
        return self._growth.scored_searches(anode)

    def hook_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]:
        """The scores of a feature's candidates from the scoring hooks, one call each."""
        return super()._candidate_scores(anode, feature, candidates, categorical)

    def _candidate_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]:
        scores = self._growth.candidate_scores(anode, feature, candidates, categorical) if self._sweeps() else None
        return self.hook_scores(anode, feature, candidates, categorical) if scores is None else scores
