"""The drift segment tree of the array engine: segments where one feature drifts beyond a threshold
between a base table `x` and a comparison table `y`.

Every node holds its own base rows and its own comparison rows, each chosen by the node's rule over that
table's values; sizes, the minimum segment size and the candidate values count the base rows only. A
node's score is the drift measure of the score feature between its base rows and its comparison rows.
For the binned measures `psi` and `jensen_shannon` over given bin edges the tree scores every candidate
of a feature in one sweep of the C++ core (`vorq.algorithms._candidate_sweep`) from the per-bin counts of
both samples' sides; every other measure or binning takes the hook-by-hook path.
"""
from __future__ import annotations

from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
from scipy.spatial.distance import jensenshannon

from vorq._trees import split_search
from vorq.algorithms.abstract_decision_tree import TreeNode
from vorq._trees.tree_rules import side_score
from vorq.algorithms._candidate_sweep import SweepScorer, SweepTree
from vorq.calculation_handlers import default_histogram_handler, get_histogram_calculator
from vorq.drift_measures import jensen_shannon, psi
from vorq._kernel_inputs import as_exact_float64

__all__ = ["VorqDriftDecisionTree"]


class VorqDriftDecisionTree(SweepTree):
    """Segments of the rows where the drift `measure` of `score_feature` between the base rows (`x`)
    and the comparison rows (`y`) passes `threshold` (above it with `maximize`, below it otherwise)."""

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        score_feature: Any,
        measure: Any = psi,
        continuous: Optional[Sequence[Any]] = None,
        categorical: Optional[Sequence[Any]] = None,
        maximize: bool = True,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        find_most_granular: bool = False,
        split_on_features: Optional[Sequence[Any]] = None,
        **kwargs: Any,
    ):
        super().__init__(x, y, continuous, categorical, threshold, min_samples, max_depth, maximize,
                         find_most_granular, split_on_features, **kwargs)
        self.score_feature = score_feature
        self.measure = measure
        self.disjoint_mask = True
        self.kwargs = kwargs

    def is_split_feature(self, acolumn: Any) -> bool:
        return super().is_split_feature(acolumn) and acolumn != self.score_feature

    def score_sample(self, anode: TreeNode, comparison: bool) -> Any:
        """The node's values of the score feature over its base (or comparison) rows. A numeric column
        keeps its own type: in a table of mixed kinds the generic values would be Python objects, and
        NumPy bins a NaN among objects as if it were a number."""
        columns, numeric = (self.y_columns, self._y_numeric) if comparison else (self.x_columns, self._x_numeric)
        typed = numeric[columns.index(self.score_feature)]
        if typed is None:
            accessor = self.get_y_masked_feature if comparison else self.get_x_masked_feature
            return accessor(anode, self.score_feature)
        return typed[anode.y_int_mask if comparison else anode.x_int_mask]

    def calculate_score(self, anode: TreeNode) -> Any:
        swept = self.swept_score(anode)
        if swept is not None:
            return swept[0]
        return self.measure(self.score_sample(anode, False), self.score_sample(anode, True), **self.kwargs).value

    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: split_search.SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        base = self.score_sample(anode, False)
        comparison = self.score_sample(anode, True)
        ids_lhs = np.asarray(split_function(self.get_x_masked_feature(anode, split_feature), split_value), dtype=bool)
        ids_rhs = ~ids_lhs
        comparison_lhs = np.asarray(split_function(self.get_y_masked_feature(anode, split_feature), split_value),
                                    dtype=bool)
        comparison_rhs = ~comparison_lhs
        num_lhs = int(np.count_nonzero(ids_lhs))
        num_rhs = int(np.count_nonzero(ids_rhs))
        if num_lhs < 2 or num_rhs < 2:
            return None
        # The comparison sample first: a side is scored as the drift of its comparison rows.
        left_score = self.measure(comparison[comparison_lhs], base[ids_lhs], **self.kwargs).value
        right_score = self.measure(comparison[comparison_rhs], base[ids_rhs], **self.kwargs).value
        self.logger.debug(
            f"{split_feature} {split_symbol} {split_value} = {num_lhs} members not "
            f"{split_feature} {split_symbol} {split_value} = {num_rhs} members"
        )
        self.logger.debug(
            f"Score for feature {self.score_feature} where {split_feature} {split_symbol} {split_value} is "
            f"{left_score}"
        )
        self.logger.debug(
            f"Score for feature {self.score_feature} where not ({split_feature} {split_symbol} {split_value}) is "
            f"{right_score}"
        )
        return side_score(left_score, right_score, num_lhs, num_rhs, self.min_samples, self.maximize)

    def get_title(self) -> str:
        return "Feature [" + str(self.score_feature) + "] Drift RCA Decision Tree"

    def sweep_scorer(self) -> Optional[SweepScorer]:
        """The per-bin scorer, for `psi` and `jensen_shannon` over given bin edges with the default
        binning, when the hooks are this class's."""
        if not self.hooks_unchanged(VorqDriftDecisionTree, _SCORING_HOOKS):
            return None
        if self.measure not in (psi, jensen_shannon) or get_histogram_calculator(np.ndarray) is not default_histogram_handler:
            return None
        breakpoints = self.kwargs.get("breakpoints")
        if breakpoints is None or self.kwargs.get("is_categorical", False):
            return None
        edges = as_exact_float64(np.asarray(breakpoints))
        if edges is None or len(edges) < 2 or not np.all(np.isfinite(edges)) or np.any(edges[1:] < edges[:-1]):
            return None
        if len(edges) > _MAX_CODES:  # one code per bin and one for no bin
            return None
        samples = []
        for columns, numeric in ((self.x_columns, self._x_numeric), (self.y_columns, self._y_numeric)):
            if self.score_feature not in columns:
                return None
            typed = numeric[columns.index(self.score_feature)]
            exact = None if typed is None else as_exact_float64(typed)
            if exact is None:
                return None
            samples.append(exact)
        return _BinnedDriftScorer(self.measure, edges, samples[0], samples[1])


