"""The bias segment trees of the array engine: segments in which a feature stands in for the
protected attribute (proxy), in which a feature's association with the target differs between the
privileged and the unprivileged rows (correlation), or in which the two groups' positive-outcome
rates differ (skew).

Each tree scores a candidate split through its `score_split` hook. While a tree keeps its built-in
hooks and accessors, the first candidate of a node's feature scores every candidate of that feature
at once instead, from the node's values gathered once (the skew tree from one counting pass of the
C++ core), and the later candidates read their scores from there; both ways give the same scores and
write the same records.
"""
from __future__ import annotations

import logging
from typing import Any, Callable, Iterable, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq._kernel_inputs import KERNEL_DTYPES
from vorq._trees import split_search
from vorq._trees.hooks import keeps_hooks
from vorq.algorithms.abstract_decision_tree import BaseDecisionTree, TreeNode, VorqBaseDecisionTree
from vorq._trees.measure_sides import (
    SideBuckets,
    SideMeasure,
    Sides,
    code_buckets,
    differences,
    group_codes,
    numeric_binary,
    side_rows,
    sizes,
    threshold_buckets,
)
from vorq._trees.skew_scores import code_skews, group_flags, skew, threshold_skews
from vorq._trees.tree_rules import MISSING_ON_RIGHT, holds_rows_a_side, side_score
from vorq.biasparams import BiasParams
from vorq.measures import MeasureCallback, cramersv, pearsons, pointbiserial, rankbiserial
from vorq._object_codes import factorize, holds_objects

__all__ = ["VorqCorrelationDecisionTree", "VorqProxyDecisionTree", "VorqSkewDecisionTree"]

# The side scores of one candidate: rows on the left and on the right, and the score of each side.
SideScores = Tuple[int, int, Any, Any]

def _count(mask: np.ndarray) -> int:
    return int(np.count_nonzero(mask))


