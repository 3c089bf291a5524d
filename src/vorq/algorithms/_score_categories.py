"""The categorical score feature of the drift tree of the array engine: its values coded over both tables
as the measure's category binning matches them, and every side of a node's candidates measured from the
shares of its categories.

The binning lists a side's categories in order of first occurrence in its first sample, then those only
its second sample holds, in order of first occurrence there; a float NaN equals nothing, so each one is a
category of its own at its place. The rows of a side keep the tables' order, so a category's place is its
first row: the core takes every side's shares in that order from the codes
(`vorq.algorithms._category_shares`), every candidate of every split feature in one call of the core per
node while the sweeps can read the features (`CategorySharesScorer`), else every candidate of a feature
in one call (`ScoreCategories.candidate_scores`). The tree is read through `CategoryTree`.
"""
from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Protocol, Tuple

import numpy as np

from vorq._kernel_inputs import FLOAT64_EXACT_INTEGERS, INT64_MAX, INT64_MIN, as_exact_float64
from vorq._object_codes import category_codes, factorize, holds_objects
from vorq._trees import split_search
from vorq._trees.tree_rules import holds_rows_a_side, side_score
from vorq.algorithms._candidate_sweep import _Feature
from vorq.algorithms._sweep_scorers import FeatureSides, SidesScorer, SweepArguments, score_arrays
from vorq.algorithms._category_shares import SideShares, category_side_shares, row_sums, sweep_category_shares
from vorq.algorithms._node_codes import present_codes
from vorq.algorithms.abstract_decision_tree import TreeNode
from vorq.drift_measures import jensen_shannon_of_shares, jensen_shannon_of_sums, psi, psi_of_shares, psi_terms

__all__ = ["CategorySharesScorer", "CategoryTree", "ScoreCategories", "rowwise_measure"]


class CategoryTree(Protocol):
    """What the categorical score feature reads of its drift tree: the tables, the measure and the
    bounds of the growth, the split features as the sweeps code them, and their values. Typed here, a
    member renamed or retyped in the tree fails the type check where the tree hands itself over."""

    @property
    def x(self) -> np.ndarray: ...

    @property
    def y(self) -> np.ndarray: ...

    @property
    def measure(self) -> Any: ...

    @property
    def min_samples(self) -> Any: ...

    @property
    def maximize(self) -> bool: ...

    def coded_categories(self, feature: Any) -> Optional[Tuple[_Feature, Dict[Any, int]]]:
        """A categorical split feature's codes over both tables with the code of each category; None
        for a feature whose values the codes do not serve."""

    def numeric_column(self, feature: Any, comparison: bool) -> Optional[np.ndarray]:
        """A feature's column of numbers over the base (or comparison) table; None for other values."""

    def get_x_masked_feature(self, anode: TreeNode, afeature: Any = None) -> np.ndarray: ...

    def get_y_masked_feature(self, anode: TreeNode, afeature: Any = None) -> np.ndarray: ...


def rowwise_measure(measure: Any, expected: np.ndarray, new: np.ndarray) -> np.ndarray:
    """`psi` or `jensen_shannon` of every row pair of two share matrices, each row's value the measure's
    own on that row's shares."""
    if measure is psi:
        return np.asarray(psi_of_shares(expected, new, axis=1))
    return np.asarray(jensen_shannon_of_shares(expected, new, axis=1))