# The scoring hooks the per-bin sweep stands in for.
_SCORING_HOOKS = ("calculate_score", "score_split", "score_sample")
# The most row codes the sweeps count.
_MAX_CODES = 65536
# A bin share of 0 counts as this in `psi`.
_EMPTY_BIN_SHARE = 0.0001


def _bin_codes(values: np.ndarray, edges: np.ndarray) -> np.ndarray:
    """Each value's bin as NumPy's histogram counts it (bin k: edge k <= v < edge k+1, the last bin
    with its upper edge); the code len(edges) - 1 for a value in no bin, NaN included."""
    bins = len(edges) - 1
    codes = np.searchsorted(edges, values, side="right") - 1
    codes[values == edges[-1]] = bins - 1
    codes[~((values >= edges[0]) & (values <= edges[-1]))] = bins
    return codes.astype(np.int64)


class _BinnedDriftScorer(SweepScorer):
    """Scores a set of base and comparison rows from how many of each fall in each bin."""

    def __init__(self, measure: Any, edges: np.ndarray, base: np.ndarray, comparison: np.ndarray):
        self.bins = len(edges) - 1
        super().__init__(_bin_codes(base, edges), self.bins + 1, _bin_codes(comparison, edges), self.bins + 1)
        self.measure = measure

    def _values(self, first: np.ndarray, second: np.ndarray) -> List[Any]:
        """The measure of the first sample against the second, per row of counts, as the measure's own
        code computes it from the two samples' per-bin shares."""
        first_sizes = first.sum(axis=1)
        second_sizes = second.sum(axis=1)
        expected = first[:, : self.bins] / first_sizes[:, None]
        new = second[:, : self.bins] / second_sizes[:, None]
        if self.measure is psi:
            expected = np.where(expected == 0, _EMPTY_BIN_SHARE, expected)
            new = np.where(new == 0, _EMPTY_BIN_SHARE, new)
            values = ((expected - new) * np.log(expected / new)).sum(axis=1)
        else:
            values = jensenshannon(expected, new, axis=1)
        # An empty sample has no distribution.
        return [None if first_sizes[i] == 0 or second_sizes[i] == 0 else value
                for i, value in enumerate(values.tolist())]

    def side_scores(self, x_left: np.ndarray, x_right: np.ndarray, y_left: Optional[np.ndarray],
                    y_right: Optional[np.ndarray]) -> Tuple[List[Any], List[Any]]:
        assert y_left is not None and y_right is not None
        return self._values(y_left, x_left), self._values(y_right, x_right)

    def node_score(self, x_counts: np.ndarray, y_counts: Optional[np.ndarray]) -> Any:
        assert y_counts is not None
        return self._values(x_counts[None, :], y_counts[None, :])[0]
