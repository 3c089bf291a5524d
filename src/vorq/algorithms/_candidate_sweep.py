"""Scoring every candidate split of a node in one sweep per feature.

The hook-by-hook search of the array engine scores a candidate by building its row mask and calling
the tree's metric or measure on masked copies: nodes x features x candidates x rows. A tree whose score
is a function of how often each value of a small row code occurs on a side (the confusion flags of a
metric tree, the score feature's bin of a drift tree) does better. The rows of each continuous feature
are sorted once at the root and each node's order is split stably into its children, so a node lists
its rows in the order of every feature without sorting; one pass along that order counts the codes on
the left side of every candidate at once, and the right side is the rest of the node. A categorical
feature counts the codes per category in one pass over the node. The counting runs in the C++ core,
the features in parallel threads (`vorq.algorithms._sweep_kernels` calls it, beside the plain NumPy
form it agrees with).

A tree takes part by deriving from `SweepTree` and answering a scorer (`vorq.algorithms._sweep_scorers`)
from `sweep_scorer` when its scoring hooks are its own; it then grows the same tree as hook by hook,
split for split.
"""
from __future__ import annotations

import logging
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq._kernel_inputs import plain_value
from vorq._trees import split_search
from vorq._trees.hooks import keeps_hooks
from vorq._trees.tree_rules import (
    better_score,
    first_best_at_once,
    holds_rows_a_side,
    side_score,
    split_scores_at_once,
)
from vorq.algorithms._sweep_scorers import (
    FeatureSides, ScoreArrays, SideCounts, SidesScorer, SweepArguments, SweepScorer, score_arrays,
)
from vorq.algorithms._sweep_kernels import (
    CategoricalSweep, ContinuousSweep, _sweep_results, partition_orders, sweep_arguments,
)
from vorq.algorithms.abstract_decision_tree import BestSplit, TreeNode, VorqBaseDecisionTree
from vorq.utils import thread_count
from vorq._object_codes import holds_objects

__all__ = [
    "FeatureSides",
    "ScoreArrays",
    "SideCounts",
    "RowArrayNode",
    "SweepArguments",
    "SidesScorer",
    "SweepScorer",
    "SweepTree",
    "score_arrays",
]

# The split functions whose rows make the left child; the others make the right one.
_LEFT_SIDES = (split_search.equal_to, split_search.less_or_equal)


class RowArrayNode(TreeNode):
    """A node whose row positions are one integer array rather than a list of numbers: a node of a
    million rows then costs eight megabytes, not a Python object per row."""

    def __init__(self, x_mask: Any = None, y_mask: Any = None, depth: int = 0, segment_name: str = "",
                 x_rows: Optional[np.ndarray] = None, y_rows: Optional[np.ndarray] = None, **kwargs: Any):
        # `x_rows`/`y_rows`: the masks' row positions when the caller has them already, as a child
        # picked out of its parent's rows has.
        super().__init__(depth=depth, segment_name=segment_name)
        self.x_mask = x_mask if x_mask is not None else np.zeros(0, dtype=bool)
        self.y_mask = y_mask if y_mask is not None else self.x_mask
        self.x_int_mask = np.flatnonzero(self.x_mask) if x_rows is None else x_rows  # type: ignore[assignment]
        if self.y_mask is self.x_mask:
            self.y_int_mask = self.x_int_mask
        else:
            self.y_int_mask = np.flatnonzero(self.y_mask) if y_rows is None else y_rows  # type: ignore[assignment]
        self.number_of_samples = len(self.x_int_mask)


# --- Trees searched by sweeps ---------------------------------------------------------------------------


class _Feature(NamedTuple):
    name: Any
    categorical: bool
    x_values: np.ndarray  # continuous: the typed column; categorical: the category codes
    y_values: Optional[np.ndarray]
    categories: List[Any]  # categorical: the distinct values, ascending, as the split search lists them
    missing: int  # categorical: the code of NaN, which no row equals; -1 without one


class _Choice(NamedTuple):
    """A feature's candidates as a node's choice reads them: their sides, whose score lists the choice
    may complete."""

    feature: int  # the position among the session's features
    name: Any
    sides: FeatureSides


