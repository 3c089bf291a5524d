"""The concrete exploratory tree: nodes and the two sides of candidate splits are scored by the
distance of their target values from the target values of all rows.

For the built-in metrics (`ks_2samp`, `hellinger_distance`) the split sides are scored by the C++
kernels, which give the same distances and leave NumPy's generator in the same state as calling the
metric would; any other metric is called on each side.
"""
from __future__ import annotations

import logging
from typing import Any, Optional, Tuple

import numpy as np
import pandas as pd

from vorq._trees.hooks import keeps_hooks
from vorq.eda_decisiontree._base_tree import RowMask, log_number
from vorq.eda_decisiontree._configured_tree import VorqBaseEDADecisionTree
from vorq.eda_decisiontree._split_sides import split_sides
from vorq.eda_decisiontree._summary import consolidate_segments, summary_frame
from vorq._sample_distances import SideDistance, split_side_distances

__all__ = ["VorqEDADecisionTree"]

# Fewest rows on each side of a split that is scored; smaller sides score 0.0.
_MIN_SIDE_ROWS = 2

_UNPREPARED = object()


class VorqEDADecisionTree(VorqBaseEDADecisionTree):
    def get_demographic_summary(self, merge_subsegments: bool = True) -> pd.DataFrame:
        segments = self.get_segments()
        frame = summary_frame(segments)
        if not merge_subsegments:
            return frame
        masks = {name: entry[0] for name, entry in segments.items()}
        return consolidate_segments(self.y, masks, frame, self.distance_metric, self.threshold)

    def _score_masked_segment(self, masked_segment: RowMask) -> Tuple[Any, Any]:
        result = self.distance_metric(self.y, self.y_mask[np.asarray(masked_segment, dtype=bool)])
        return result[0], result[1]

    def score_split_categorical(self, split_value: Any, split_col_idx: int) -> float:
        left, right = split_sides(self.x_mask.iloc[:, split_col_idx], split_value, True)
        return self._score_sides(left, right, split_value, split_col_idx)

    def score_split_continuous(self, split_value: float, split_col_idx: int) -> float:
        left, right = split_sides(self.x_mask.iloc[:, split_col_idx], split_value, False)
        logging.debug(" <= %s = %s , > %s = %s", split_value, int(left.sum()), split_value, int(right.sum()))
        return self._score_sides(left, right, split_value, split_col_idx)

    def score_segment(self, segment: RowMask) -> Tuple[Any, Any]:
        result = self.distance_metric(self.y, self.y[np.asarray(segment, dtype=bool)])
        return result[0], result[1]

    def calculate_score(self) -> Tuple[Any, Any]:
        return self.score_segment(self.mask)

    def _score_sides(self, left: np.ndarray, right: np.ndarray, split_value: Any, split_col_idx: int) -> Any:
        """The larger of the two sides' distances (their significances play no part), or 0.0 when a
        side has too few rows to compare."""
        if np.count_nonzero(right) < _MIN_SIDE_ROWS or np.count_nonzero(left) < _MIN_SIDE_ROWS:
            return 0.0
        name = self.x.columns[split_col_idx]
        score: Any = 0.0
        for side in (left, right):
            distance = self._side_distance(side)
            logging.debug("Scoring for split at feature %s at value %s is %s", name, split_value, log_number(distance))
            if not score > distance:
                score = distance
        return score

    def _side_distance(self, side: np.ndarray) -> Any:
        kernel = self._side_kernel()
        if kernel is None:
            return self._score_masked_segment(side)[0]
        return kernel(side)

    def _side_kernel(self) -> Optional[SideDistance]:
        # Prepared once per node (the sorted or counted target values), on the first split scored.
        kernel = self.__dict__.get("_side_distances", _UNPREPARED)
        if kernel is _UNPREPARED:
            # A subclass that scores sides its own way keeps its way.
            own_scorer = not keeps_hooks(self, VorqEDADecisionTree, "_score_masked_segment")
            kernel = None if own_scorer else split_side_distances(self.distance_metric, self.y, self.mask)
            self._side_distances = kernel
        return kernel
