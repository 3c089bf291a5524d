"""The metric segment tree of the array engine: segments where a model metric lies beyond a threshold.

A node's score is the metric on the node's rows (or, with `use_metric_diff`, the privileged-minus-
unprivileged difference of the metric); a candidate split is scored by the side that could become a
segment. For the built-in confusion-count metrics the tree scores every candidate of a feature in one
sweep of the C++ core (`vorq.algorithms._candidate_sweep`); any other metric, a calculation handler for
the arrays the metric sees, or a subclass that replaces a scoring hook takes the hook-by-hook path.
"""
from __future__ import annotations

import functools
import logging
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq._trees import split_search
from vorq._trees.hooks import keeps_hooks
from vorq.algorithms.abstract_decision_tree import TreeNode
from vorq._trees.tree_rules import holds_rows_a_side, side_score
from vorq.algorithms._candidate_sweep import SweepScorer, SweepTree
from vorq._neighbour_space import GroupedRows
from vorq.calculation_handlers import get_calculation_handler
from vorq.metrics import (
    ConfusionCounts,
    accuracy,
    confusion_metric_applies,
    individual_fairness,
    individual_fairness_difference,
    individual_fairness_differences,
    individual_fairness_rows,
    metric_diff,
    metric_values_from_counts,
)

__all__ = ["VorqMetricDecisionTree"]

_NODE_CACHE_SIZE = 32
_NO_PREDICTIONS = "No model or model predictions provided in the config."
# The label keys a metric receives from the tree's further settings, when the settings hold them.
_LABEL_KEYS = ("positive_outcome_label", "negative_outcome_label", "privileged", "unprivileged")


def _node_memo(function: Callable[[Any, TreeNode], np.ndarray]) -> Callable[[Any, TreeNode], np.ndarray]:
    """A least-recently-used memo of 32 entries keyed by (tree, node), shared by every tree."""
    return functools.lru_cache(maxsize=_NODE_CACHE_SIZE)(function)