class CategorySharesScorer(SidesScorer):
    """Scores the sides of every candidate of a node's features by the shares of the score feature's
    categories on them, all taken in one call of the core per node (`sweep_category_shares`), each
    side's comparison rows against its base rows. The counts of codes give no shares in the binning's
    order, so it scores no counts: every node's sides come from its sweep, and a node itself is
    measured by `ScoreCategories`."""

    def __init__(self, measure: Any, categories: "ScoreCategories"):
        super().__init__(categories.base_codes, categories.categories, categories.comparison_codes,
                         categories.categories)
        self.measure = measure
        self.categories = categories
        self.nan_code = categories.nan_code

    def swept_sides(self, arguments: SweepArguments, x_rows: int, y_rows: int, maximize: bool,
                    min_samples: Any) -> Tuple[List[Optional[FeatureSides]], List[FeatureSides]]:
        continuous, categorical, shares = sweep_category_shares(arguments, self.nan_code)
        scores, values, present = _measured_side_arrays(self.measure, shares)
        base_rows = shares.second_sizes
        position = 0

        def sides(candidates: np.ndarray, count: int) -> FeatureSides:
            nonlocal position
            left, right, position = position, position + count, position + 2 * count
            return FeatureSides(candidates, base_rows[left:right], base_rows[right:position], scores[left:right],
                                scores[right:position], score_arrays=(values[left:right], present[left:right],
                                                                      values[right:position], present[right:position]))

        return ([None if candidates is None else sides(candidates, len(candidates)) for candidates in continuous],
                [sides(candidates, len(candidates) if len(candidates) >= 2 else 0) for candidates in categorical])

    def children_scores(self, left: TreeNode, right: TreeNode) -> Tuple[Any, Any]:
        return self.categories.children_scores(self.measure, left, right)


# A node's base rows, its comparison rows, and their codes of the score feature.
_NodeSamples = Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]


