"""The drift segment tree of the array engine: segments where one feature drifts beyond a threshold
between a base table `x` and a comparison table `y`.

Every node holds its own base rows and its own comparison rows, each chosen by the node's rule over that
table's values; sizes, the minimum segment size and the candidate values count the base rows only. A
node's score is the drift measure of the score feature between its base rows and its comparison rows.
For the binned measures `psi` and `jensen_shannon` over given bin edges the tree scores every candidate
of a feature in one sweep of the C++ core (`vorq.algorithms._candidate_sweep`) from the per-bin counts of
both samples' sides; for `kolmogorov_smirnov` from the counts of every distinct score value
(`vorq.algorithms._ks_sweep`). Over a categorical score feature it scores every candidate from each side's
count and first row of every category (and the place of every NaN, a category of its own), which give the
shares in the order the measure's own binning lists the categories (`vorq.algorithms._score_categories`).
Every other measure or binning takes the hook-by-hook path.
"""
from __future__ import annotations

import logging
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq._trees import split_search
from vorq._trees.hooks import keeps_hooks
from vorq.algorithms.abstract_decision_tree import SharedTables, TreeNode
from vorq._trees.tree_rules import holds_rows_a_side, side_score
from vorq.algorithms._candidate_sweep import SweepTree, _Feature
from vorq.algorithms._sweep_scorers import ScoreArrays, SideCounts, SidesScorer, SweepScorer, score_arrays
from vorq.algorithms._score_categories import CategorySharesScorer, ScoreCategories, rowwise_measure
from vorq.algorithms._ks_sweep import EXACT_PVALUES, KolmogorovSmirnovScorer, text_value_codes, value_codes
from vorq.calculation_handlers import default_histogram_handler, get_calculation_handler, get_histogram_calculator
from vorq.drift_measures import jensen_shannon, kolmogorov_smirnov, psi
from vorq._kernel_inputs import as_exact_float64
from vorq._object_codes import holds_objects

__all__ = ["SplitCodes", "VorqDriftDecisionTree"]