class _BiasSegmentTree(VorqBaseDecisionTree):
    """What the three bias trees share: a node's values as the measures take them, the choice
    between the scores of a split's two sides, its debug records, and the scoring of every candidate
    of a feature at once."""

    score_feature: Any
    bias_params: BiasParams

    # ---------------------------------------------------------------- values of a node

    def typed_x(self, anode: TreeNode, feature: Any) -> np.ndarray:
        """The node's values of a column of `x`; numbers that a frame of mixed kinds holds as
        objects in the column's own type, which the coefficient computations need."""
        values = self.get_x_masked_feature(anode, feature)
        return _typed(values, self._x_numeric[self.x_columns.index(feature)])

    def typed_y(self, anode: TreeNode) -> np.ndarray:
        """The node's values of the first column of `y`, typed as `typed_x` types them."""
        return _typed(self.get_y_masked_feature(anode), self._y_numeric[0])

    def measured(self, values: np.ndarray, coded: Optional[np.ndarray], rows: Sequence[int]) -> np.ndarray:
        """The node's values of the binary-continuous measure's two-valued side as numbers: the codes
        made once over all rows when the side holds texts, else the values themselves."""
        return values if coded is None else coded[np.asarray(rows, dtype=np.intp)]

    # ---------------------------------------------------------------- one candidate split

    def choose_side(self, anode: TreeNode, split: Tuple[Any, str, Any], sides: SideScores) -> Any:
        """The score of a split from its two sides: None when a side has fewer than 2 rows; the side
        with at least `min_samples` rows when only one has; else the larger score (the right one
        only when strictly greater)."""
        num_lhs, num_rhs, left_score, right_score = sides
        if not holds_rows_a_side(num_lhs, num_rhs):
            return None
        feature, symbol, value = split
        if self.logger.isEnabledFor(logging.DEBUG):
            self.logger.log(
                logging.DEBUG,
                "%s %s %s = %s members ,                          not %s %s %s = %s members",
                feature, symbol, value, num_lhs, feature, symbol, value, num_rhs,
            )
            self.logger.log(
                logging.DEBUG, "Score for feature %s where %s %s %s is %s", self.score_feature, feature, symbol, value,
                left_score,
            )
            self.logger.log(
                logging.DEBUG, "Score for feature %s where not (%s %s %s) is %s", self.score_feature, feature, symbol,
                value, right_score,
            )
        return side_score(left_score, right_score, num_lhs, num_rhs, self.min_samples, maximize=True)

    # ---------------------------------------------------------------- every candidate at once

    def _candidate_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]:
        sides = self.sweep(anode, feature, candidates, categorical) if self._sweeps_apply() else None
        if sides is None:
            return super()._candidate_scores(anode, feature, candidates, categorical)
        symbol = "==" if categorical else "<="
        # One by one, so that each candidate's records come as the search reaches it.
        return (self.choose_side(anode, (feature, symbol, value), side) for value, side in zip(candidates, sides))

    def _sweeps_apply(self) -> bool:
        return (
            all(getattr(type(self), name) is self._own(name) for name in ("score_split",) + self.swept_hooks())
            and keeps_hooks(self, VorqBaseDecisionTree, "score_split_categorical", "score_split_continuous")
            and keeps_hooks(self, BaseDecisionTree, "get_x_masked_feature", "get_y_masked_feature")
        )

    def _own(self, name: str) -> Any:
        """The method `name` as the bias tree class that defines the sweep has it."""
        for tree in type(self).__mro__:
            if tree.__module__ == __name__ and name in tree.__dict__:
                return tree.__dict__[name]
        return None

    def swept_hooks(self) -> Tuple[str, ...]:
        """The hooks besides `score_split` that the sweep computes the same way."""
        return ()

    def sweep(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Optional[List[SideScores]]:
        """The side scores of every candidate of a feature of the node, in candidate order, or None
        where the candidates are to be scored one by one."""
        buckets = _candidate_buckets(self.typed_x(anode, feature), candidates, categorical)
        if buckets is None:
            return None
        num_lhs, num_rhs = side_rows(buckets, MISSING_ON_RIGHT)
        mask_score, swept_scores = self.side_scores(anode)
        swept = swept_scores(buckets)
        sides: List[SideScores] = []
        for j in range(buckets.k):
            side: SideScores = (int(num_lhs[j]), int(num_rhs[j]), None, None)
            if holds_rows_a_side(side[0], side[1]):
                if swept is not None:
                    side = (side[0], side[1], swept[0][j].item(), swept[1][j].item())
                else:
                    left = buckets.of_row <= j if buckets.cumulative else buckets.of_row == j
                    side = (side[0], side[1], mask_score(left), mask_score(~left))
            sides.append(side)
        return sides

    def side_scores(
        self, anode: TreeNode
    ) -> Tuple[Callable[[np.ndarray], Any], Callable[[SideBuckets], Optional[Tuple[np.ndarray, np.ndarray]]]]:
        """The score of one side (a mask of the node's rows), and the scores of the left and the
        right side of every candidate at once where the measure has them, the node's values
        gathered once."""
        raise NotImplementedError


def _candidate_buckets(values: np.ndarray, candidates: list, categorical: bool) -> Optional[SideBuckets]:
    """The node's rows by candidate: by equal value for a categorical feature, by threshold for a
    continuous one; None where a NaN threshold leaves the candidates to be scored one by one."""
    return _category_buckets(values, candidates) if categorical else threshold_buckets(values, candidates)


def _category_buckets(values: np.ndarray, candidates: list) -> SideBuckets:
    """Each row in the bucket of the candidate equal to its value; a row whose value is no candidate
    (a missing value) in bucket k, on the right of every candidate."""
    codes, uniques = factorize(values)
    code_of = {value: code for code, value in enumerate(uniques.tolist())}
    # Per code, the position of its value among the candidates; the last entry serves code -1.
    position = np.full(len(uniques) + 1, len(candidates), dtype=np.int64)
    for j, value in enumerate(candidates):
        code = code_of.get(value)
        if code is not None:
            position[code] = j
    return code_buckets(position[codes], len(candidates))


class _MeasuredSegmentTree(_BiasSegmentTree):
    """What the proxy and the correlation trees share: their four measures and the one they take."""

    measure: MeasureCallback

    def keep_measures(
        self,
        cont_cont_measure: MeasureCallback,
        cat_cat_measure: MeasureCallback,
        cat_cont_measure: MeasureCallback,
        binary_cont_measure: MeasureCallback,
    ) -> None:
        self.cont_cont_measure = cont_cont_measure
        self.cat_cat_measure = cat_cat_measure
        self.cat_cont_measure = cat_cont_measure
        self.binary_cont_measure = binary_cont_measure

    def first_codes(self) -> Optional[np.ndarray]:
        """The codes, over all rows, of the binary-continuous measure's two-valued side (the score
        feature when it is categorical, else the first column of `y`) where it holds texts."""
        if self.measure is not self.binary_cont_measure:
            return None
        if self.is_categorical(self.score_feature):
            return _binary_codes(self.x[:, self.x_columns.index(self.score_feature)])
        return _binary_codes(self.y[:, 0])


def _typed(values: np.ndarray, numeric: Optional[np.ndarray]) -> np.ndarray:
    if holds_objects(values.dtype) and numeric is not None:
        return values.astype(numeric.dtype)
    return values


def _binary_codes(column: np.ndarray) -> Optional[np.ndarray]:
    """The codes of a two-valued side of texts over all rows, or None when it holds numbers."""
    coded = numeric_binary(column)
    return None if coded is column or column.dtype.kind in "biuf" else coded


class VorqProxyDecisionTree(_MeasuredSegmentTree):
    """Segments in which the score feature is strongly associated with the protected attribute."""

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        score_feature: str,
        bias_params: BiasParams,
        cont_cont_measure: MeasureCallback = pearsons,
        cat_cat_measure: MeasureCallback = cramersv,
        cat_cont_measure: MeasureCallback = rankbiserial,
        binary_cont_measure: MeasureCallback = pointbiserial,
        continuous: Optional[List[str]] = None,
        categorical: Optional[List[str]] = None,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        split_on_features: Optional[Sequence[str]] = None,
        **kwargs: Any,
    ):
        super().__init__(
            x=x,
            y=y,
            continuous=continuous,
            categorical=categorical,
            threshold=threshold,
            min_samples=min_samples,
            max_depth=max_depth,
            split_on_features=split_on_features,
            **kwargs,
        )
        self.keep_measures(cont_cont_measure, cat_cat_measure, cat_cont_measure, binary_cont_measure)
        self.score_feature = score_feature
        self.bias_params = bias_params
        self.measure = self._choose_measure()
        self._coded = self.first_codes()

    def _choose_measure(self) -> MeasureCallback:
        protected = self.bias_params.protected
        if self.is_categorical(self.score_feature):
            if self.is_categorical(protected):
                return self.cat_cat_measure
            return self.cat_cont_measure if len(self.cat_sets[self.score_feature]) > 2 else self.binary_cont_measure
        if self.is_categorical(protected):
            return self.cat_cont_measure if len(self.cat_sets[protected]) > 2 else self.binary_cont_measure
        # Neither side is categorical: the two continuous columns take the continuous measure.
        return self.cont_cont_measure

    def is_split_feature(self, acolumn: Any) -> bool:
        if not super().is_split_feature(acolumn):
            return False
        return bool(acolumn != self.bias_params.protected and acolumn != self.score_feature)

    def _ordered(self, anode: TreeNode) -> Tuple[Any, Any]:
        """The node's score-feature and protected values in the measure's argument order."""
        feature = self.typed_x(anode, self.score_feature)
        protected = self.typed_y(anode)
        if self.is_categorical(self.score_feature):
            return self.measured(feature, self._coded, anode.x_int_mask), protected
        return self.measured(protected, self._coded, anode.y_int_mask), feature

    def calculate_score(self, anode: TreeNode) -> Any:
        value = abs(self.measure(*self._ordered(anode)).value)
        return None if np.isnan(value) else value

    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: split_search.SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        first, second = self._ordered(anode)
        left = np.asarray(split_function(self.get_x_split_values(anode, split_feature), split_value), dtype=bool)
        right = np.logical_not(left)
        num_lhs, num_rhs = _count(left), _count(right)
        if not holds_rows_a_side(num_lhs, num_rhs):
            return None
        left_score = abs(self.measure(first[left], second[left]).value)
        right_score = abs(self.measure(first[right], second[right]).value)
        return self.choose_side(anode, (split_feature, split_symbol, split_value), (num_lhs, num_rhs, left_score, right_score))

    def side_scores(
        self, anode: TreeNode
    ) -> Tuple[Callable[[np.ndarray], Any], Callable[[SideBuckets], Optional[Tuple[np.ndarray, np.ndarray]]]]:
        side = SideMeasure(self.measure, *self._ordered(anode))
        one_group = np.zeros(anode.number_of_samples, dtype=np.int64)
        return (lambda rows: abs(side.value(rows))), lambda buckets: sizes(side.sides(buckets, one_group, 1, MISSING_ON_RIGHT))

    def get_title(self) -> str:
        return "Proxy RCA Decision Tree " + str(self.bias_params.protected) + "/" + str(self.score_feature)