class ScoreCategories:
    """A categorical score feature coded over both tables: one code per distinct value of the pooled base
    and comparison values, the values matched as the measure's category binning matches them.

    The binning lists a side's categories in order of first occurrence in its first sample, then those
    only its second sample holds, in order of first occurrence there. The rows of a side keep the
    tables' order, so a category's place is its first row: the core takes every side's shares in that
    order from the codes (`vorq.algorithms._category_shares`). The categorical split features are coded
    once too, in the split search's order, so that a node's candidates and each row's candidate are read
    off their codes.
    """

    def __init__(self, base_codes: np.ndarray, comparison_codes: np.ndarray, categories: int, nan_code: int):
        self.base_codes = base_codes
        self.comparison_codes = comparison_codes
        self.categories = categories
        self.nan_code = nan_code
        self.nan_rows = 0 if nan_code < 0 else int(np.count_nonzero(base_codes == nan_code)
                                                   + np.count_nonzero(comparison_codes == nan_code))
        # The node whose candidates were last read off the codes, and per feature the candidate of each code.
        self._lookups: Tuple[Optional[TreeNode], Dict[Any, np.ndarray]] = (None, {})
        # The node whose rows and score codes were last gathered, with them.
        self._samples: Tuple[Optional[TreeNode], Optional[_NodeSamples]] = (None, None)
        # By continuous split feature and table (True: the comparison table): its distinct values, made once.
        self._distinct: Dict[Tuple[Any, bool], Tuple[np.ndarray, np.ndarray]] = {}

    @classmethod
    def of(cls, base: np.ndarray, comparison: np.ndarray) -> Optional["ScoreCategories"]:
        """The score feature's values over every base and every comparison row coded; None for values the
        codes do not serve."""
        coded = _category_codes(np.concatenate([base, comparison]))
        if coded is None:
            return None
        codes, categories, nan_code = coded
        return cls(codes[: len(base)], codes[len(base):], categories, nan_code)

    def node_score(self, tree: CategoryTree, anode: TreeNode) -> Any:
        """The measure of the node's base rows against its comparison rows, as `calculate_score` gives it."""
        return self._nodes_scores(tree.measure, [anode])[0]

    def children_scores(self, measure: Any, left: TreeNode, right: TreeNode) -> Tuple[Any, Any]:
        """`node_score` of both children of a split, measured in one call of the core."""
        scores = self._nodes_scores(measure, [left, right])
        return scores[0], scores[1]

    def _nodes_scores(self, measure: Any, nodes: List[TreeNode]) -> List[Any]:
        # Each node's rows a group of their own, the left side of its own equality candidate (a category's
        # first row is the least of its rows, whatever order they come in): each node's side is the node.
        samples = []
        for codes, rows in ((self.base_codes, [node.x_int_mask for node in nodes]),
                            (self.comparison_codes, [node.y_int_mask for node in nodes])):
            ordered = np.concatenate([np.asarray(part, dtype=np.int64) for part in rows])
            groups = np.repeat(np.arange(len(nodes), dtype=np.int64), [len(part) for part in rows])
            samples.append((groups, codes[ordered], ordered))
        shares = category_side_shares(samples[0], samples[1], len(nodes), self.categories, False,
                                      offset=len(self.base_codes), nan_code=self.nan_code)
        return _measured_sides(measure, shares)[:len(nodes)]

    def candidate_search(self, tree: CategoryTree, anode: TreeNode,
                         feature: Any) -> Optional[Tuple[Any, Optional[list], bool]]:
        """The search of a categorical split feature (its candidates: the categories the node's base rows
        hold, ascending, as the split search lists them), read off its codes; None for a feature whose
        values the codes do not serve."""
        coded = self._split_feature(tree, feature)
        if coded is None:
            return None
        candidates, lookup = _node_candidates(coded, np.asarray(anode.x_int_mask, dtype=np.int64))
        if self._lookups[0] is not anode:
            self._lookups = (anode, {})
        self._lookups[1][feature] = lookup
        return feature, candidates if len(candidates) >= 2 else None, True

    @staticmethod
    def _split_feature(tree: CategoryTree, feature: Any) -> Optional[_Feature]:
        coded = tree.coded_categories(feature)
        return None if coded is None else coded[0]

    def _equality_groups(self, tree: CategoryTree, anode: TreeNode, feature: Any, candidates: list,
                         x_rows: np.ndarray, y_rows: np.ndarray) -> Tuple[Optional[np.ndarray], Optional[np.ndarray]]:
        coded = self._split_feature(tree, feature)
        if coded is None:
            return (_equality_groups(tree.get_x_masked_feature(anode, feature), candidates),
                    _equality_groups(tree.get_y_masked_feature(anode, feature), candidates))
        node, lookups = self._lookups
        lookup = lookups.get(feature) if node is anode else None
        if lookup is None:
            lookup = _node_candidates(coded, x_rows)[1]
        assert coded.y_values is not None  # the drift tree codes both tables
        return lookup[coded.x_values[x_rows]], lookup[coded.y_values[y_rows]]

    def _threshold_groups(self, column: Optional[np.ndarray], key: Tuple[Any, bool], rows: np.ndarray,
                          candidates: list) -> Optional[np.ndarray]:
        """`_threshold_groups` of a node's rows, each node placing the thresholds among the column's
        distinct values, sorted once per tree, instead of each of its rows among the thresholds."""
        if column is None:
            return None
        if key not in self._distinct:
            self._distinct[key] = np.unique(column, return_inverse=True)
        return _threshold_groups(column, rows, candidates, self._distinct[key])

    def _node_samples(self, anode: TreeNode) -> "_NodeSamples":
        """The node's base and comparison row numbers and their score codes, gathered once for every
        split feature of the node."""
        if self._samples[0] is not anode:
            x_rows = np.asarray(anode.x_int_mask, dtype=np.int64)
            y_rows = np.asarray(anode.y_int_mask, dtype=np.int64)
            self._samples = (anode, (x_rows, y_rows, self.base_codes[x_rows], self.comparison_codes[y_rows]))
        samples = self._samples[1]
        assert samples is not None
        return samples

    def candidate_scores(self, tree: CategoryTree, anode: TreeNode, feature: Any, candidates: list,
                         categorical: bool) -> Optional[List[Any]]:
        """The score of every candidate split of `feature`, as `score_split` gives it; None when the
        feature's values are not of a kind this reads."""
        x_rows, y_rows, x_codes, y_codes = self._node_samples(anode)
        if categorical:
            x_groups, y_groups = self._equality_groups(tree, anode, feature, candidates, x_rows, y_rows)
        else:
            x_groups = self._threshold_groups(tree.numeric_column(feature, False), (feature, False), x_rows,
                                              candidates)
            y_groups = self._threshold_groups(tree.numeric_column(feature, True), (feature, True), y_rows, candidates)
        if x_groups is None or y_groups is None:
            return None
        count = len(candidates)
        # A side's comparison rows are its first sample, its base rows the second.
        shares = category_side_shares((y_groups, y_codes, y_rows), (x_groups, x_codes, x_rows),
                                      count, self.categories, not categorical, offset=tree.y.shape[0],
                                      nan_code=self.nan_code)
        scores = _measured_sides(tree.measure, shares)
        num_lhs = shares.second_sizes[:count].tolist()
        num_rhs = shares.second_sizes[count:].tolist()
        return [None if not holds_rows_a_side(num_lhs[j], num_rhs[j])
                else side_score(scores[j], scores[count + j], num_lhs[j], num_rhs[j], tree.min_samples, tree.maximize)
                for j in range(count)]