_FLOAT_SCORES = (float, np.float64, type(None))


def _choice_at_once(choices: Sequence[_Choice], min_samples: Any,
                    maximize: bool) -> Optional[Tuple[Optional[Tuple[int, int, Any]], Any]]:
    """`_Session._plain_choice` under the kit's comparison of split scores, in arrays; None when a
    score is not a float (or None), which the arrays could not compare as Python does."""
    if not choices:
        return None, None
    arrays = [choice.sides.score_arrays for choice in choices]
    if all(part is not None for part in arrays):
        left_values, left_present, right_values, right_present = (
            np.concatenate([part[field] for part in arrays if part is not None]) for field in range(4))
    else:
        left = [score for choice in choices for score in choice.sides.left_scores]
        right = [score for choice in choices for score in choice.sides.right_scores]
        if not {type(score) for score in left}.union(type(score) for score in right) <= set(_FLOAT_SCORES):
            return None
        left_present = np.array([score is not None for score in left])
        right_present = np.array([score is not None for score in right])
        left_values = np.array([np.nan if score is None else score for score in left], dtype=np.float64)
        right_values = np.array([np.nan if score is None else score for score in right], dtype=np.float64)
    num_lhs = np.concatenate([np.asarray(choice.sides.num_lhs, dtype=np.int64) for choice in choices])
    num_rhs = np.concatenate([np.asarray(choice.sides.num_rhs, dtype=np.int64) for choice in choices])
    scores, scored = split_scores_at_once(left_values, right_values, left_present, right_present, num_lhs, num_rhs,
                                          min_samples, maximize)
    numbers = scored & ~np.isnan(scores)
    if any(choice.sides.bound_keys is not None for choice in choices):
        numbers &= np.concatenate([np.ones(len(choice.sides.num_lhs), dtype=bool) if choice.sides.bound_keys is None
                                   else (choice.sides.bound_keys < 0).all(axis=0) for choice in choices])
    exact_numbers = scores[numbers]
    best_exact = None if not len(exact_numbers) else float(exact_numbers.max() if maximize else exact_numbers.min())
    first = first_best_at_once(scores, scored, maximize)
    if first is None:
        return None, best_exact
    ends = np.cumsum([len(choice.sides.num_lhs) for choice in choices])
    c = int(np.searchsorted(ends, first, "right"))
    j = first - (int(ends[c - 1]) if c else 0)
    sides = choices[c].sides
    # The winner's score as the scalar rule takes it, the very object of its side.
    score = side_score(sides.left_scores[j], sides.right_scores[j], sides.num_lhs[j], sides.num_rhs[j], min_samples,
                       maximize)
    return (c, j, score), best_exact


class _Pending(NamedTuple):
    parent: TreeNode
    scores: Dict[str, Any]  # "left" / "right" -> the child's score


class _NodeCodes(NamedTuple):
    """A node's codes renumbered in order (`SidesScorer.ORDER_ONLY`): the codes its x and y rows hold
    and the NaN code, which stays last."""

    numbering: np.ndarray  # the new number of every code of the scorer
    width: int
    x_payload: np.ndarray
    y_payload: Optional[np.ndarray]

    @classmethod
    def of(cls, scorer: SidesScorer, x_rows: np.ndarray, y_rows: Optional[np.ndarray]) -> "_NodeCodes":
        width = max(scorer.x_codes, scorer.y_codes)
        held = np.zeros(width, dtype=bool)
        held[scorer.x_payload[x_rows]] = True
        if y_rows is not None and scorer.y_payload is not None:
            held[scorer.y_payload[y_rows]] = True
        held[width - 1] = True
        # A code the node does not hold takes a neighbour's number: no row of the node counts it.
        numbering = np.maximum(np.cumsum(held) - 1, 0)
        y_payload = None if scorer.y_payload is None else numbering[scorer.y_payload]
        return cls(numbering, int(numbering[-1]) + 1, numbering[scorer.x_payload], y_payload)

    def renumbered(self, codes: np.ndarray) -> np.ndarray:
        return self.numbering[codes].astype(codes.dtype)