class SplitCodes(SharedTables):
    """The categorical split features of one base and one comparison frame coded as the sweeps code
    them, beside the frames' arrays and category sets, made once for every tree grown on those very
    frames: a scan grows one tree per score feature over the same tables, each splitting the same
    columns."""

    def __init__(self, base: pd.DataFrame, comparison: pd.DataFrame):
        super().__init__(base, comparison)
        # By split feature: its codes over both tables and each category's code (None: not coded).
        self.split_codes: Dict[Any, Optional[Tuple[_Feature, Dict[Any, int]]]] = {}
        # By split feature and whether the comparison table is left uncoded: its codes for the sweeps.
        self.features: Dict[Tuple[Any, bool], Optional[_Feature]] = {}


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
        split_codes: Optional["SplitCodes"] = None,
        **kwargs: Any,
    ):
        self._codes = split_codes if split_codes is not None and split_codes.serves(x, y) else SplitCodes(x, y)
        self._shared_tables = self._codes
        super().__init__(x, y, continuous, categorical, threshold, min_samples, max_depth, maximize,
                         find_most_granular, split_on_features, **kwargs)
        self.score_feature = score_feature
        self.measure = measure
        self.disjoint_mask = True
        self.kwargs = kwargs
        self._score_category_codes: Any = _NOT_YET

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
        # A categorical score feature's node is measured over its categories in their listed order, which
        # counts of its codes alone do not give, searched by sweeps or not.
        categories = self._score_categories()
        if categories is not None:
            known = self.known_swept_score(anode)
            return categories.node_score(self, anode) if known is None else known[0]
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
        ids_lhs = np.asarray(split_function(self.get_x_split_values(anode, split_feature), split_value), dtype=bool)
        ids_rhs = ~ids_lhs
        comparison_lhs = np.asarray(split_function(self.get_y_split_values(anode, split_feature), split_value),
                                    dtype=bool)
        comparison_rhs = ~comparison_lhs
        num_lhs = int(np.count_nonzero(ids_lhs))
        num_rhs = int(np.count_nonzero(ids_rhs))
        if not holds_rows_a_side(num_lhs, num_rhs):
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

    def _candidate_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]:
        categories = self._score_categories()
        swept = None if categories is None else categories.candidate_scores(self, anode, feature, candidates,
                                                                           categorical)
        return super()._candidate_scores(anode, feature, candidates, categorical) if swept is None else swept

    def _feature_search(self, anode: TreeNode, feature: Any,
                        rows: List[Optional[np.ndarray]]) -> Tuple[Any, Optional[list], bool]:
        categories = self._score_categories()
        searched = None
        if categories is not None and self.is_categorical(feature) and not self.logger.isEnabledFor(logging.DEBUG):
            searched = categories.candidate_search(self, anode, feature)
        return super()._feature_search(anode, feature, rows) if searched is None else searched

    def _split_child(self, anode: TreeNode, splitfunc: split_search.SplitFunction, split_value: Any,
                     column_name: Any, rule: str) -> TreeNode:
        # A text column's children are cut on its codes: a text equals a row's value exactly when its
        # code equals the row's, and a missing value's code equals no text's.
        coded = self._text_split(column_name, splitfunc, split_value)
        if coded is None:
            return super()._split_child(anode, splitfunc, split_value, column_name, rule)
        feature, code = coded
        # Picked out of the parent's rows: a deep node's child costs its parent's rows, not the tables'.
        x_rows, x_mask = split_search.child_rows(feature.x_values, np.asarray(anode.x_int_mask), splitfunc, code)
        y_rows, y_mask = split_search.child_rows(feature.y_values, np.asarray(anode.y_int_mask), splitfunc, code)
        return self.node_type(x_mask=x_mask, y_mask=y_mask, depth=anode.depth + 1, segment_name=rule, x_rows=x_rows,
                              y_rows=y_rows)

    def _text_split(self, column_name: Any, splitfunc: split_search.SplitFunction,
                    split_value: Any) -> Optional[Tuple[_Feature, int]]:
        """A text column's codes and the split value's code, for an equality split of the column on a
        text; None for any other split."""
        if (splitfunc not in (split_search.equal_to, split_search.not_equal_to) or not isinstance(split_value, str)
                or not self.disjoint_mask or not self.is_categorical(column_name)
                or self._x_numeric[self.x_columns.index(column_name)] is not None
                or not keeps_hooks(self, VorqDriftDecisionTree, "_child_mask")):
            return None
        coded = self.coded_categories(column_name)
        if coded is None or split_value not in coded[1]:
            return None
        return coded[0], coded[1][split_value]

    def coded_categories(self, feature: Any) -> Optional[Tuple[_Feature, Dict[Any, int]]]:
        """A categorical split feature's codes over both tables, as the sweeps code it, with the code of
        each category, made once: numbers, and texts beside missing values (which no candidate equals);
        None for other values."""
        shared = self._codes.split_codes
        if feature not in shared:
            coded = _coded_split_feature(self, feature)
            shared[feature] = None if coded is None else (
                coded, {category: code for code, category in enumerate(coded.categories) if code != coded.missing})
        return shared[feature]

    def _categorical_split_feature(self, name: Any, x_column: np.ndarray,
                                   y_column: Optional[np.ndarray]) -> Optional[_Feature]:
        shared = self._codes.features
        key = (name, y_column is None)
        if key not in shared:
            shared[key] = super()._categorical_split_feature(name, x_column, y_column)
        return shared[key]

    def numeric_column(self, feature: Any, comparison: bool) -> Optional[np.ndarray]:
        """The feature's column of numbers over the base (or the comparison) table; None for a column of
        other values."""
        columns, numeric = (self.y_columns, self._y_numeric) if comparison else (self.x_columns, self._x_numeric)
        column: Optional[np.ndarray] = numeric[columns.index(feature)]
        return column

    def _score_categories(self) -> Optional[ScoreCategories]:
        """The categorical score feature's codes, made once, when the tree's measure bins it by category
        through the built-in hooks and default binning; None otherwise."""
        if self._score_category_codes is _NOT_YET:
            self._score_category_codes = self._coded_score_categories()
        return self._score_category_codes

    def _coded_score_categories(self) -> Optional[ScoreCategories]:
        if not self.hooks_unchanged(VorqDriftDecisionTree, _SCORING_HOOKS) or not self.kwargs.get("is_categorical"):
            return None
        if self.measure not in (psi, jensen_shannon) or get_histogram_calculator(np.ndarray) is not default_histogram_handler:
            return None
        samples: List[np.ndarray] = []
        for columns, numeric, table in ((self.x_columns, self._x_numeric, self.x),
                                        (self.y_columns, self._y_numeric, self.y)):
            if self.score_feature not in columns:
                return None
            typed = numeric[columns.index(self.score_feature)]
            samples.append(table[:, columns.index(self.score_feature)] if typed is None else typed)
        return ScoreCategories.of(samples[0], samples[1])

    def sweep_scorer(self) -> Optional[SidesScorer]:
        """The per-bin scorer, for `psi` and `jensen_shannon` over given bin edges with the default
        binning, the per-category scorer for them over a categorical score feature, or the per-value
        scorer for `kolmogorov_smirnov` without a handler of its own, when the hooks are this class's."""
        if not self.hooks_unchanged(VorqDriftDecisionTree, _SCORING_HOOKS):
            return None
        categories = self._score_categories()
        if categories is not None:
            # The candidate-by-candidate search writes the records of every candidate a debug log asks for.
            # Each NaN is a category of its own on every side that holds it, and a node's sweep holds the
            # sides of all its features at once: beside many NaN that is left to one feature at a time.
            if (categories.categories > _MAX_CODES or categories.nan_rows > _MOST_SWEPT_NAN
                    or self.logger.isEnabledFor(logging.DEBUG)):
                return None
            return CategorySharesScorer(self.measure, categories)
        if self.measure is kolmogorov_smirnov:
            return self._value_scorer()
        if self.measure not in (psi, jensen_shannon) or get_histogram_calculator(np.ndarray) is not default_histogram_handler:
            return None
        breakpoints = self.kwargs.get("breakpoints")
        if breakpoints is None or self.kwargs.get("is_categorical", False):
            return None
        edges = as_exact_float64(np.asarray(breakpoints))
        # Infinite outer edges (a column that holds infinities) code their values as finite ones.
        if edges is None or len(edges) < 2 or np.isnan(edges).any() or np.any(edges[1:] < edges[:-1]):
            return None
        if len(edges) > _MAX_CODES:  # one code per bin and one for no bin
            return None
        samples = self._exact_score_samples() or self._integer_score_samples(binned=True)
        return None if samples is None else _BinnedDriftScorer(self.measure, edges, *samples)

    def _value_scorer(self) -> Optional[SweepScorer]:
        """The Kolmogorov-Smirnov scorer, when the score feature's values are exact float64 numbers,
        integers or texts, of few enough distinct values for the sweeps' codes, and no handler replaces
        SciPy's test."""
        if not EXACT_PVALUES or get_calculation_handler("ks_2samp", np.ndarray) is not None:
            return None
        samples = self._exact_score_samples() or self._integer_score_samples()
        if samples is not None:
            coded = value_codes(*samples, _MAX_CODES)
        elif self.score_feature in self.x_columns and self.score_feature in self.y_columns:
            coded = text_value_codes(self.x[:, self.x_columns.index(self.score_feature)],
                                     self.y[:, self.y_columns.index(self.score_feature)], _MAX_CODES)
        else:
            return None
        if coded is None:
            return None
        base_codes, comparison_codes, distinct = coded
        return KolmogorovSmirnovScorer(base_codes, len(distinct) + 1, comparison_codes, len(distinct) + 1)

    def _exact_score_samples(self) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """The score feature's values over every base and every comparison row as float64, or None
        when a table lacks it or its values are not numbers that float64 holds exactly."""
        samples = []
        for columns, numeric in ((self.x_columns, self._x_numeric), (self.y_columns, self._y_numeric)):
            if self.score_feature not in columns:
                return None
            typed = numeric[columns.index(self.score_feature)]
            exact = None if typed is None else as_exact_float64(typed)
            if exact is None:
                return None
            samples.append(exact)
        return samples[0], samples[1]

    def _integer_score_samples(self, binned: bool = False) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """The score feature's values over every base and every comparison row as int64, when both tables
        hold integers (an int64 column, or the generic values of a narrower one): the test orders them
        exactly, ids beyond 2**53 included, and so do their ranks. With `binned`, as the float64 numbers
        the measure's binning places among float edges instead: an int64 column's nearest ones, as NumPy's
        histogram compares them, and generic integers, which it compares exactly, while float64 holds
        them exactly. None otherwise."""
        samples: List[np.ndarray] = []
        for columns, numeric, table in ((self.x_columns, self._x_numeric, self.x),
                                        (self.y_columns, self._y_numeric, self.y)):
            if self.score_feature not in columns:
                return None
            position = columns.index(self.score_feature)
            typed = numeric[position]
            values: np.ndarray = table[:, position] if typed is None else typed
            if holds_objects(values.dtype) and pd.api.types.infer_dtype(values, skipna=False) == "integer":
                try:
                    values = np.asarray(values.tolist(), dtype=np.int64)
                except OverflowError:  # beyond int64, as unsigned ids may be
                    return None
            if values.dtype != np.int64:
                return None
            if binned:
                exact = values.astype(np.float64) if typed is not None else as_exact_float64(values)
                if exact is None:
                    return None
                values = exact
            samples.append(values)
        return samples[0], samples[1]