class VorqMetricDecisionTree(SweepTree):
    """Segments of `x` where `metric` of the model's predictions against the first column of `y`
    passes `threshold` (above it with `maximize`, below it otherwise)."""

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        metric: Callable[..., Dict[str, Any]] = accuracy,
        model: Any = None,
        predictions: Any = None,
        protected: Optional[Sequence[Any]] = None,
        continuous: Optional[Sequence[Any]] = None,
        categorical: Optional[Sequence[Any]] = None,
        maximize: bool = True,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        use_metric_diff: bool = False,
        find_most_granular: bool = False,
        split_on_features: Optional[Sequence[Any]] = None,
        **kwargs: Any,
    ):
        super().__init__(x, y, continuous, categorical, threshold, min_samples, max_depth, maximize,
                         find_most_granular, split_on_features, **kwargs)
        self.protected = protected
        self.metric = metric
        self.model = model
        self.predictions = predictions
        self.use_metric_diff = use_metric_diff
        if model is None and predictions is None:
            raise ValueError(_NO_PREDICTIONS)
        if predictions is None:
            # The only call to the model: given predictions are used as they are.
            self.predictions = model.predict(self.x)
            # A model that was never fitted predicts nothing: there is nothing to score either.
            if self.predictions is None:
                raise ValueError(_NO_PREDICTIONS)

    @_node_memo
    def get_predictions(self, anode: TreeNode) -> Any:
        if self.predictions is None:
            return None
        return np.asarray(self.predictions)[anode.x_int_mask]

    @_node_memo
    def get_protected(self, anode: TreeNode) -> np.ndarray:
        return np.asarray(self.protected)[anode.x_int_mask]

    @_node_memo
    def get_target(self, anode: TreeNode) -> np.ndarray:
        return self.get_y_masked(anode)[:, 0]

    def calculate_score(self, anode: TreeNode) -> Any:
        swept = self.swept_score(anode)
        return self._score_masked_segment(anode) if swept is None else swept[0]

    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: split_search.SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        ids_lhs = np.asarray(split_function(self.get_x_split_values(anode, split_feature), split_value), dtype=bool)
        ids_rhs = ~ids_lhs
        num_lhs = int(np.count_nonzero(ids_lhs))
        num_rhs = int(np.count_nonzero(ids_rhs))
        if not holds_rows_a_side(num_lhs, num_rhs):
            return None
        left_score = self._score_masked_segment(anode, ids_lhs)
        right_score = self._score_masked_segment(anode, ids_rhs)
        self.logger.debug(
            f"{split_feature} {split_symbol} {split_value} = {num_lhs} members not "
            f"{split_feature} {split_symbol} {split_value} = {num_rhs} members"
        )
        self.logger.debug(f"Score where {split_feature} {split_symbol} {split_value} is {left_score}")
        self.logger.debug(f"Score where not ({split_feature} {split_symbol} {split_value}) is {right_score}")
        return side_score(left_score, right_score, num_lhs, num_rhs, self.min_samples, self.maximize)

    def _scored_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool, Iterable[Any]]]:
        """The searches of the node with their scores. The group difference of `individual_fairness` scores
        every candidate of the node in one call of the core, each side's value the one `score_split` gets
        for it alone; so does the rest of `score_split`, bar its debug records, which only it writes."""
        table = self._fairness_rows() if self.use_metric_diff else None
        if table is None or self.logger.isEnabledFor(logging.DEBUG) or not keeps_hooks(
                self, VorqMetricDecisionTree, "_candidate_scores"):
            yield from super()._scored_searches(anode)
            return
        searches = list(self._split_searches(anode))
        splits, sides = self._candidate_sides(anode, searches)
        differences = iter(individual_fairness_differences(table, sides))
        for (feature, candidates, categorical), counts in zip(searches, splits):
            scores: List[Any] = []
            for count in counts:
                if count is None:
                    scores.append(None)
                    continue
                left_score, right_score = next(differences), next(differences)
                scores.append(side_score(left_score, right_score, count[0], count[1], self.min_samples, self.maximize))
            yield feature, candidates, categorical, scores

    def _candidate_sides(self, anode: TreeNode, searches: Sequence[Tuple[Any, Optional[list], bool]]
                         ) -> Tuple[List[List[Optional[Tuple[int, int]]]], List[np.ndarray]]:
        """Per search, the (left, right) row counts of each candidate that `score_split` would score (None for
        one it would not), and the table rows of the left and then the right side of each of those, split as
        `score_split` splits them."""
        rows = np.asarray(anode.x_int_mask)
        splits: List[List[Optional[Tuple[int, int]]]] = []
        sides: List[np.ndarray] = []
        for feature, candidates, categorical in searches:
            counts: List[Optional[Tuple[int, int]]] = []
            splits.append(counts)
            if candidates is None:
                continue
            values = self.get_x_split_values(anode, feature)
            lefts = (split_search.equal_to_each(values, candidates) if categorical else
                     (np.asarray(split_search.less_or_equal(values, split_value), dtype=bool)
                      for split_value in candidates))
            for ids_lhs in lefts:
                ids_rhs = ~ids_lhs
                num_lhs, num_rhs = int(np.count_nonzero(ids_lhs)), int(np.count_nonzero(ids_rhs))
                if holds_rows_a_side(num_lhs, num_rhs):
                    counts.append((num_lhs, num_rhs))
                    sides += [rows[ids_lhs], rows[ids_rhs]]
                else:
                    counts.append(None)
        return splits, sides

    def _score_masked_segment(self, anode: TreeNode, masked_segment: Optional[np.ndarray] = None) -> Any:
        def rows(values: Any) -> Any:
            return values if masked_segment is None else values[masked_segment]

        table = self._fairness_rows() if self.use_metric_diff else None
        if table is not None:
            return individual_fairness_difference(table, rows(np.asarray(anode.x_int_mask)))

        arguments: Dict[str, Any] = {
            "data": rows(self.x[anode.x_int_mask]),
            "pred": rows(self.get_predictions(anode)),
            "label": rows(self.get_target(anode)),
        }
        if self.protected is not None:
            arguments["protected"] = rows(self.get_protected(anode))
        for key in _LABEL_KEYS:
            if key in self.config:
                arguments[key] = self.config[key]
        if self.use_metric_diff:
            result = metric_diff(metric=self.metric, **arguments)
        else:
            result = self.metric(**arguments)
        return result[self.metric.__name__]

    def _fairness_rows(self) -> Optional[GroupedRows]:
        """The table made ready once for the group difference of `individual_fairness` on every node and side,
        where `metric_diff` would compute it from the same rows' values; None elsewhere."""
        if getattr(self, "_fairness_table", False) is False:
            self._fairness_table = self._make_fairness_rows()
        return self._fairness_table

    def _make_fairness_rows(self) -> Optional[GroupedRows]:
        if self.metric is not individual_fairness or type(self.x) is not np.ndarray or self.protected is None:
            return None
        if self.predictions is None or not self.hooks_unchanged(VorqMetricDecisionTree, _SCORING_HOOKS):
            return None
        if get_calculation_handler("metric_diff", np.ndarray) is not None:
            return None
        pred, protected = np.asarray(self.predictions), np.asarray(self.protected)
        if pred.shape != (len(self.x),) or protected.shape != pred.shape:
            return None
        return individual_fairness_rows(self.x, pred, protected, self.config.get("privileged"),
                                        self.config.get("unprivileged"))

    def get_title(self) -> str:
        return self.metric.__name__ + " metric RCA Decision Tree"

    def sweep_scorer(self) -> Optional[SweepScorer]:
        """The confusion-count scorer, when the metric is a built-in one and the hooks are this class's."""
        if not self.hooks_unchanged(VorqMetricDecisionTree, _SCORING_HOOKS):
            return None
        if not confusion_metric_applies(self.metric, self.use_metric_diff):
            return None
        rows = self.number_of_samples
        predictions = None if self.predictions is None else np.asarray(self.predictions)
        if predictions is None or predictions.shape != (rows,) or self.y.ndim != 2 or self.y.shape[1] < 1:
            return None
        protected = None
        if self.use_metric_diff:
            if self.protected is None:
                return None
            protected = np.asarray(self.protected)
            if protected.shape != (rows,):
                return None
        return _ConfusionScorer(self, predictions, protected)