class _CountedSides:
    """The candidate sides of a node's features scored from the code counts of `sweep_features`."""

    def __init__(self, session: "_Session", node: TreeNode, codes: Optional[_NodeCodes], arguments: SweepArguments):
        self.scorer = session.counts_scorer()
        self.x_total, self.y_total = session._totals(node, codes)
        # Each feature's result, in the order of the session's features.
        continuous, categorical = _sweep_results(*_core.sweep_features(*arguments))
        results, categorical_results = iter(continuous), iter(categorical)
        self.results = [next(categorical_results) if feature.categorical else next(results)
                        for feature in session.features]
        self.counts: Dict[int, SideCounts] = {}
        for f, result in enumerate(self.results):
            if result is not None:
                y_left = result.y_left
                y_right = None if y_left is None or self.y_total is None else self.y_total - y_left
                self.counts[f] = (result.x_left, self.x_total - result.x_left, y_left, y_right)
        # Every feature scored as the choice reaches it, all in one go.
        with np.errstate(divide="ignore", invalid="ignore"):
            scored = self.scorer.features_side_scores(list(self.counts.values()))
        self.scores = dict(zip(self.counts, scored))

    def sides(self, f: int) -> Optional[FeatureSides]:
        result = self.results[f]
        if result is None:
            return None
        x_left, x_right = self.counts[f][:2]
        left_scores, right_scores, arrays = self.scores[f]
        return FeatureSides(result.candidates, x_left.sum(axis=1), x_right.sum(axis=1),
                            left_scores, right_scores, score_arrays=arrays)

    def child_scores(self, f: int, j: int) -> Dict[str, Any]:
        """The scores of the children of candidate j of feature f: each child holds the rows of its side,
        the right one those without a value of a continuous feature too."""
        x_left, x_right, y_left, y_right = self.counts[f]
        with np.errstate(divide="ignore", invalid="ignore"):
            return {"left": self.scorer.node_score(x_left[j], None if y_left is None else y_left[j]),
                    "right": self.scorer.node_score(x_right[j], None if y_right is None else y_right[j])}


