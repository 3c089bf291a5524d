"""What the proxy and the correlation-difference issue trees share: calling their score measure on a
column and the values of `y` in the order the measures expect, the node's two value columns
gathered once, and the fused scoring of its candidate splits from them."""
from __future__ import annotations

from typing import Any, Iterator, List, NamedTuple, Optional

import numpy as np

from vorq._kernel_inputs import as_exact_float64
from vorq._trees.measure_sides import Codes, SideBuckets, SideMeasure, Sides, code_buckets
from vorq._trees.tree_rules import MISSING_ON_RIGHT, counts_side, measured_split_score, measured_split_scores
from vorq.decisiontree._node_columns import (
    Thunk,
    best_category_score,
    category_codes,
    code_rows,
    kernel_values,
    threshold_scores,
    threshold_sides,
)
from vorq.decisiontree._node_split_scores import CRAMERS_V, PEARSON, NodeMeasure
from vorq.decisiontree._tree_columns import Y, tree_columns
from vorq.decisiontree._vorq_base_decision_tree import VorqBaseDecisionTree
from vorq.measures import cramersv, pearson_extreme, pearsons, pointbiserial

__all__ = ["MeasureGroups", "MeasuredIssueTree"]


class MeasureGroups(NamedTuple):
    """The groups of a tree's side measure, as the kernel takes them: per row its group (or None:
    one group of every row), the number of groups, whether a side scores as the difference of the
    two groups' values (else as the size of the one group's), and whether it counts only with
    more than the minimum of rows (else with at least as many)."""

    groups: Optional[np.ndarray]
    n_groups: int
    difference: bool
    strict: bool


