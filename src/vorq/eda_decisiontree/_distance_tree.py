"""The concrete exploratory tree: nodes and the two sides of candidate splits are scored by the
distance of their target values from the target values of all rows.

For the built-in metrics (`ks_2samp`, `hellinger_distance`) the split sides are scored by the C++
kernels, which give the same distances as the metric and draw nothing, since a side's p-value is
never read; any other metric is called on each side. For `hellinger_distance` over a target of
classes a node is tested from the target's class counts, for `ks_2samp` over a target of numbers
from the target's values sorted once, and all of its split columns are searched in one call of the
core, unless debug records are asked for, which the search writes candidate by candidate.

A node's Hellinger test draws its p-value from NumPy's process-wide generator. Growth reads only the
distances, and nothing else draws while a tree of the built-in hooks grows, so the nodes' tests are
drawn in one call of the core once the tree is grown, in the order the nodes were made: the same
draws, and the same p-values, as node by node. The summary's pairs are tested in one call too.
"""
from __future__ import annotations

import logging
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union, cast

import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

from vorq._sample_distances import (
    KsNodeTest,
    NodeTest,
    SideDistance,
    case_distance,
    hellinger_distance,
    node_hellinger_test,
    node_ks_test,
    split_side_distances,
)
from vorq._trees.hooks import keeps_hooks
from vorq._trees.split_search import quantile_levels
from vorq._trees.tree_rules import MIN_SIDE_ROWS, holds_rows_a_side
from vorq.eda_decisiontree._base_tree import RowMask, debugging, log_number
from vorq.eda_decisiontree._configured_tree import SplitChoice, VorqBaseEDADecisionTree
from vorq.eda_decisiontree._split_scores import (
    HELLINGER,
    KOLMOGOROV_SMIRNOV,
    KernelColumns,
    SplitColumn,
    kernel_columns,
    node_split_scores,
)
from vorq.eda_decisiontree._split_sides import split_sides
from vorq.eda_decisiontree._summary import CompareAll, consolidate_segments, segment_nesting, summary_frame

__all__ = ["VorqEDADecisionTree"]

_UNPREPARED = object()
# The significance of a node whose test is drawn later, with the tests of the nodes grown beside it.
_PENDING = object()

# The hooks whose answers the search of all columns at once stands for.
_SPLIT_HOOKS = ("score_split_categorical", "score_split_continuous", "_score_masked_segment", "_score_sides",
                "_side_distance", "search_column", "_continuous_candidates", "split_columns")


# The hooks that run between two nodes' tests while a tree grows: kept, nothing draws between them, so
# the tests can be drawn after the growth, in the order the nodes were made.
_GROWTH_HOOKS = _SPLIT_HOOKS + ("__init__", "find_best_split", "calculate_score", "score_segment",
                                "build_decision_tree", "_split_children", "_create_split_node", "stop_split",
                                "is_categorical", "is_continuous", "_log_expanding")


class _PendingTests:
    """The Hellinger tests of a tree's nodes made while it grows, drawn in one call once it is grown:
    per node its class counts and its number of rows, the rest of its case being the tree's test's."""

    def __init__(self) -> None:
        self.growing = 0
        self.test: Optional[NodeTest] = None
        self.nodes: List["VorqEDADecisionTree"] = []
        self.counts: List[np.ndarray] = []
        self.sizes: List[int] = []


# A node's test against all rows, where its metric has one; the type made once, not per node.
_NodeTestOf = Optional[Union[NodeTest, KsNodeTest]]


class _ClassGrowth:
    """What every node of one class asks of its tree, found once per tree and class: which of the
    built-in hooks the class keeps, the tree's pending tests and its node tests."""

    def __init__(self, tree: "VorqEDADecisionTree") -> None:
        tree_class = type(tree)
        self.score_segment = keeps_hooks(tree_class, VorqEDADecisionTree, "score_segment")
        self.split = keeps_hooks(tree_class, VorqEDADecisionTree, *_SPLIT_HOOKS)
        self.growth = keeps_hooks(tree_class, VorqEDADecisionTree, *_GROWTH_HOOKS)
        self.pending: _PendingTests = tree.tree_data.shared(("pending tests",), _PendingTests)
        self._tests: Dict[str, Any] = {}

    def node_test(self, tree: "VorqEDADecisionTree") -> _NodeTestOf:
        """The tree's test of a node's rows against all rows by its metric (see `_node_test`)."""
        metric = tree.distance_metric
        if metric is hellinger_distance:
            key = "node test"
        elif metric is ks_2samp:
            key = "node ks test"
        else:
            return None
        found = self._tests.get(key, _UNPREPARED)
        if found is _UNPREPARED:
            # One per tree, whichever class asks.
            make = node_hellinger_test if key == "node test" else node_ks_test
            found = self._tests[key] = tree.tree_data.shared((key,), lambda: make(tree.y))
        return cast(_NodeTestOf, found)