class _Session:
    """The state of one growth by sweeps: the features, each pending node's orders and each node's score."""

    def __init__(self, tree: "SweepTree", scorer: SidesScorer, features: List[_Feature]):
        self.tree = tree
        self.scorer = scorer
        self.features = features
        self.continuous = [feature for feature in features if not feature.categorical]
        self.disjoint = bool(tree.disjoint_mask)
        # Per pending node: its x rows in the order of each continuous feature, and their codes alongside.
        self.orders: Dict[int, Tuple[TreeNode, List[np.ndarray], List[np.ndarray]]] = {}
        self.scores: Dict[int, Tuple[TreeNode, Any]] = {}
        self.pending: Optional[_Pending] = None
        self.left_child: Optional[TreeNode] = None
        # The threads of the growth's kernels, read once: a change of the setting holds from the next growth.
        self.threads = thread_count()

    def score_of(self, node: TreeNode) -> Any:
        known = self.known_score(node)
        if known is not None:
            return known[0]
        return self.counts_scorer().node_score(*self._totals(node))

    def known_score(self, node: TreeNode) -> Optional[Tuple[Any]]:
        """(the node's score,) when its parent's split gave it, taken once; else None."""
        known = self.scores.pop(id(node), None)
        return None if known is None else (known[1],)

    def counts_scorer(self) -> SweepScorer:
        """The scorer, where a node or its sides are scored from their counts: a scorer of its sides
        alone answers every node's sides from its sweep, and its tree scores its nodes itself."""
        if not isinstance(self.scorer, SweepScorer):
            raise TypeError(f"{type(self.scorer).__name__} scores no counts")
        return self.scorer

    def _totals(self, node: TreeNode, codes: Optional["_NodeCodes"] = None) -> Tuple[np.ndarray, Optional[np.ndarray]]:
        x_payload, x_width, y_payload, y_width = (
            (self.scorer.x_payload, self.scorer.x_codes, self.scorer.y_payload, self.scorer.y_codes) if codes is None
            else (codes.x_payload, codes.width, codes.y_payload, codes.width))
        x_counts = np.bincount(x_payload[node.x_int_mask], minlength=x_width)
        y_counts = None
        if self.disjoint and y_payload is not None:
            y_counts = np.bincount(y_payload[node.y_int_mask], minlength=y_width)
        return x_counts, y_counts

    def _node_orders(self, node: TreeNode) -> Tuple[List[np.ndarray], List[np.ndarray]]:
        known = self.orders.get(id(node))
        if known is not None:
            return known[1], known[2]
        # Only the root comes without orders: they are sorted once, here, a column per thread (the
        # sorting kernel lets go of the interpreter while it works).
        with ThreadPoolExecutor(max_workers=self.threads) as pool:
            orders = list(pool.map(split_search.sorted_order, [feature.x_values for feature in self.continuous]))
        payload = self.scorer.x_payload.astype(np.uint16)
        codes = [payload[order] for order in orders]
        self.orders[id(node)] = (node, orders, codes)
        return orders, codes

    def best_split(self, node: TreeNode) -> Optional[BestSplit]:
        tree = self.tree
        arguments, node_codes = self._node_sweep(node)
        swept = None if not self.disjoint else self.scorer.swept_sides(
            arguments, len(node.x_int_mask), len(node.y_int_mask), bool(tree.maximize), tree.min_samples)
        counted = None if swept is not None else _CountedSides(self, node, node_codes, arguments)
        choices = self._choices(counted, swept)
        winner = self.choose_split(choices)
        best = None if winner is None else (choices[winner[0]].name,
                                            self._split_value(choices[winner[0]], winner[1]), winner[2])
        if tree.logger.isEnabledFor(logging.DEBUG):
            tree.logger.debug('Best Split "%s"', plain_value(best))
        if winner is None:
            self.forget(node)
        elif counted is not None:
            # The children's scores come from the winner's counts; without them each child counts its own rows.
            self.pending = _Pending(node, counted.child_scores(choices[winner[0]].feature, winner[1]))
        return best

    def _node_sweep(self, node: TreeNode) -> Tuple[SweepArguments, Optional["_NodeCodes"]]:
        """The arguments of the core's sweep of the node, and for a scorer that reads only the order of
        the codes, the node's codes renumbered among those it holds (None for any other scorer)."""
        x_orders, x_codes = self._node_orders(node)
        x_rows = np.asarray(node.x_int_mask, dtype=np.int64)
        y_rows = np.asarray(node.y_int_mask, dtype=np.int64) if self.disjoint else None
        node_codes = None
        x_payload, x_width, y_payload, y_width = (self.scorer.x_payload, self.scorer.x_codes, self.scorer.y_payload,
                                                  self.scorer.y_codes)
        if self.scorer.ORDER_ONLY:
            node_codes = _NodeCodes.of(self.scorer, x_rows, y_rows)
            x_codes = [node_codes.renumbered(codes) for codes in x_codes]
            x_payload, x_width, y_payload, y_width = (node_codes.x_payload, node_codes.width, node_codes.y_payload,
                                                      node_codes.width)
        continuous = [ContinuousSweep(feature.x_values, x_orders[i], feature.y_values if self.disjoint else None,
                                      x_codes[i])
                      for i, feature in enumerate(self.continuous)]
        categorical = [CategoricalSweep(feature.x_values, len(feature.categories),
                                        feature.y_values if self.disjoint else None)
                       for feature in self.features if feature.categorical]
        arguments = sweep_arguments(continuous, categorical, x_rows, x_payload, x_width, self.tree.min_samples,
                                    node.number_of_samples, y_rows, y_payload if self.disjoint else None, y_width,
                                    self.threads)
        return arguments, node_codes

    def _choices(self, counted: Optional[_CountedSides],
                 swept: Optional[Tuple[List[Optional[FeatureSides]], List[FeatureSides]]]) -> List["_Choice"]:
        """The candidate sides of every feature that has candidates to split by, counted (`counted`) or
        swept by the scorer's own sweep (`swept`, continuous features first)."""
        continuous_sides, categorical_sides = swept if swept is not None else ([], [])
        continuous_iter, categorical_iter = iter(continuous_sides), iter(categorical_sides)
        choices: List[_Choice] = []
        for f, feature in enumerate(self.features):
            if counted is not None:
                sides = counted.sides(f)
            else:
                sides = next(categorical_iter) if feature.categorical else next(continuous_iter)
            if sides is None or (feature.categorical and len(sides.candidates) < 2):
                continue
            if feature.categorical and feature.missing >= 0:
                # No row equals NaN: its candidate has nothing on the left, and is no split.
                sides = sides._replace(num_lhs=np.where(sides.candidates == feature.missing, 0, sides.num_lhs))
            if sides.bound_keys is not None:
                # The choice replaces bounds by exact scores in the lists: lists of the choice's own.
                sides = sides._replace(left_scores=list(sides.left_scores), right_scores=list(sides.right_scores))
            choices.append(_Choice(f, feature.name, sides))
        return choices

    def _split_value(self, choice: "_Choice", j: int) -> Any:
        """Candidate j of a choice as the split search names it: a category, or a threshold."""
        feature = self.features[choice.feature]
        candidate = choice.sides.candidates[j].item()
        return feature.categories[candidate] if feature.categorical else split_search.exact_threshold(feature.x_values,
                                                                                                     candidate)

    def choose_split(self, choices: Sequence["_Choice"]) -> Optional[Tuple[int, int, Any]]:
        """The winning candidate of a node, (choice, candidate, score), or None: the first candidate
        whose `side_score` the tree's `better_split_score` finds better than every one before it.

        Some side scores may be optimistic bounds (`FeatureSides.bound_keys`). Put in for the exact
        score, a bound makes its candidate's `side_score` as good or better: that is the better of
        the two sides, or the one side wanted, and a None or NaN side, which decides the score
        whatever the other side holds, is never bounded; so which candidates are None or NaN stays
        as it is. Once the winner's own sides are exact, its score is exact, and every other
        candidate's exact score is at most as good as the score it took part with: none earlier
        reaches the winner's and none later beats it, so that is the winner of the exact scores,
        ties kept by the first. Until then the winner's bounded sides are resolved, together with
        every bounded side at least as good as the best candidate already exact (or as the winner,
        without one): those are the sides that might still beat it, and one call of the scorer
        resolves them all. A tree with a comparison of its own has every bound resolved first."""
        tree = self.tree
        if type(tree).better_split_score is not VorqBaseDecisionTree.better_split_score:
            self._resolve(choices, lambda score: True)
        while True:
            winner, best_exact = self._plain_choice(choices)
            if winner is None:
                return None
            keys = choices[winner[0]].sides.bound_keys
            if keys is None or bool((keys[:, winner[1]] < 0).all()):
                return winner
            bar = winner[2] if best_exact is None else best_exact
            maximize = bool(tree.maximize)
            self._resolve(choices, lambda score: score >= bar if maximize else score <= bar, winner)

    def _plain_choice(self, choices: Sequence["_Choice"]) -> Tuple[Optional[Tuple[int, int, Any]], Any]:
        """The winner of the scores as they stand, and the best score of a number among the candidates
        whose sides are all exact (None without one)."""
        tree = self.tree
        if type(tree).better_split_score is VorqBaseDecisionTree.better_split_score:
            at_once = _choice_at_once(choices, tree.min_samples, bool(tree.maximize))
            if at_once is not None:
                return at_once
        min_samples, maximize = tree.min_samples, tree.maximize
        best_score: Any = None
        best_exact: Any = None
        winner: Optional[Tuple[int, int, Any]] = None
        for c, choice in enumerate(choices):
            sides = choice.sides
            num_lhs, num_rhs, left_scores, right_scores = sides.num_lhs, sides.num_rhs, sides.left_scores, sides.right_scores
            exact = None if sides.bound_keys is None else (sides.bound_keys < 0).all(axis=0).tolist()
            for j in range(len(num_lhs)):
                if not holds_rows_a_side(num_lhs[j], num_rhs[j]):
                    continue
                score = side_score(left_scores[j], right_scores[j], num_lhs[j], num_rhs[j], min_samples, maximize)
                if tree.better_split_score(score, best_score):
                    best_score, winner = score, (c, j, score)
                if (exact is None or exact[j]) and score == score and better_score(maximize, score, best_exact):
                    best_exact = score
        return winner, best_exact

    def _resolve(self, choices: Sequence["_Choice"], wanted: Callable[[Any], bool],
                 winner: Optional[Tuple[int, int, Any]] = None) -> None:
        """Replace by their exact scores, in one call of the scorer, the bounded sides whose bound is
        `wanted` and those of the winner's candidate."""
        places: List[Tuple[Sequence[Any], np.ndarray, int, int]] = []
        for c, choice in enumerate(choices):
            keys = choice.sides.bound_keys
            if keys is None:
                continue
            for row, scores in enumerate((choice.sides.left_scores, choice.sides.right_scores)):
                for j in np.flatnonzero(keys[row] >= 0).tolist():
                    if wanted(scores[j]) or (winner is not None and (c, j) == winner[:2]):
                        places.append((scores, keys, row, j))
        if not places:
            return
        exact = self.scorer.resolve(np.array([keys[row, j] for _, keys, row, j in places], dtype=np.int64))
        for (scores, keys, row, j), value in zip(places, exact):
            scores[j] = value  # type: ignore[index]
            keys[row, j] = -1

    def forget(self, node: TreeNode) -> None:
        """Drop what is kept for a node that is not split."""
        self.orders.pop(id(node), None)
        self.scores.pop(id(node), None)

    def adopt(self, parent: TreeNode, child: TreeNode, splitfunc: Any) -> None:
        """Give a new child its score; once both children of the parent are made, split the parent's
        orders between them and drop them."""
        left = splitfunc in _LEFT_SIDES
        if self.pending is not None and self.pending.parent is parent:
            self.scores[id(child)] = (child, self.pending.scores["left" if left else "right"])
        if left:
            self.left_child = child
            return
        sibling = self.left_child
        self.left_child = None
        _, orders, codes = self.orders.pop(id(parent))
        counted = self.pending is not None and self.pending.parent is parent
        self.pending = None
        if sibling is None:
            return
        if not counted:
            scores = self.scorer.children_scores(sibling, child)
            if scores is not None:
                self.scores[id(sibling)] = (sibling, scores[0])
                self.scores[id(child)] = (child, scores[1])
        left_orders, right_orders, left_codes, right_codes = partition_orders(
            orders, np.asarray(sibling.x_mask), np.asarray(child.x_mask), codes, self.threads)
        self.orders[id(sibling)] = (sibling, left_orders, left_codes)
        self.orders[id(child)] = (child, right_orders, right_codes)