# What the tree holds before it first asks for its score feature's category codes.
_NOT_YET = object()
# The scoring hooks (and the candidate search) the sweeps and the category shares stand in for.
_SCORING_HOOKS = ("calculate_score", "score_split", "score_sample", "_categorical_search")
# The most row codes the sweeps count.
_MAX_CODES = 65536
# The most NaN values of a categorical score feature (over both tables) with which a node's features are
# swept all at once.
_MOST_SWEPT_NAN = 4096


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

    def _values(self, first: np.ndarray, second: np.ndarray) -> Tuple[List[Any], np.ndarray, np.ndarray]:
        """The measure of the first sample against the second, per row of counts, as the measure's own
        code computes it from the two samples' per-bin shares (as `score_arrays` gives them)."""
        first_sizes = first.sum(axis=1)
        second_sizes = second.sum(axis=1)
        expected = first[:, : self.bins] / first_sizes[:, None]
        new = second[:, : self.bins] / second_sizes[:, None]
        values = np.asarray(rowwise_measure(self.measure, expected, new), dtype=np.float64)
        # An empty sample has no distribution.
        return score_arrays(values.tolist(), values, (first_sizes != 0) & (second_sizes != 0))

    def side_scores(self, x_left: np.ndarray, x_right: np.ndarray, y_left: Optional[np.ndarray],
                    y_right: Optional[np.ndarray]) -> Tuple[List[Any], List[Any]]:
        assert y_left is not None and y_right is not None
        return self._values(y_left, x_left)[0], self._values(y_right, x_right)[0]

    def features_side_scores(self, counts: Sequence[SideCounts]) -> List[Tuple[Sequence[Any], Sequence[Any],
                                                                               Optional[ScoreArrays]]]:
        # Each row's measure is that row's alone: every feature's sides in one go.
        if not counts:
            return []
        stacked = [np.concatenate([np.asarray(sides[part]) for sides in counts]) for part in range(4)]
        left, left_values, left_present = self._values(stacked[2], stacked[0])
        right, right_values, right_present = self._values(stacked[3], stacked[1])
        out: List[Tuple[Sequence[Any], Sequence[Any], Optional[ScoreArrays]]] = []
        start = 0
        for sides in counts:
            end = start + len(sides[0])
            out.append((left[start:end], right[start:end], (left_values[start:end], left_present[start:end],
                                                            right_values[start:end], right_present[start:end])))
            start = end
        return out

    def node_score(self, x_counts: np.ndarray, y_counts: Optional[np.ndarray]) -> Any:
        assert y_counts is not None
        return self._values(x_counts[None, :], y_counts[None, :])[0][0]


def _coded_split_feature(tree: VorqDriftDecisionTree, feature: Any) -> Optional[_Feature]:
    """A categorical split feature coded over both tables as the sweeps code it, when its base values are
    numbers, or texts beside missing values; None otherwise (other objects are compared one by one)."""
    if feature not in tree.y_columns:
        return None
    position, y_position = tree.x_columns.index(feature), tree.y_columns.index(feature)
    x_column = tree._x_numeric[position]
    y_column = tree._y_numeric[y_position]
    if x_column is None:
        x_column = tree.x[:, position]
        present = x_column[~np.asarray(pd.isna(x_column), dtype=bool)]
        if pd.api.types.infer_dtype(present, skipna=False) not in ("string", "empty"):
            return None
    return tree._categorical_split_feature(feature, x_column, tree.y[:, y_position] if y_column is None else y_column)


