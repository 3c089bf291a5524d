"""The growth of a concept-drift tree's nodes: the state one growth holds for every node of it, which
asks the node search (`node_columns`) for a node's columns and the core's search of them, scores the
candidates (`side_scores`), takes the best split, and keeps the scores of the children that split
makes, so that they need not be counted again.

A tree owns one `NodeGrowth` per growth. The growth reads the tree through `GrowingTree`, which lists
every member it reads, and its columns through the `ColumnCodes` it is handed; it answers what the
core searched of a node and hands the rest to the tree's own search (`TreeSearch`), and never imports
the tree's module. Each column's path is chosen in `growth_plan`.
"""
from __future__ import annotations

import bisect
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy as np

from vorq._trees.tree_rules import first_best_at_once
from vorq.algorithms._concept_drift.class_drift_scores import (
    ClassCounts,
    ContinuousSides,
    FeatureSideScores,
    NodeSides,
    both_sides,
    core_measure,
    node_split_scores,
)
from vorq.algorithms._concept_drift.columns import ColumnCodes
from vorq.algorithms._concept_drift.growth_plan import RANKS, VALUES, CountedCodes, GrowingTree, GrowthPlan, TreeSearch
from vorq.algorithms._concept_drift.node_columns import ColumnSearch, Search
from vorq.algorithms._concept_drift.side_scores import (
    FeatureSides,
    NodeClasses,
    SplitScoreArrays,
    feature_sides,
    listed_split_scores,
    side_counts,
    split_score_arrays,
)
from vorq.algorithms.abstract_decision_tree import TreeNode
from vorq.utils import thread_count

__all__ = ["NodeGrowth"]

# The scores the arrays compare as Python compares them.
_FLOAT_SCORES = {float, np.float64, type(None)}

# The paths whose candidates' sides are the rows a child split by the candidate holds: the core reads the
# very values (VALUES) or codes (RANKS) the child is split by.
_SIDE_PATHS = (VALUES, RANKS)


class _ChosenSides(NamedTuple):
    """The split a node's growth chose from the core's scores: the node, the feature and candidate, the
    scores of the candidate's left and right side as `calculate_score` gives a node's (None for a side
    not measured), and the base rows on its left."""

    node: TreeNode
    feature: Any
    value: Any
    left: Optional[float]
    right: Optional[float]
    base_left_rows: int

    @classmethod
    def of(cls, node: TreeNode, feature: Any, value: Any, side: FeatureSideScores, position: int) -> "_ChosenSides":
        (left, right), (left_measured, right_measured) = side.scores[:, position].tolist(), \
            side.measured[:, position].tolist()
        return cls(node, feature, value, left if left_measured else None, right if right_measured else None,
                   int(side.base_left_rows[position]))


def _same_value(split_value: Any, candidate: Any) -> bool:
    """Whether the value a child is split by is the candidate itself, of the same type."""
    return type(split_value) is type(candidate) and bool(split_value == candidate)