class SweepTree(VorqBaseDecisionTree):
    """An array-engine tree that, when `sweep_scorer` answers a scorer, finds every node's best split
    by sweeps instead of scoring candidate by candidate."""

    node_type = RowArrayNode
    # The growth hooks a sweep stands in for; a subclass that replaces one is searched hook by hook.
    _SWEPT_HOOKS = (
        "find_best_split",
        "create_split_node",
        "score_split_categorical",
        "score_split_continuous",
        "get_x_masked_feature",
        "get_y_masked_feature",
        "get_x_masked",
        "get_y_masked",
        "_candidate_values",
        "_split_searches",
        "_scored_searches",
        "_categorical_candidates",
        "_continuous_candidates",
    )

    _sweep_session: Optional[_Session] = None

    def sweep_scorer(self) -> Optional[SidesScorer]:
        """The scorer of this tree's sweeps, or None to be searched hook by hook."""
        return None

    def hooks_unchanged(self, home: type, names: Sequence[str]) -> bool:
        """Whether this tree's class takes each named hook (and the growth hooks) from `home`."""
        return keeps_hooks(self, home, *self._SWEPT_HOOKS, *names)

    def swept_score(self, anode: TreeNode) -> Optional[Tuple[Any]]:
        """(the node's score,) while the tree grows by sweeps, else None."""
        session = self._sweep_session
        return None if session is None else (session.score_of(anode),)

    def known_swept_score(self, anode: TreeNode) -> Optional[Tuple[Any]]:
        """(the node's score,) when the tree grows by sweeps and the node's parent's split gave it, else
        None: a tree that measures its nodes itself takes it from there."""
        session = self._sweep_session
        return None if session is None else session.known_score(anode)

    def build_decision_tree(self) -> None:
        scorer = self.sweep_scorer()
        features = None if scorer is None else self._swept_features()
        self._sweep_session = None if features is None or scorer is None else _Session(self, scorer, features)
        try:
            super().build_decision_tree()
        finally:
            self._sweep_session = None

    def find_best_split(self, anode: TreeNode) -> Optional[BestSplit]:
        if self._sweep_session is None:
            return super().find_best_split(anode)
        return self._sweep_session.best_split(anode)

    def stop_split(self, anode: TreeNode) -> bool:
        stop = super().stop_split(anode)
        if stop and self._sweep_session is not None:
            self._sweep_session.forget(anode)
        return stop

    def create_split_node(self, anode: TreeNode, splitfunc: split_search.SplitFunction, split_value: Any,
                          split_symbol: str, column_name: Any) -> TreeNode:
        child = super().create_split_node(anode, splitfunc, split_value, split_symbol, column_name)
        if self._sweep_session is not None:
            self._sweep_session.adopt(anode, child, splitfunc)
        return child

    def _swept_features(self) -> Optional[List[_Feature]]:
        """The split features as the sweeps read them, in column order; None when one of them is of a
        kind only the hook-by-hook search handles."""
        features: List[_Feature] = []
        for position, name in enumerate(self.x_columns):
            if not self.is_split_feature(name):
                continue
            categorical = self.is_categorical(name)
            if not categorical and not self.is_continuous(name):
                continue
            y_column = None
            if self.disjoint_mask:
                if name not in self.y_columns:
                    return None
                y_position = self.y_columns.index(name)
                y_column = self._y_numeric[y_position]
                if y_column is None:
                    y_column = self.y[:, y_position]
            x_column = self._x_numeric[position]
            if not categorical:
                if x_column is None or (self.disjoint_mask and (y_column is None or holds_objects(y_column.dtype))):
                    return None
                features.append(_Feature(name, False, x_column, y_column, [], -1))
                continue
            feature = self._categorical_split_feature(name, self.x[:, position] if x_column is None else x_column,
                                                      y_column)
            if feature is None:
                return None
            features.append(feature)
        return features


    def _categorical_split_feature(self, name: Any, x_column: np.ndarray,
                                   y_column: Optional[np.ndarray]) -> Optional[_Feature]:
        """A categorical split feature of the tree's tables coded for the sweeps (`_categorical_feature`);
        a tree may keep them for the other trees grown on the same tables."""
        return _categorical_feature(name, x_column, y_column)