class VorqCorrelationDecisionTree(_MeasuredSegmentTree):
    """Segments in which the score feature's association with the target differs between the
    privileged and the unprivileged rows."""

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        score_feature: str,
        bias_params: BiasParams,
        cont_cont_measure: MeasureCallback = pearsons,
        cat_cat_measure: MeasureCallback = cramersv,
        cat_cont_measure: MeasureCallback = rankbiserial,
        binary_cont_measure: MeasureCallback = pointbiserial,
        continuous: Optional[List[str]] = None,
        categorical: Optional[List[str]] = None,
        target_continuous: Any = False,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        **kwargs: Any,
    ):
        super().__init__(
            x=x,
            y=y,
            continuous=continuous,
            categorical=categorical,
            threshold=threshold,
            min_samples=min_samples,
            max_depth=max_depth,
            **kwargs,
        )
        self.keep_measures(cont_cont_measure, cat_cat_measure, cat_cont_measure, binary_cont_measure)
        self.score_feature = score_feature
        self.bias_params = bias_params
        self.measure = self._choose_measure(bool(target_continuous))
        self._coded = self.first_codes()

    def _choose_measure(self, target_continuous: bool) -> MeasureCallback:
        categorical = self.is_categorical(self.score_feature)
        if categorical and not target_continuous:
            return self.cat_cat_measure
        if categorical:
            return self.cat_cont_measure if len(self.cat_sets[self.score_feature]) > 2 else self.binary_cont_measure
        if target_continuous:
            return self.cont_cont_measure
        # A missing target value counts as one value of its own.
        return self.cat_cont_measure if len(pd.unique(self.y[:, 0])) > 2 else self.binary_cont_measure

    def is_split_feature(self, acolumn: Any) -> bool:
        if not super().is_split_feature(acolumn):
            return False
        return bool(acolumn != self.score_feature)

    def corr_diff_abs(self, x_mask: np.ndarray, y_mask: np.ndarray, mask_priv: np.ndarray, mask_unpriv: np.ndarray) -> Any:
        if self.is_categorical(self.score_feature):
            privileged = self.measure(x_mask[mask_priv], y_mask[mask_priv]).value
            unprivileged = self.measure(x_mask[mask_unpriv], y_mask[mask_unpriv]).value
        else:
            privileged = self.measure(y_mask[mask_priv], x_mask[mask_priv]).value
            unprivileged = self.measure(y_mask[mask_unpriv], x_mask[mask_unpriv]).value
        return abs(privileged - unprivileged)

    def _node_columns(self, anode: TreeNode) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """The node's score-feature values, target values, privileged and unprivileged masks."""
        feature = self.typed_x(anode, self.score_feature)
        target = self.typed_y(anode)
        if self.is_categorical(self.score_feature):
            feature = self.measured(feature, self._coded, anode.x_int_mask)
        else:
            target = self.measured(target, self._coded, anode.y_int_mask)
        protected = self.get_x_masked_feature(anode, self.bias_params.protected)
        return (
            feature,
            target,
            np.isin(protected, self.bias_params.privileged),
            np.isin(protected, self.bias_params.unprivileged),
        )

    def calculate_score(self, anode: TreeNode) -> Any:
        """Returns a score for this node."""
        feature, target, mask_priv, mask_unpriv = self._node_columns(anode)
        return self.corr_diff_abs(x_mask=feature, y_mask=target, mask_priv=mask_priv, mask_unpriv=mask_unpriv)

    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: split_search.SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        feature, target, mask_priv, mask_unpriv = self._node_columns(anode)
        ids_lhs = np.asarray(split_function(self.get_x_split_values(anode, split_feature), split_value), dtype=bool)
        ids_rhs = np.logical_not(ids_lhs)
        num_lhs, num_rhs = _count(ids_lhs), _count(ids_rhs)
        if not holds_rows_a_side(num_lhs, num_rhs):
            return None
        scores = [
            self.corr_diff_abs(x_mask=feature[side], y_mask=target[side], mask_priv=mask_priv[side],
                               mask_unpriv=mask_unpriv[side])
            for side in (ids_lhs, ids_rhs)
        ]
        return self.choose_side(anode, (split_feature, split_symbol, split_value), (num_lhs, num_rhs, *scores))

    def swept_hooks(self) -> Tuple[str, ...]:
        return ("corr_diff_abs",)

    def side_scores(
        self, anode: TreeNode
    ) -> Tuple[Callable[[np.ndarray], Any], Callable[[SideBuckets], Optional[Tuple[np.ndarray, np.ndarray]]]]:
        feature, target, mask_priv, mask_unpriv = self._node_columns(anode)
        first, second = (feature, target) if self.is_categorical(self.score_feature) else (target, feature)
        side = SideMeasure(self.measure, first, second)
        groups = group_codes(mask_priv, mask_unpriv)

        def swept(buckets: SideBuckets) -> Sides:
            return None if groups is None else differences(side.sides(buckets, groups, 2, MISSING_ON_RIGHT))

        return (lambda rows: abs(side.value(rows & mask_priv) - side.value(rows & mask_unpriv))), swept

    def get_title(self) -> str:
        return "Correlation RCA Decision Tree " + str(self.score_feature)