def _node_candidates(coded: _Feature, x_rows: np.ndarray) -> Tuple[list, np.ndarray]:
    """The categories a node's base rows hold, ascending, and per code the position of the candidate it
    equals (the number of candidates for none: a missing value, or a comparison value no base row holds,
    equals none), with one entry more that a code -1 looks up."""
    codes, position_of_code, _ = present_codes(coded.x_values, x_rows, len(coded.categories))
    lookup = np.where(position_of_code >= 0, position_of_code, len(codes))
    if coded.missing >= 0:
        lookup[coded.missing] = len(codes)
    return [coded.categories[code] for code in codes.tolist()], lookup


def _measured_side_arrays(measure: Any, shares: SideShares) -> Tuple[List[Any], np.ndarray, np.ndarray]:
    """`_measured_sides`, with the values and flags of `score_arrays`."""
    measurable = (shares.first_sizes > 0) & (shares.second_sizes > 0)
    values = _side_values(measure, shares)
    return score_arrays(list(values), values, measurable)


def _side_values(measure: Any, shares: SideShares) -> np.ndarray:
    """The measure of every side at once, each side's sums over exactly its own places: a NaN's shares
    are 0 in both samples, and so are its terms, which the sums add at its place without their being
    written. The value of a side with an empty sample is of no meaning."""
    def total(values: np.ndarray, keep: bool) -> np.ndarray:
        sums = row_sums(values, shares.places, shares.listed, shares.held)
        return sums[:, None] if keep else sums

    with np.errstate(divide="ignore", invalid="ignore"):
        if measure is psi:
            return total(psi_terms(shares.first, shares.second), False)
        distances = np.asarray(jensen_shannon_of_sums(shares.first, shares.second, total), dtype=np.float64)
    # A side whose rows are all NaN lists no category: its shares are each 0 of a sum of 0, and its
    # distance NaN.
    return np.where((shares.listed == 0) & (shares.held > 0), np.nan, distances)


def _measured_sides(measure: Any, shares: SideShares) -> List[Any]:
    """The measure of every side, the first sample against the second, over the categories the side holds
    in the binning's order; None for a side with an empty sample."""
    values: List[Any] = [None] * len(shares.held)
    measurable = (shares.first_sizes > 0) & (shares.second_sizes > 0)
    measured = _side_values(measure, shares)
    for side in np.flatnonzero(measurable).tolist():
        values[side] = measured[side]
    return values