def _categorical_feature(name: Any, x_column: np.ndarray, y_column: Optional[np.ndarray]) -> Optional[_Feature]:
    """A categorical feature coded by its distinct values, ascending as the split search lists them."""
    values = x_column + 0.0 if x_column.dtype == np.float64 else x_column
    if holds_objects(values.dtype):
        return _object_categorical_feature(name, values, y_column)
    try:
        distinct, codes = np.unique(values, return_inverse=True)
    except TypeError:  # values that do not order: the hook-by-hook search meets the same failure
        return None
    categories = distinct.tolist()
    missing = len(categories) - 1 if categories and categories[-1] != categories[-1] else -1
    y_codes = None
    if y_column is not None:
        y_codes = pd.Index(distinct).get_indexer(y_column).astype(np.int64)
    return _Feature(name, True, codes.astype(np.int64).reshape(-1), y_codes, categories, missing)


def _object_categorical_feature(name: Any, values: np.ndarray, y_column: Optional[np.ndarray]) -> Optional[_Feature]:
    """The same for generic values, such as texts beside None: coded in the split search's order, a
    missing value last, which no row of either table equals (its y rows are coded -1)."""
    try:
        categories = split_search.categorical_candidates(values)
    except TypeError:
        return None
    missing = len(categories) - 1 if categories and split_search.is_missing(categories[-1]) else -1
    present = pd.Index(categories[:missing] if missing >= 0 else categories, dtype=object)
    codes = present.get_indexer(values).astype(np.int64)
    codes[codes < 0] = missing  # only a missing value is absent from the present ones
    y_codes = None if y_column is None else present.get_indexer(y_column).astype(np.int64)
    return _Feature(name, True, codes, y_codes, categories, missing)