class VorqSkewDecisionTree(_BiasSegmentTree):
    """Segments in which the positive-outcome rates of the privileged and the unprivileged rows differ."""

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        score_feature: str,
        bias_params: BiasParams,
        continuous: Optional[List[str]] = None,
        categorical: Optional[List[str]] = None,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        **kwargs: Any,
    ):
        super().__init__(
            x=x,
            y=y,
            continuous=continuous,
            categorical=categorical,
            threshold=threshold,
            min_samples=min_samples,
            max_depth=max_depth,
            **kwargs,
        )
        self.bias_params = bias_params
        self.score_feature = score_feature

    def is_split_feature(self, acolumn: Any) -> bool:
        if not super().is_split_feature(acolumn):
            return False
        return bool(acolumn != self.score_feature)

    def _groups(self, anode: TreeNode) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The node's outcomes, privileged and unprivileged memberships."""
        protected = self.get_x_masked_feature(anode, self.bias_params.protected)
        return (
            self.get_y_masked_feature(anode),
            np.isin(protected, self.bias_params.privileged),
            np.isin(protected, self.bias_params.unprivileged),
        )

    def calculate_score(self, anode: TreeNode) -> Any:
        outcomes, mask_priv, mask_unpriv = self._groups(anode)
        return self.skew_calculation(y_mask=outcomes, mask_priv=mask_priv, mask_unpriv=mask_unpriv)

    def skew_calculation(self, y_mask: np.ndarray, mask_priv: np.ndarray, mask_unpriv: np.ndarray) -> Any:
        mask_positive = _positive(y_mask, self.bias_params.positive_outcome_label)
        mask_priv_positive = mask_priv & mask_positive
        mask_unpriv_positive = mask_unpriv & mask_positive
        return skew(np.sum(mask_unpriv_positive), np.sum(mask_unpriv), np.sum(mask_priv_positive), np.sum(mask_priv))

    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: split_search.SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        outcomes, mask_priv, mask_unpriv = self._groups(anode)
        left = np.asarray(split_function(self.get_x_split_values(anode, split_feature), split_value), dtype=bool)
        right = np.logical_not(left)
        num_lhs, num_rhs = _count(left), _count(right)
        if not holds_rows_a_side(num_lhs, num_rhs):
            return None
        scores = [
            self.skew_calculation(y_mask=outcomes[side], mask_priv=mask_priv[side], mask_unpriv=mask_unpriv[side])
            for side in (left, right)
        ]
        return self.choose_side(anode, (split_feature, split_symbol, split_value), (num_lhs, num_rhs, *scores))

    def swept_hooks(self) -> Tuple[str, ...]:
        return ("skew_calculation",)

    def sweep(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Optional[List[SideScores]]:
        outcomes, mask_priv, mask_unpriv = self._groups(anode)
        flags = group_flags(mask_priv, mask_unpriv, _positive(outcomes, self.bias_params.positive_outcome_label))
        values = self.typed_x(anode, feature)
        if categorical:
            buckets = _category_buckets(values, candidates)
            sides = code_skews(np.where(buckets.of_row == buckets.k, -1, buckets.of_row), flags, buckets.k)
        elif values.dtype in KERNEL_DTYPES:
            sides = threshold_skews(values, flags, candidates, MISSING_ON_RIGHT)
        else:
            return None
        return list(zip(sides.left_rows.tolist(), sides.right_rows.tolist(), sides.left_skew.tolist(),
                        sides.right_skew.tolist()))

    def get_title(self) -> str:
        return "Skew RCA Decision Tree " + str(self.score_feature)


def _positive(outcomes: np.ndarray, label: Any) -> np.ndarray:
    """Element-wise equality with the positive label, as a boolean array whatever the kinds."""
    return np.broadcast_to(np.asarray(outcomes == label, dtype=bool), outcomes.shape)
