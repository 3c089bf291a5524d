"""The skew issue tree: segments in which the positive-outcome rates of the unprivileged and the
privileged rows differ, scored by the absolute gap between the two rates."""
from __future__ import annotations

import logging
from typing import Any, Iterator, List, Optional

import numpy as np
import pandas as pd

from vorq.algorithms.skew_scores import GREATER, code_skews, group_flags, skew, threshold_skews
from vorq.decisiontree.node_columns import category_codes, kernel_values, uses_own_hooks
from vorq.decisiontree.vorq_base_decision_tree import VorqBaseDecisionTree

__all__ = ["SkewIssueDecisionTree"]

_log = logging.getLogger()


def _equal_to(values: Any, target: Any) -> np.ndarray:
    """Element-wise equality as a boolean array, also where the kinds cannot be compared."""
    array = np.asarray(values)
    return np.broadcast_to(np.asarray(array == target, dtype=bool), array.shape)


class SkewIssueDecisionTree(VorqBaseDecisionTree):
    """Skew issue decision tree class."""

    def _score_masked_segment(self, masked_segment: Any) -> Any:
        return self._skew(self.x_mask, self.y_mask, np.asarray(masked_segment, dtype=bool))

    def score_split_categorical(self, split_col_idx: int) -> Any:
        split_score = 0.0
        column = self.x_mask.iloc[:, split_col_idx]
        for value in list(column.unique()):
            ascore = self._score_masked_segment((column == value).to_numpy())
            self._log_score(split_col_idx, value, ascore)
            split_score = max(ascore, split_score)
        return split_score

    def score_split_continuous(self, split_value: Any, split_col_idx: int) -> Any:
        column = self.x_mask.iloc[:, split_col_idx]
        split_score = 0.0
        for split_mask in ((column <= split_value).to_numpy(), (column > split_value).to_numpy()):
            ascore = self._score_masked_segment(split_mask)
            self._log_score(split_col_idx, split_value, ascore)
            split_score = max(ascore, split_score)
        return split_score

    def calculate_score(self) -> Any:
        return self.score_segment(0, self.mask)

    def score_segment(self, _: int, segment: Any) -> Any:
        return self._skew(self.x, self.y, np.asarray(segment, dtype=bool))

    def _skew(self, x: pd.DataFrame, y: Any, mask: np.ndarray) -> Any:
        mask_priv, mask_unpriv, mask_positive = self._groups(x, y)
        mask_priv, mask_unpriv = mask & mask_priv, mask & mask_unpriv
        return skew(
            np.sum(mask_unpriv & mask_positive),
            np.sum(mask_unpriv),
            np.sum(mask_priv & mask_positive),
            np.sum(mask_priv),
        )

    def _groups(self, x: pd.DataFrame, y: Any) -> tuple:
        protected = x[self.protected].to_numpy()
        return np.isin(protected, self.privileged), np.isin(protected, self.unprivileged), _equal_to(y, self.positive_class)

    def _log_score(self, split_col_idx: int, value: Any, ascore: Any) -> None:
        _log.debug("Scoring for split at feature %s at value %s is %s", self.x.columns[split_col_idx], value, ascore)

    def fused_split_scores(self, col: int, items: List[Any], categorical: bool) -> Optional[Iterator[Any]]:
        if not uses_own_hooks(
            self, SkewIssueDecisionTree, "score_split_categorical", "score_split_continuous", "_score_masked_segment"
        ):
            return None
        values = self.x_mask.iloc[:, col].to_numpy()
        flags = group_flags(*self._groups(self.x_mask, self.y_mask))
        if categorical:
            coded = category_codes(values, items)
            if coded is None:
                return None
            skews = code_skews(coded.codes, flags, coded.n_codes).left_skew.tolist()
            split_score = 0.0
            for value, code in zip(items, coded.item_codes):
                ascore = 0.0 if code is None else skews[code]
                self._log_score(col, value, ascore)
                split_score = max(ascore, split_score)
            return iter([split_score])
        if not kernel_values(values):
            return None
        return self._threshold_scores(col, values, flags, items)

    def _threshold_scores(self, col: int, values: np.ndarray, flags: np.ndarray, items: List[Any]) -> Iterator[Any]:
        sides = threshold_skews(values, flags, items, GREATER)
        for value, left, right in zip(items, sides.left_skew.tolist(), sides.right_skew.tolist()):
            split_score = 0.0
            for ascore in (left, right):
                self._log_score(col, value, ascore)
                split_score = max(ascore, split_score)
            yield split_score