# The scoring hooks the confusion-count sweep stands in for.
_SCORING_HOOKS = ("calculate_score", "score_split", "_score_masked_segment", "get_predictions", "get_target",
                  "get_protected")

# The bits of a row's code: its prediction against its label, and its group.
_EQUAL, _LABEL_POS, _LABEL_NEG, _PRED_POS, _PRIVILEGED, _UNPRIVILEGED = 1, 2, 4, 8, 16, 32
_CODES = 64
# The bits behind each confusion count of a group, in the order of the count's fields.
_COUNT_BITS = (0, _EQUAL, _LABEL_POS, _EQUAL | _LABEL_POS, _LABEL_NEG, _EQUAL | _LABEL_NEG, _PRED_POS)


def _flags(values: Any, rows: int) -> np.ndarray:
    # A comparison NumPy cannot make element-wise answers one truth value for all rows.
    return np.broadcast_to(np.asarray(values, dtype=bool), (rows,))


class _ConfusionScorer(SweepScorer):
    """Scores a set of rows from how many of them hold each combination of the confusion flags."""

    def __init__(self, tree: VorqMetricDecisionTree, predictions: np.ndarray, protected: Optional[np.ndarray]):
        rows = tree.number_of_samples
        label = tree.y[:, 0]
        positive = tree.config.get("positive_outcome_label")
        negative = tree.config.get("negative_outcome_label")
        payload = (_flags(predictions == label, rows) * _EQUAL
                   | _flags(label == positive, rows) * _LABEL_POS
                   | _flags(label == negative, rows) * _LABEL_NEG
                   | _flags(predictions == positive, rows) * _PRED_POS).astype(np.int64)
        groups: List[int] = [0]
        if protected is not None:
            # As the metrics test group membership: whatever the labels are, NumPy's isin decides.
            privileged: Any = tree.config.get("privileged")
            unprivileged: Any = tree.config.get("unprivileged")
            payload |= np.isin(protected, privileged) * _PRIVILEGED | np.isin(protected, unprivileged) * _UNPRIVILEGED
            groups = [_PRIVILEGED, _UNPRIVILEGED]
        super().__init__(payload, _CODES)
        self.name = tree.metric.__name__
        codes = np.arange(_CODES)
        # Per group, the 0/1 matrix that turns counts per code into the group's confusion counts.
        self.selections = [
            np.stack([(codes & (group | bits)) == (group | bits) for bits in _COUNT_BITS], axis=1).astype(np.float64)
            for group in groups
        ]

    def _values(self, counts: np.ndarray) -> np.ndarray:
        # Whole numbers below 2**53 add up exactly in float64, where the product runs fastest.
        as_float = counts.astype(np.float64)
        per_group = [metric_values_from_counts(self.name,
                                               ConfusionCounts(*(as_float @ selection).astype(np.int64).T))
                     for selection in self.selections]
        return per_group[0] if len(per_group) == 1 else per_group[0] - per_group[1]

    def side_scores(self, x_left: np.ndarray, x_right: np.ndarray, y_left: Optional[np.ndarray],
                    y_right: Optional[np.ndarray]) -> Tuple[List[Any], List[Any]]:
        return self._values(x_left).tolist(), self._values(x_right).tolist()

    def node_score(self, x_counts: np.ndarray, y_counts: Optional[np.ndarray]) -> Any:
        return self._values(x_counts[None, :]).tolist()[0]