def _category_codes(values: np.ndarray) -> Optional[Tuple[np.ndarray, int, int]]:
    """(a code per value, the number of codes, the code of NaN or -1): the values' categories as the
    measure's binning matches them. It counts numbers, truth values and texts in bulk, by value, and
    compares other objects one by one by the interpreter's equality, under which None, `pd.NA` and
    `pd.NaT` are each a category like any other and texts, truth values and integers match as in bulk
    (`category_codes`). A float NaN equals nothing, so each one is a category of its own, at its own
    place: they share a code of their own, which the shares tell apart. None for objects other than
    texts, truth values, integers and the missing values pandas writes."""
    kind = values.dtype.kind
    if holds_objects(values.dtype):
        coded = category_codes(values, _CODED_KINDS)
        if coded is None:
            return None
        codes, count = coded
    elif kind in "iufb":
        codes, uniques = factorize(values, sort=False, use_na_sentinel=True)
        codes, count = codes.astype(np.int64), len(uniques)
    else:
        return None
    nan = codes < 0
    if not nan.any():
        return codes, count, -1
    codes[nan] = count
    return codes, count + 1, count


# The present values of an object score feature whose categories are counted in bulk.
_CODED_KINDS = ("string", "boolean", "integer")


def _equality_groups(values: np.ndarray, candidates: list) -> Optional[np.ndarray]:
    """Per row, the candidate its value equals (len(candidates): none); None when a value equals two."""
    groups = np.full(len(values), len(candidates), dtype=np.int64)
    matches = np.zeros(len(values), dtype=np.int64)
    for position, candidate in enumerate(candidates):
        hit = np.asarray(split_search.equal_to(values, candidate), dtype=bool)
        groups[hit] = position
        matches += hit
    return None if np.any(matches > 1) else groups


def _threshold_groups(column: Optional[np.ndarray], rows: np.ndarray, candidates: list,
                      distinct: Optional[Tuple[np.ndarray, np.ndarray]] = None) -> Optional[np.ndarray]:
    """Per row, the number of thresholds below its value (a NaN is below none and so on no left side),
    each compared as `split_search.less_or_equal` compares it; None when the column is not exactly
    float64 nor integers the thresholds compare with exactly, or the thresholds are not ascending numbers.
    With `distinct`, the column's distinct values ascending and the place of each row's value among
    them (as `np.unique` gives them): the groups of the distinct values, read off for the rows."""
    if column is None:
        return None
    bounds = _integer_bounds(column, candidates)
    if bounds is not None:
        if distinct is not None:
            return np.searchsorted(bounds, distinct[0], side="left").astype(np.int64)[distinct[1][rows]]
        integer_groups: np.ndarray = np.searchsorted(bounds, column[rows], side="left").astype(np.int64)
        return integer_groups
    thresholds = np.asarray(candidates, dtype=np.float64)
    if np.isnan(thresholds).any() or np.any(thresholds[1:] < thresholds[:-1]):
        return None
    distinct_values = None if distinct is None else as_exact_float64(distinct[0])
    if distinct_values is not None:
        assert distinct is not None
        return np.searchsorted(thresholds, distinct_values, side="left").astype(np.int64)[distinct[1][rows]]
    # Integers too large for float64 somewhere in the column may still be exact on the node's rows.
    values = as_exact_float64(column[rows])
    if values is None:
        return None
    groups: np.ndarray = np.searchsorted(thresholds, values, side="left").astype(np.int64)
    return groups


def _integer_bounds(column: np.ndarray, candidates: list) -> Optional[np.ndarray]:
    """The thresholds of an int64 column as the integers an integer lies at or below exactly when it lies
    at or below the threshold (their floors): the ids `split_search.exact_threshold` writes, which float64
    cannot tell from their neighbours, and float thresholds, which NumPy compares with an integer as a
    float, exactly while they lie below 2**53. None for another column, or another threshold."""
    if column.dtype != np.int64:
        return None
    bounds = []
    for candidate in candidates:
        if not isinstance(candidate, (int, float)) or (
                isinstance(candidate, float) and not (math.isfinite(candidate) and abs(candidate) < FLOAT64_EXACT_INTEGERS)):
            return None
        bound = math.floor(candidate)
        if not INT64_MIN <= bound <= INT64_MAX:
            return None
        bounds.append(bound)
    return np.array(bounds, dtype=np.int64) if all(a <= b for a, b in zip(bounds, bounds[1:])) else None