class _ColumnPlan(NamedTuple):
    """How a tree's nodes search their split columns: per column (position, whether categorical, the
    column as the core takes it or None, each code's value), the columns the core takes, and whether
    it takes every one."""

    columns: List[Tuple[int, bool, Optional[SplitColumn], Any]]
    kernel: KernelColumns
    at_once: bool


class VorqEDADecisionTree(VorqBaseEDADecisionTree):
    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        # A node made outside a tree's growth (the root among them, once grown) has its tests drawn now.
        if not self._pending_tests().growing:
            self._draw_pending_tests()

    @property
    def significance(self) -> Any:
        if self.__dict__.get("_significance", _PENDING) is _PENDING:
            self._draw_pending_tests()
        return self._significance

    @significance.setter
    def significance(self, value: Any) -> None:
        self._significance = value

    def _growth(self) -> _ClassGrowth:
        """What the node's class asks of the tree, found once per tree: every node asks."""
        found = self.tree_data.classes.get(type(self))
        if found is None:
            found = self.tree_data.classes[type(self)] = _ClassGrowth(self)
        return cast(_ClassGrowth, found)

    def _pending_tests(self) -> _PendingTests:
        return self._growth().pending

    def _draw_pending_tests(self) -> None:
        pending = self._pending_tests()
        if not pending.nodes or pending.test is None:
            return
        nodes, counts, sizes = pending.nodes, pending.counts, pending.sizes
        pending.nodes, pending.counts, pending.sizes = [], [], []
        for node, significance in zip(nodes, pending.test.tests(counts, sizes)[1]):
            node._significance = significance

    def build_decision_tree(self) -> None:
        pending = self._pending_tests()
        pending.growing += 1
        try:
            super().build_decision_tree()
        finally:
            pending.growing -= 1

    def get_demographic_summary(self, merge_subsegments: bool = True) -> pd.DataFrame:
        # The listing's nodes tell which segments lie inside which, unless a subclass lists its own.
        listed = keeps_hooks(self, VorqEDADecisionTree, "get_segments")
        nodes = self.segment_nodes() if listed else None
        tests = self._pair_tests(nodes) if nodes is not None and merge_subsegments else None
        if nodes is not None and tests is not None:
            return self._consolidated_from_nodes(nodes, *tests)
        segments = self.get_segments() if nodes is None else {
            name: (node.mask, node.score, node.significance) for name, node in nodes.items()}
        frame = summary_frame(segments)
        if not merge_subsegments:
            return frame
        masks = {name: entry[0] for name, entry in segments.items()}
        inside = None if nodes is None else segment_nesting(self, nodes)
        return consolidate_segments(self.y, masks, frame, self.distance_metric, self.threshold, inside)

    def _consolidated_from_nodes(self, nodes: Dict[str, Any], compare: Callable[[str, str], Any],
                                 compare_all: Optional[CompareAll]) -> pd.DataFrame:
        """The consolidated summary read off the nodes: their rows counted, their nesting known and
        their pairs tested without a mask, so that only the segments kept make their masks."""
        entries = {name: (None, node.score, node.significance) for name, node in nodes.items()}
        frame = summary_frame(entries, {name: int(node.number_of_samples) for name, node in nodes.items()})
        kept = consolidate_segments(self.y, {}, frame, self.distance_metric, self.threshold,
                                    segment_nesting(self, nodes), compare, compare_all)
        kept["segment_mask"] = pd.Series([nodes[name].mask for name in kept["segment"]], index=kept.index, dtype=object)
        return kept

    def _pair_tests(self, nodes: Dict[str, Any]) -> Optional[Tuple[Callable[[str, str], Any], Optional[CompareAll]]]:
        """The test of two listed segments from their class counts or their sorted values, each
        read once, and, for the Hellinger test, the test of all pairs in one call of the core, the
        segments counted together."""
        test = self._node_test()
        if test is None:
            return None
        samples: Dict[str, Any] = {}

        def sample(name: str) -> Any:
            if name not in samples:
                samples[name] = test.sample(nodes[name].rows)
            return samples[name]

        def compare(container: str, contained: str) -> Any:
            return test.pair(sample(container), sample(contained))

        if not isinstance(test, NodeTest):
            return compare, None
        hellinger = test

        def compare_all(names: Sequence[str], containers: np.ndarray, contained: np.ndarray) -> Any:
            listed = list(nodes)
            position = {name: at for at, name in enumerate(listed)}
            at = np.array([position[name] for name in names], dtype=np.int64)
            counted = hellinger.samples([nodes[name].rows for name in listed])
            return hellinger.pairs_at(counted, at[containers], at[contained])

        return compare, compare_all

    def _score_masked_segment(self, masked_segment: RowMask) -> Tuple[Any, Any]:
        result = self.distance_metric(self.y, self.y_mask[np.asarray(masked_segment, dtype=bool)])
        return result[0], result[1]

    def score_split_categorical(self, split_value: Any, split_col_idx: int) -> float:
        left, right = split_sides(self.x_mask.iloc[:, split_col_idx], split_value, True)
        return self._score_sides(left, right, split_value, split_col_idx)

    def score_split_continuous(self, split_value: float, split_col_idx: int) -> float:
        left, right = split_sides(self.x_mask.iloc[:, split_col_idx], split_value, False)
        if debugging():
            logging.debug(" <= %s = %s , > %s = %s", split_value, int(left.sum()), split_value, int(right.sum()))
        return self._score_sides(left, right, split_value, split_col_idx)

    def score_segment(self, segment: RowMask) -> Tuple[Any, Any]:
        result = self.distance_metric(self.y, self.y[np.asarray(segment, dtype=bool)])
        return result[0], result[1]

    def calculate_score(self) -> Tuple[Any, Any]:
        growth = self._growth()
        test = self._node_test()
        if test is None:
            return self.score_segment(self.mask)
        if growth.growth and isinstance(test, NodeTest):
            # The distance now, which growth reads; the p-value's draws with the other nodes' ones.
            case = test.case(self.rows)
            pending = growth.pending
            pending.test = test
            pending.nodes.append(self)
            pending.counts.append(case[1])
            pending.sizes.append(case[3])
            return case_distance(case), _PENDING
        return test(self.rows)

    def _node_test(self) -> _NodeTestOf:
        """`score_segment` of a node's rows, from the target read once, where that is what scoring the
        node's mask computes: the Hellinger test of a target of countable classes, the
        Kolmogorov-Smirnov test of a target of numbers."""
        growth = self._growth()
        return growth.node_test(self) if growth.score_segment else None

    def find_best_split(self) -> SplitChoice:
        test = self._node_test()
        if test is None or debugging() or not self._growth().split:
            return super().find_best_split()
        return self._search_at_once(test)

    def _search_at_once(self, test: Union[NodeTest, KsNodeTest]) -> SplitChoice:
        """The split search with every column the core can score scored in one call; a column it
        cannot (values of another kind) is searched candidate by candidate in its place."""
        plan = self.tree_data.shared(("column plan", type(self), id(self.categorical), id(self.continuous)),
                                     self._column_plan)
        n = int(self.number_of_samples)
        if n < 2 and plan.at_once:
            # No split divides fewer than two rows: the core would find every column unsplittable.
            return (-np.inf, None, None)
        if plan.kernel.codes:
            levels = self.tree_data.shared(("quantile levels", self.min_samples, n), lambda: np.asarray(
                quantile_levels(self.min_samples, n)[1] if n else [], dtype=np.float64))
            distance = HELLINGER if isinstance(test, NodeTest) else KOLMOGOROV_SMIRNOV
            splittable, scores, picks, thresholds, are_values = node_split_scores(
                test.codes, test.n_codes, test.counts, self.rows, plan.kernel, levels, MIN_SIDE_ROWS, distance)
        best: SplitChoice = (-np.inf, None, None)
        scored = 0
        for col, categorical, column, code_values in plan.columns:
            if column is None:
                best = self.search_column(col, categorical, best)
                continue
            at = scored
            scored += 1
            if not (splittable[at] and scores[at] > best[0]):
                continue
            if categorical:
                value = code_values[picks[at]]
            elif are_values[at]:
                # One of the node's values, as the column holds it.
                value = self.tree_data.values(col).dtype.type(thresholds[at]).item()
            else:
                value = float(thresholds[at])
            best = (scores[at], col, value)
        return best

    def _column_plan(self) -> "_ColumnPlan":
        """Per split column, how the core takes it for every node of the tree: a categorical column
        of a NumPy type as its codes (with each code's value), a continuous one as exact float64
        values (its thresholds are the node's own); None where the core cannot take it."""
        data = self.tree_data
        plan: List[Tuple[int, bool, Optional[SplitColumn], Any]] = []
        for col, categorical in self.split_columns():
            if categorical:
                if not data.plain(col):
                    plan.append((col, True, None, None))
                    continue
                codes, n_codes, code_values = data.codes(col)
                plan.append((col, True, SplitColumn(codes, n_codes, None), code_values))
                continue
            floats = data.exact_floats(col)
            plan.append((col, False, None if floats is None else SplitColumn(None, 0, floats), None))
        taken = [column for _, _, column, _ in plan if column is not None]
        return _ColumnPlan(plan, kernel_columns(taken), len(taken) == len(plan))

    def _score_sides(self, left: np.ndarray, right: np.ndarray, split_value: Any, split_col_idx: int) -> Any:
        """The larger of the two sides' distances (their significances play no part), or 0.0 when a
        side has too few rows to compare."""
        if not holds_rows_a_side(int(np.count_nonzero(left)), int(np.count_nonzero(right))):
            return 0.0
        name = self.x.columns[split_col_idx]
        logged = debugging()
        score: Any = 0.0
        for side in (left, right):
            distance = self._side_distance(side)
            if logged:
                logging.debug("Scoring for split at feature %s at value %s is %s", name, split_value,
                              log_number(distance))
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