class NodeGrowth:
    """The state of one growth of a concept-drift tree, which every node of it reads: the class codes of
    every row, the node being split with its class counts, the node search of its columns (with the
    growth's plan), and the split last chosen from the core's scores, whose children's scores it keeps."""

    def __init__(self, tree: GrowingTree, owner: type, columns: ColumnCodes, search: TreeSearch,
                 codes: Optional[CountedCodes] = None):
        self.tree = tree
        self.columns = columns
        self.tree_search = search
        self._column_search = ColumnSearch(tree, owner, columns, search)
        # The class codes of the growth under way (None outside a growth: asked of the tree).
        self.codes = codes
        self._node: Optional[Tuple[TreeNode, NodeClasses]] = None
        # The sides of the split last chosen from the core's scores, and the scores of the children
        # made of them, by child, until each child is scored.
        self._chosen: Optional[_ChosenSides] = None
        self._thread_count: Optional[int] = None
        self._child_scores: Dict[int, Tuple[TreeNode, Any]] = {}

    def finish(self) -> None:
        """Lets go of what the growth held for its nodes: the growth is over."""
        self.codes = None
        self._column_search.tables.clear()

    @property
    def plan(self) -> GrowthPlan:
        return self._column_search.plan

    def counted_codes(self) -> CountedCodes:
        return self.codes if self.codes is not None else self.tree.counted_codes()

    def _threads(self) -> int:
        # Read once per growth, at its first node: a growth is part of one scan.
        if self._thread_count is None:
            self._thread_count = thread_count()
        return self._thread_count

    def class_shape(self) -> Tuple[int, int]:
        return self.counted_codes().shape

    def node_classes(self, anode: TreeNode) -> NodeClasses:
        """The node's rows and their class codes, made once per node: growth asks for the node's
        score and then for every candidate of every feature of the same node."""
        cached = self._node
        if cached is not None and cached[0] is anode:
            return cached[1]
        classes = NodeClasses(np.asarray(anode.x_int_mask, dtype=np.intp), np.asarray(anode.y_int_mask, dtype=np.intp),
                              self.counted_codes())
        self._node = (anode, classes)
        return classes

    # ------------------------------------------------------------------ the children of a chosen split

    def child_made(self, parent: TreeNode, feature: Any, split_value: Any, left: bool, child: TreeNode) -> None:
        """Keeps the score of a child of the split last chosen from the core's scores: the score of the
        side it holds, as the core scored that side from the very rows the child holds (its column's
        candidates are the values and codes the child is split by, the split value is the candidate
        and the child holds as many base rows as the side), so that the child need not be counted
        again to be scored."""
        chosen = self._chosen
        if chosen is None or chosen.node is not parent or chosen.feature != feature:
            return
        if not _same_value(split_value, chosen.value) or self._column_search.path_of(feature) not in _SIDE_PATHS:
            return
        rows = chosen.base_left_rows if left else parent.number_of_samples - chosen.base_left_rows
        if child.number_of_samples == rows:
            self._child_scores[id(child)] = (child, chosen.left if left else chosen.right)

    def known_score(self, anode: TreeNode) -> Tuple[bool, Any]:
        """(True, the score) of a child whose score the split that made it gave; (False, None) else."""
        known = self._child_scores.pop(id(anode), None)
        if known is None or known[0] is not anode:
            return False, None
        return True, known[1]

    # ------------------------------------------------------------------ the side counts and scores

    def side_counts(self, classes: NodeClasses, sides: FeatureSides) -> Tuple[ClassCounts, ClassCounts]:
        """((class counts, rows) of the base rows, the same of the comparison rows) on the left of
        every candidate."""
        return side_counts(classes.base, classes.comparison, sides, self.class_shape())

    def candidate_scores(self, anode: TreeNode, feature: Any, candidates: list,
                         categorical: bool) -> Optional[List[Any]]:
        """The split score of every candidate of a feature from its side counts in the core, the sides
        scored by the tree's measure; None where the core cannot count them."""
        classes = self.node_classes(anode)
        sides = feature_sides(self.columns, classes, feature, candidates, categorical)
        if sides is None:
            return None
        (base_left, base_rows), (comparison_left, _) = self.side_counts(classes, sides)
        # Left sides first, then right sides (the node's rows minus the left).
        scores = self.tree.swept_scores(both_sides(base_left, classes.base_whole),
                                        both_sides(comparison_left, classes.comparison_whole))
        count = len(candidates)
        arrays = self._split_score_arrays([FeatureSideScores.of_sides(scores[:count], scores[count:], base_rows)],
                                          anode.number_of_samples)
        return listed_split_scores(arrays)[0]

    def _split_score_arrays(self, scored: List[FeatureSideScores], node_rows: int) -> SplitScoreArrays:
        return split_score_arrays(scored, node_rows, self.tree.min_samples, self.tree.maximize)

    # ------------------------------------------------------------------ the node searched at once

    def node_scores(self, anode: TreeNode) -> Tuple[List[Search], List[Optional[FeatureSideScores]],
                                                    SplitScoreArrays]:
        """The node's searches (feature, candidates, categorical) in column order; per search the side
        scores the core gave its candidates (None where the hooks score them); and the split scores of
        every candidate with side scores, all in one array."""
        tree = self.tree
        measure = core_measure(tree.measure)
        assert measure is not None  # the node is scored at once only for a measure of the core
        # The float and the categorical columns searched and scored by the core from the node's row
        # numbers; then every feature's candidates, the rest of the features scored in one call.
        classes = self.node_classes(anode)
        search = self._column_search
        search.search(anode, classes, measure, self.counted_codes(), self._threads())
        searches = list(search.node_searches(anode))
        inputs = [None if candidates is None else self._search_inputs(anode, classes, feature, candidates, categorical)
                  for feature, candidates, categorical in searches]
        continuous = [sides for sides in inputs if isinstance(sides, ContinuousSides)]
        continuous_scores = iter(node_split_scores(NodeSides(
            (classes.base, classes.comparison), continuous, [], *self.class_shape()), measure,
            self._threads())[0] if continuous else [])
        scored = [next(continuous_scores) if isinstance(sides, ContinuousSides) else sides for sides in inputs]
        arrays = self._split_score_arrays([side for side in scored if side is not None], anode.number_of_samples)
        return searches, scored, arrays

    def _search_inputs(self, anode: TreeNode, classes: NodeClasses, feature: Any, candidates: list,
                       categorical: bool) -> Union[None, ContinuousSides, FeatureSideScores]:
        """The side scores the core already gave a feature's candidates, else the continuous sides they
        are counted from; None where the hooks score them."""
        if categorical:
            search = self._column_search.searched(anode)
            return search.category_scores.get(feature) if search is not None else None
        column = self._column_search.float_search(anode, feature)
        if column is not None and column.scores is not None:
            return column.scores
        sides = feature_sides(self.columns, classes, feature, candidates, categorical)
        return sides if isinstance(sides, ContinuousSides) else None

    def scored_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool, Iterable[Any]]]:
        """`_scored_searches` of the node searched at once."""
        searches, scored, arrays = self.node_scores(anode)
        split_scores = iter(listed_split_scores(arrays))
        for (feature, candidates, categorical), side in zip(searches, scored):
            if candidates is None:
                yield feature, candidates, categorical, ()
            elif side is None:
                yield feature, candidates, categorical, self.tree.hook_scores(anode, feature, candidates, categorical)
            else:
                yield feature, candidates, categorical, next(split_scores)

    def best_split(self, anode: TreeNode) -> Optional[Tuple[Any, Any, Any]]:
        """The winner among every candidate of every feature, taken from the arrays of their scores at
        once: without debug records the offers are only comparisons."""
        tree = self.tree
        searches, scored, arrays = self.node_scores(anode)
        values, present, bounds = arrays
        if all(side is not None for (_, candidates, _), side in zip(searches, scored) if candidates is not None):
            return self._best_scored(anode, searches, scored, arrays)
        feature_bounds = iter(zip(bounds, bounds[1:]))
        hooked: Dict[int, list] = {}
        owners: List[Tuple[Any, list, Optional[list], Optional[FeatureSideScores]]] = []
        parts: List[Tuple[np.ndarray, np.ndarray]] = []
        for position, ((feature, candidates, categorical), side) in enumerate(zip(searches, scored)):
            if candidates is None:
                continue
            if side is not None:
                start, end = next(feature_bounds)
                owners.append((feature, candidates, None, side))
                parts.append((values[start:end], present[start:end]))
                continue
            scores = hooked[position] = list(tree.hook_scores(anode, feature, candidates, categorical))
            if not {type(score) for score in scores} <= _FLOAT_SCORES:
                return self._offered(anode, searches, scored, arrays, hooked)
            owners.append((feature, candidates, scores, None))
            parts.append((np.array([np.nan if score is None else score for score in scores], dtype=np.float64),
                          np.array([score is not None for score in scores], dtype=bool)))
        first = first_best_at_once(np.concatenate([part[0] for part in parts]) if parts else np.empty(0),
                                   np.concatenate([part[1] for part in parts]) if parts else np.empty(0, dtype=bool),
                                   bool(tree.maximize))
        if first is None:
            return None
        for (feature, candidates, given, side), (part, _) in zip(owners, parts):
            if first < len(part):
                if side is not None:
                    self._chosen = _ChosenSides.of(anode, feature, candidates[first], side, first)
                # The winner's score as the offers hold it: a Python float of the core's scores, the
                # hook's own object otherwise.
                return feature, candidates[first], float(part[first]) if given is None else given[first]
            first -= len(part)
        raise AssertionError("the winner lies among the candidates")

    def _best_scored(self, anode: TreeNode, searches: List[Search], scored: List[Optional[FeatureSideScores]],
                     arrays: SplitScoreArrays) -> Optional[Tuple[Any, Any, Any]]:
        """`best_split` of a node whose every candidate the core scored: the arrays of their scores hold
        every candidate in the order of the offers."""
        values, present, bounds = arrays
        first = first_best_at_once(values, present, bool(self.tree.maximize))
        if first is None:
            self._column_search.tables.forget(anode)
            return None
        owner = bisect.bisect_right(bounds, first) - 1
        (feature, candidates, _), side = [(search, side) for search, side in zip(searches, scored)
                                          if search[1] is not None][owner]
        position = first - bounds[owner]
        assert candidates is not None and side is not None  # every search with candidates was scored by the core
        self._chosen = _ChosenSides.of(anode, feature, candidates[position], side, position)
        # The winner's score as the offers hold it: a Python float of the core's scores.
        return feature, candidates[position], float(values[first])

    def _offered(self, anode: TreeNode, searches: List[Search], scored: List[Optional[FeatureSideScores]],
                 arrays: SplitScoreArrays, hooked: Dict[int, list]) -> Optional[Tuple[Any, Any, Any]]:
        """The winner of the node's candidates offered one by one, when a hook gave a score that the
        arrays cannot compare as Python does; the hooks' scores already given (`hooked`, by search)
        are not asked for again."""
        tree = self.tree
        best: List[Any] = [None, None]
        split_scores = iter(listed_split_scores(arrays))
        for position, ((feature, candidates, categorical), side) in enumerate(zip(searches, scored)):
            if candidates is None:
                continue
            if side is not None:
                scores: Iterable[Any] = next(split_scores)
            elif position in hooked:
                scores = hooked[position]
            else:
                scores = tree.hook_scores(anode, feature, candidates, categorical)
            self.tree_search.offer_all(feature, candidates, scores, categorical, best)
        return best[0]