class MeasuredIssueTree(VorqBaseDecisionTree):
    """An issue tree scored by a correlation measure of its score feature against `y`."""

    _tree_y: Optional[Any] = None
    _sides: Optional[SideMeasure] = None
    # Whether a side counts only with more than `min_samples` rows, else with at least as many.
    _strict_count: bool = False

    def require_score_column(self) -> int:
        """The score feature's position; a score feature that is not a column of `x` cannot be scored."""
        if self.score_measure is None:
            raise ValueError("The score feature " + str(self.score_feature) + " is not a column of the data")
        return self.score_feature_idx

    def is_categorical_column(self, acol: int) -> bool:
        return bool(self.x.columns[acol] in self.categorical)

    def measure_value(self, column_values: Any, y_values: Any, categorical: bool) -> Any:
        """The score measure's value: a categorical column's values first, otherwise those of `y`."""
        first, second = (column_values, y_values) if categorical else (y_values, column_values)
        return self.score_measure(first, second).value  # type: ignore[misc]

    def _coded(self, values: Any) -> bool:
        """Whether values go to the measure as codes: texts, where the two-valued measure scores
        them (its coefficient needs numbers)."""
        return self.score_measure is self.binary_cont_measure and np.asarray(values).dtype.kind not in "biuf"

    def measured_y(self) -> Any:
        """`y` over all rows as the measure takes it: a two-valued `y` of texts as the codes 0 and 1
        when the two-valued measure scores it, otherwise `y` itself."""
        if self._tree_y is None:
            self._tree_y = tree_columns(self.x, self.y).binary(Y) if self._coded(self.y) else self.y
        return self._tree_y

    def measured_column(self, acol: int, rows: np.ndarray) -> Any:
        """The rows of a column of `x` as the measure takes them, coded as `y` is coded: any column,
        the protected one among them, may hold texts where a segment is scored column by column."""
        columns = tree_columns(self.x, self.y)
        if self._coded(columns.values(acol)):
            return columns.binary(acol)[rows]
        return self.x.iloc[rows, acol]

    def measured_node_column(self) -> Any:
        """The node's rows of the score feature for the measure: an array where the measure is a
        built-in coefficient, which reads its arguments as arrays anyway; else as the frame holds
        them, since a measure of one's own may read them as a Series."""
        position = self.require_score_column()
        if self.score_measure is pearsons or self.score_measure is pointbiserial:
            return self.node_values(position)
        return self.node_column(position)

    def node_y(self) -> Any:
        """The node's values of `y` as the measure takes them."""
        return self.y_mask if self.measured_y() is self.y else self.measured_y()[self.rows]

    def side_measure(self) -> SideMeasure:
        """The score measure over the node's score column and `y`, gathered once for all candidates."""
        if self._sides is None:
            position = self.require_score_column()

            # Gathered when first read: Cramér's V reads the codes instead.
            def column() -> np.ndarray:
                return self.node_values(position)

            def y_values() -> np.ndarray:
                return np.asarray(self.node_y())

            codes = None
            if self.score_measure is cramersv:
                # The node's rows of the codes of the whole columns: no coding of its own rows.
                columns = tree_columns(self.x, self.y)
                codes = (self._node_codes(columns.ordered(position)), self._node_codes(columns.ordered(Y)))
            if self.is_categorical_column(position):
                self._sides = SideMeasure(self.score_measure, column, y_values, codes)  # type: ignore[arg-type]
            else:
                self._sides = SideMeasure(
                    self.score_measure, y_values, column, codes and (codes[1], codes[0])  # type: ignore[arg-type]
                )
        return self._sides

    def _node_codes(self, codes: Optional[Codes]) -> Optional[Codes]:
        return None if codes is None else (codes[0][self.rows], codes[1])

    def measure_groups(self) -> Optional[MeasureGroups]:
        """The groups of the tree's side measure, or None where the kernel cannot tell them apart."""
        raise NotImplementedError

    def make_node_measure(self) -> Optional[NodeMeasure]:
        if self.score_measure is None:
            return None
        groups = self.measure_groups()
        if groups is None:
            return None
        position = self.score_feature_idx
        columns = tree_columns(self.x, self.y)
        categorical = self.is_categorical_column(position)
        if self.score_measure is pearsons or self.score_measure is pointbiserial:
            column, y_values = np.asarray(columns.values(position)), np.asarray(self.measured_y())
            first, second = (column, y_values) if categorical else (y_values, column)
            a, b = as_exact_float64(first, allow_bool=True), as_exact_float64(second, allow_bool=True)
            # A column of extreme sizes is scaled side by side, each by its own rows, as the measure does.
            if a is None or b is None or pearson_extreme(a) or pearson_extreme(b):
                return None
            return NodeMeasure(PEARSON, a=np.ascontiguousarray(a), b=np.ascontiguousarray(b), **groups._asdict())
        if self.score_measure is cramersv:
            column_codes, y_codes = columns.ordered(position), columns.ordered(Y)
            if column_codes is None or y_codes is None:
                return None
            (first_codes, n_first), (second_codes, n_second) = (
                (column_codes, y_codes) if categorical else (y_codes, column_codes)
            )
            return NodeMeasure(
                CRAMERS_V, first=first_codes, n_first=n_first, second=second_codes, n_second=n_second, **groups._asdict()
            )
        return None

    def _threshold_score(self, n_lhs: int, n_rhs: int, lhs_score: Thunk, rhs_score: Thunk) -> Any:
        """The score of a threshold split from its sides' row counts and scores (asked when needed)."""
        return measured_split_score(n_lhs, n_rhs, lhs_score, rhs_score, self._counted)

    def _swept(self, buckets: SideBuckets, right: int) -> Sides:
        """The scores of both sides of every candidate at once, given the rows by bucket and which
        rows are the right side; None where the measure has none."""
        raise NotImplementedError

    def _counted(self, count: Any) -> Any:
        """Whether a side of `count` rows is scored (a count or an array of them)."""
        return counts_side(count, self.min_samples, self._strict_count)

    def _mask_score(self, rows: np.ndarray) -> Any:
        """The score of the side of the node's rows in a mask."""
        raise NotImplementedError

    def threshold_score_array(self, col: int, values: np.ndarray, thresholds: List[Any]) -> Optional[np.ndarray]:
        """The score of every threshold at once from the sides of every threshold, where the kernels
        take the values and the measure has them."""
        if not kernel_values(values):
            return None
        buckets, left, right, right_side = threshold_sides(self, col, values, thresholds)
        sides = None if buckets is None else self._swept(buckets, right_side)
        if sides is None:
            return None
        return measured_split_scores(left, right, sides[0], sides[1], self._counted)

    def fused_split_scores(
        self, col: int, values: Optional[np.ndarray], items: List[Any], categorical: bool
    ) -> Optional[Iterator[Any]]:
        """The fused scores of a column's candidates: the score of every side from `_swept` where
        the measure has them, else `_mask_score` of each side's mask; a categorical split takes its
        values that hold `_counted` rows."""
        if categorical:
            coded = category_codes(self, col, items)
            if coded is None:
                return None
            sides = self._swept(code_buckets(coded.codes, coded.n_codes), MISSING_ON_RIGHT)

            def part_score(code: Optional[int]) -> Any:
                if sides is None or code is None:
                    return self._mask_score(code_rows(coded, code))
                return sides[0][code].item()

            return iter([best_category_score(coded, part_score, self._counted)])
        if values is None or not kernel_values(values):
            return None
        sided = threshold_sides(self, col, values, items)
        return threshold_scores(
            values, items, sided, lambda buckets: self._swept(buckets, sided.right_side), self._mask_score,
            self._threshold_score
        )
