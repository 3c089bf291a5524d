"""The array engine of the segment trees.

A tree is grown greedily over the columns of a feature table `x`: each node is a subset of rows,
held as a boolean mask over all rows, and carries the rule text of the splits that led to it;
the nodes whose score passes the tree's threshold are its segments. Concrete trees supply the
scores through hooks; candidate generation and child masks run in the C++ core (`split_search`)
whenever the built-in hooks and numeric columns allow it.
"""
from __future__ import annotations

import abc
import logging
import re
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Type

import numpy as np
import pandas as pd

from vorq._kernel_inputs import KERNEL_DTYPES, kernel_table, plain_value, storage_dtypes
from vorq._trees import split_search
from vorq._trees.hooks import keeps_hooks
from vorq._trees.rule_clauses import (
    AND_SPLIT_PATTERN,
    WHITESPACE_SPLIT_PATTERN,
    display_value,
    join_rule,
    write_clause,
)
from vorq._trees.rule_simplification import RuleSimplifier, simplify_rule
from vorq._trees import tree_rules
from vorq.algorithms._memoized_accessors import memoized_accessor
from vorq.algorithms.segment_types import SegmentSummary, SegmentSummaryDict
from vorq._trees.tree_readout import list_segments, node_style, render_dot, segment_key
from vorq.utils import guess_cont_cat_col

__all__ = ["BaseDecisionTree", "SharedTables", "TreeNode", "VorqBaseDecisionTree"]

BestSplit = Tuple[Any, Any, Any]


def _true_positions(mask: Any) -> List[int]:
    if isinstance(mask, np.ndarray):
        return np.flatnonzero(mask).tolist()
    return [position for position, flag in enumerate(mask) if flag]


class TreeNode:
    """One node of an array-engine tree: its row masks, row numbers, links and score."""

    def __init__(self, x_mask: Any = None, y_mask: Any = None, depth: int = 0, segment_name: str = "", **kwargs: Any):
        self.x_mask = x_mask if x_mask is not None else []
        # Without rows of its own in y, a node's y rows are its x rows: the same mask object.
        self.y_mask = y_mask if y_mask is not None else self.x_mask
        self.x_int_mask = _true_positions(self.x_mask)
        self.y_int_mask = _true_positions(self.y_mask)
        self.child_indices: List[int] = []
        self.parent_index = -1
        self.score: Any = None
        self.segment_name = segment_name
        self.number_of_samples = len(self.x_int_mask)
        self.depth = depth

    def isleaf(self) -> bool:
        return len(self.child_indices) == 0


def _numeric_columns(frame: pd.DataFrame, array: np.ndarray) -> List[Optional[np.ndarray]]:
    """Per column, its int64 / float64 values as one contiguous array when it has them, else None.

    In a frame of mixed kinds `to_numpy` gives one array of generic values; the numeric columns
    keep their own typed values here, so the split search reads them as NumPy numbers (with
    NumPy's handling of NaN) and the C++ core can serve them. In a frame of int64 and float64
    columns it gives float64, where ids above 2**53 that differ by one are equal: an int64 column
    keeps its own values then too.
    """
    columns: List[Optional[np.ndarray]] = []
    for position, dtype in enumerate(frame.dtypes):
        if dtype in KERNEL_DTYPES and dtype != array.dtype:
            columns.append(np.ascontiguousarray(frame.iloc[:, position].to_numpy(dtype=dtype)))
        elif array.dtype in KERNEL_DTYPES:
            columns.append(np.ascontiguousarray(array[:, position]))
        else:
            columns.append(None)
    return columns


def _without_negative_zero(values: Any) -> Any:
    # NumPy picks between the equal zeros 0.0 and -0.0 by the internals of its sort, so a
    # candidate could be written "-0.0" or "0.0" at random; adding 0.0 makes every zero positive.
    if isinstance(values, np.ndarray) and values.dtype == np.float64:
        return values + 0.0
    return values


def _category_set(x: pd.DataFrame, name: Any, encoders: Any) -> set:
    column = x[name]
    if encoders is not None and name in encoders:
        return set(encoders[name].inverse_transform(column.to_numpy().astype(int)))
    return set(column.unique().tolist())


class SharedTables:
    """The arrays of one base and one comparison frame and their category sets, made once for every
    tree grown on those very frames, which the trees only read: a scan grows one tree per score
    feature over the same tables. Trees on other threads may fill them at once; any of them makes
    the same entry."""

    def __init__(self, base: pd.DataFrame, comparison: pd.DataFrame):
        self.base = base
        self.comparison = comparison
        self.table_arrays: Optional[Tuple[np.ndarray, np.ndarray, List[Optional[np.ndarray]],
                                          List[Optional[np.ndarray]]]] = None
        # By (column, the id of its encoder or 0).
        self.category_sets: Dict[Tuple[Any, int], set] = {}

    def serves(self, base: pd.DataFrame, comparison: pd.DataFrame) -> bool:
        return base is self.base and comparison is self.comparison


class BaseDecisionTree(abc.ABC):
    """The abstract array-engine tree: growth, split search, segment listing and DOT rendering."""

    # The class of the nodes the tree grows; a tree may keep its row positions in another form.
    node_type: Type[TreeNode] = TreeNode
    # The tables' arrays shared with the scan's other trees on the same frames, set before they are made.
    _shared_tables: Optional[SharedTables] = None

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        min_samples: int = 2,
        max_depth: int = -1,
        disjoint_mask: bool = False,
        **kwargs: Any,
    ):
        self.x, self.y, self._x_numeric, self._y_numeric = self._table_arrays(x, y)
        self._x_storage = storage_dtypes(x)
        self.x_columns = list(x.columns)
        self.y_columns = list(y.columns)
        self.nodes: List[TreeNode] = []
        self.min_samples = min_samples
        self.max_depth = max_depth
        self.disjoint_mask = disjoint_mask
        self.number_of_samples = self.x.shape[0]
        self.number_of_features = self.x.shape[1]
        self.logger = logging.getLogger(type(self).__name__)

    def _table_arrays(self, x: pd.DataFrame, y: pd.DataFrame) -> Tuple[np.ndarray, np.ndarray,
                                                                         List[Optional[np.ndarray]],
                                                                         List[Optional[np.ndarray]]]:
        """The tables as arrays, and per column its typed values (`_numeric_columns`), each numeric
        column in the form of its kind whatever its storage type; the tree only reads them."""
        shared = self._shared_tables
        if shared is not None and shared.table_arrays is not None:
            return shared.table_arrays
        x, y = kernel_table(x), kernel_table(y)
        x_array, y_array = x.to_numpy(), y.to_numpy()
        arrays = x_array, y_array, _numeric_columns(x, x_array), _numeric_columns(y, y_array)
        if shared is not None:
            shared.table_arrays = arrays
        return arrays

    @abc.abstractmethod
    def is_categorical(self, acolumn: Any) -> bool:
        """Whether a feature is split by category."""

    @abc.abstractmethod
    def is_continuous(self, acolumn: Any) -> bool:
        """Whether a feature is split by threshold."""

    def is_split_feature(self, acolumn: Any) -> bool:
        return True

    @abc.abstractmethod
    def calculate_score(self, anode: TreeNode) -> Any:
        """The score of a node."""

    @abc.abstractmethod
    def better_split_score(self, ascore1: Any, ascore2: Any) -> bool:
        """Whether the first score is better than the second."""

    @abc.abstractmethod
    def score_split_categorical(self, anode: TreeNode, split_value: Any, split_feature: Any) -> Any:
        """The score of the equality split of a node on one value."""

    @abc.abstractmethod
    def score_split_continuous(self, anode: TreeNode, split_value: Any, split_feature: Any) -> Any:
        """The score of the threshold split of a node at one value."""

    def find_best_split(self, anode: TreeNode) -> Optional[BestSplit]:
        """(feature, value, score) of the best-scoring candidate over the split features, or None.

        Features are tried in column order and candidates ascending; a candidate must score
        strictly better to take over, so of equal scores the first one tried stays best.
        """
        best: List[Any] = [None, None]  # best split, best score
        for feature, candidates, categorical, scores in self._scored_searches(anode):
            if candidates is not None:
                self._offer_all(feature, candidates, scores, categorical, best)
            self.logger.debug('Best Split "%s"', plain_value(best[0]))
        return best[0]

    def _scored_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool, Iterable[Any]]]:
        """Each search of `_split_searches` with the scores of its candidates (empty without any),
        scored feature by feature as the search reaches them. A tree that scores every feature of a
        node at once overrides this and gives the same scores."""
        for feature, candidates, categorical in self._split_searches(anode):
            scores = () if candidates is None else self._candidate_scores(anode, feature, candidates, categorical)
            yield feature, candidates, categorical, scores

    def _split_searches(self, anode: TreeNode) -> Iterator[Tuple[Any, Optional[list], bool]]:
        """(feature, its candidates or None when it has no split, whether categorical) of every split
        feature in column order, each made as the search reaches it."""
        rows: List[Optional[np.ndarray]] = [None]  # the node's row numbers as an index, made once
        for position in range(self.number_of_features):
            feature = self.x_columns[position]
            if self.is_split_feature(feature):
                yield self._feature_search(anode, feature, rows)

    def _feature_search(self, anode: TreeNode, feature: Any, rows: List[Optional[np.ndarray]]) -> Tuple[Any, Optional[list], bool]:
        """One search of `_split_searches`: a feature of neither kind is searched without candidates."""
        if self.is_categorical(feature):
            return feature, self._categorical_candidates(feature, self._candidate_values(anode, feature, rows)), True
        if self.is_continuous(feature):
            values = self._candidate_values(anode, feature, rows)
            return feature, self._continuous_candidates(anode, feature, values), False
        return feature, None, False

    def _candidate_values(self, anode: TreeNode, feature: Any, rows: List[Optional[np.ndarray]]) -> Any:
        """The node's values of a feature as the candidates are made from: the column's own typed
        values where the built-in accessor would give the node's rows of them, else what the
        accessor returns."""
        column = self._typed_column(feature, comparison=False)
        if column is None:
            return _without_negative_zero(self.get_x_masked_feature(anode, feature))
        if rows[0] is None:
            rows[0] = np.asarray(anode.x_int_mask, dtype=np.intp)
        return _without_negative_zero(column[rows[0]])

    def _typed_column(self, feature: Any, comparison: bool) -> Optional[np.ndarray]:
        """A column's own int64 / float64 values over every row of x (or y), when the tree reads the
        node's rows of it through the built-in accessor; else None."""
        accessor, numeric, columns = (
            ("get_y_masked_feature", self._y_numeric, self.y_columns)
            if comparison
            else ("get_x_masked_feature", self._x_numeric, self.x_columns)
        )
        if not keeps_hooks(self, BaseDecisionTree, accessor):
            return None
        return numeric[columns.index(feature)]

    @memoized_accessor(with_feature=True)
    def get_x_split_values(self, anode: TreeNode, afeature: Any = None) -> Any:
        """The node's rows of a feature of x as the split search and the child masks compare them. A
        scoring hook that splits the node reads them here, so that the rows it scores on each side
        are the rows each child will hold: in a table of mixed kinds the generic values are Python
        objects, which compare ids above 2**53 exactly, and in a table of numbers they are float64,
        which does not."""
        column = self._typed_column(afeature, comparison=False)
        if column is None:
            return self.get_x_masked_feature(anode, afeature)
        return column[np.asarray(anode.x_int_mask, dtype=np.intp)]

    @memoized_accessor(with_feature=True)
    def get_y_split_values(self, anode: TreeNode, afeature: Any = None) -> Any:
        """The node's rows of a feature of y as the split search and the child masks compare them."""
        column = self._typed_column(afeature, comparison=True)
        if column is None:
            return self.get_y_masked_feature(anode, afeature)
        return column[np.asarray(anode.y_int_mask, dtype=np.intp)]

    def _categorical_candidates(self, feature: Any, values: Any) -> Optional[list]:
        candidates = self._categorical_search(feature, values)
        self.logger.debug('Testing split on categorical colummn "%s"', feature)
        self.logger.debug('"%s" split values =  %s', feature, plain_value(candidates))
        if len(candidates) < 2:
            self.logger.debug("No split")
            return None
        return candidates

    def _continuous_candidates(self, anode: TreeNode, feature: Any, values: Any) -> Optional[list]:
        self.logger.debug("Testing split on continuous colummn %s", feature)
        search = self._continuous_search(anode, feature, values)
        if not search.splittable:
            self.logger.debug("No split")
            return None
        self.logger.debug("Quantile Step = %s", search.step)
        self.logger.debug("Quantiles = %s", plain_value(search.levels))
        if search.mean_fallback and self.logger.isEnabledFor(logging.DEBUG):
            distinct, counts = np.unique(values, return_counts=True)
            self.logger.debug("Split Issues on %s = %s", feature, dict(zip(distinct.tolist(), counts.tolist())))
        candidates = split_search.exact_thresholds(values, search.candidates)
        self.logger.debug("%s split values =  %s , %d", feature, plain_value(candidates), len(candidates))
        return candidates

    def _categorical_search(self, feature: Any, values: Any) -> list:
        """The candidates of a categorical feature from the node's values of it."""
        return split_search.categorical_candidates(values)

    def _continuous_search(self, anode: TreeNode, feature: Any, values: Any) -> split_search.ContinuousCandidates:
        """The candidates of a continuous feature of the node, from the values present; a tree whose
        core call already took them from the node's rows answers them from there."""
        return split_search.present_value_candidates(values, self.min_samples, anode.number_of_samples)

    def _offer_all(self, feature: Any, candidates: list, scores: Iterable[Any], categorical: bool,
                   best: List[Any]) -> None:
        """Offers every candidate of a feature with its score, in candidate order."""
        for value, score in zip(candidates, scores):
            if categorical:
                self.logger.debug("Split Score = %s", score)
            else:
                self.logger.debug("Split Score at %s = %s", value, score)
            self._offer(feature, value, score, best)

    def _candidate_scores(self, anode: TreeNode, feature: Any, candidates: list, categorical: bool) -> Iterable[Any]:
        """The score of every candidate split of a feature, in candidate order: one hook call each,
        made as the search reaches the candidate. A tree that scores all candidates of a feature
        in one sweep overrides this and gives the same scores."""
        score_split = self.score_split_categorical if categorical else self.score_split_continuous
        return (score_split(anode, value, feature) for value in candidates)

    def _offer(self, feature: Any, value: Any, score: Any, best: List[Any]) -> None:
        if self.better_split_score(score, best[1]):
            self.logger.debug('Previous Best Split "%s"', plain_value(best[0]))
            best[0] = (feature, value, score)
            best[1] = score

    @abc.abstractmethod
    def stop_split(self, anode: TreeNode) -> bool:
        """True when the node is not to be split further."""

    @abc.abstractmethod
    def get_real_name(self, afeature: Any, avalue: Any) -> str:
        """The text a split value takes in rule texts."""

    @abc.abstractmethod
    def is_node_segment_valid(self, anode: TreeNode) -> bool:
        """Whether `get_segments` reports the node."""
        return anode.isleaf()

    def simplify_segment_name(self, asegment_name: str) -> str:
        return asegment_name

    def get_title(self) -> str:
        return "Abstract Decision Tree"

    def create_split_node(
        self, anode: TreeNode, splitfunc: split_search.SplitFunction, split_value: Any, split_symbol: str, column_name: Any
    ) -> TreeNode:
        """One child of `anode`, not yet linked into the tree."""
        value = self.get_real_name(column_name, split_value)
        rule = join_rule(anode.segment_name, write_clause(column_name, split_symbol, value))
        self.logger.debug("Creating split %s", rule)
        return self._split_child(anode, splitfunc, split_value, column_name, rule)

    def _split_child(
        self, anode: TreeNode, splitfunc: split_search.SplitFunction, split_value: Any, column_name: Any, rule: str
    ) -> TreeNode:
        """The child of `anode` whose rows `splitfunc` keeps, named `rule`."""
        x_mask = self._child_mask(self.x, self._x_numeric, self.x_columns, column_name, anode.x_mask, splitfunc, split_value)
        y_mask = None
        if self.disjoint_mask:
            y_mask = self._child_mask(self.y, self._y_numeric, self.y_columns, column_name, anode.y_mask, splitfunc, split_value)
        return self.node_type(x_mask=x_mask, y_mask=y_mask, depth=anode.depth + 1, segment_name=rule)

    @staticmethod
    def _child_mask(
        array: np.ndarray,
        numeric: List[Optional[np.ndarray]],
        columns: List[Any],
        column_name: Any,
        parent_mask: Any,
        splitfunc: split_search.SplitFunction,
        split_value: Any,
    ) -> Any:
        position = columns.index(column_name)
        column = numeric[position] if numeric[position] is not None else array[:, position]
        return split_search.child_mask(column, parent_mask, splitfunc, split_value)

    def build_decision_tree(self) -> None:
        """Grows the tree from a root of all rows, depth first, the left subtree before the right."""
        del self.nodes[:]
        root_masks: Dict[str, Any] = {"x_mask": np.ones(self.number_of_samples, dtype=bool)}
        if self.disjoint_mask:
            root_masks["y_mask"] = np.ones(self.y.shape[0], dtype=bool)
        root = self.node_type(**root_masks)
        self.nodes.append(root)
        processing_nodes = [root]
        while processing_nodes:
            node = processing_nodes.pop()
            node.score = self.calculate_score(node)
            best_split = tree_rules.best_split_to_grow(self, node)
            if best_split is None:
                continue
            feature, split_value, split_score = best_split
            self.logger.debug("Best split is for feature %s for value %s with score %s", feature, split_value, split_score)
            children = self._children(node, feature, split_value)
            if children is None or not tree_rules.divides(node, *children):
                continue
            parent_position = next(i for i, candidate in enumerate(self.nodes) if candidate is node)
            for child in children:
                child.parent_index = parent_position
                node.child_indices.append(len(self.nodes))
                self.nodes.append(child)
            processing_nodes.append(children[1])
            processing_nodes.append(children[0])

    def _children(self, node: TreeNode, feature: Any, split_value: Any) -> Optional[Tuple[TreeNode, TreeNode]]:
        sides: Tuple[Tuple[split_search.SplitFunction, str], Tuple[split_search.SplitFunction, str]]
        if self.is_categorical(feature):
            sides = ((split_search.equal_to, "=="), (split_search.not_equal_to, "!="))
            split_value = split_search.stored_category(self._x_storage[self.x_columns.index(feature)], split_value)
        elif self.is_continuous(feature):
            sides = split_search.threshold_sides(self._holds_missing(node, feature))
            split_value = split_search.stored_threshold(self._x_storage[self.x_columns.index(feature)], split_value)
        else:
            return None
        left, right = (
            self.create_split_node(
                anode=node, splitfunc=function, split_value=split_value, split_symbol=symbol, column_name=feature
            )
            for function, symbol in sides
        )
        return left, right

    def _holds_missing(self, node: TreeNode, feature: Any) -> bool:
        """Whether the node's rows (of x, and of y when the tree holds rows of its own there) hold a
        missing value of the feature, which the right child of a threshold split then takes."""
        if split_search.holds_missing(self.get_x_split_values(node, feature)):
            return True
        return bool(self.disjoint_mask) and split_search.holds_missing(self.get_y_split_values(node, feature))

    def get_segments(self, simplify: bool = True) -> SegmentSummaryDict:
        """The nodes the tree accepts as segments, root first, right subtrees before left ones."""
        return list_segments(
            self.nodes, self.is_node_segment_valid, True, self._segment_namer(simplify), self._segment_summary
        )

    def get_all_segments(self, simplify: bool = True, include_segments_below_min: bool = False) -> SegmentSummaryDict:
        """Every node with more than `min_samples` rows (a smaller node hides its subtree), or
        every node when `include_segments_below_min` is true."""

        def large_enough(node: TreeNode) -> bool:
            return bool(include_segments_below_min or node.number_of_samples > self.min_samples)

        return list_segments(self.nodes, large_enough, False, self._segment_namer(simplify), self._segment_summary)

    def _segment_namer(self, simplify: bool) -> Callable[[TreeNode], str]:
        return lambda node: segment_key(node.segment_name, simplify, self.simplify_segment_name)

    def _segment_summary(self, node: TreeNode) -> SegmentSummary:
        parent = None if node.parent_index == -1 else self.nodes[node.parent_index].segment_name
        return SegmentSummary(
            business_rule_or_mask=node.x_mask,
            score=node.score,
            number_of_samples=node.number_of_samples,
            total_number_of_samples=self.number_of_samples,
            raw_business_rule=node.segment_name,
            parent_business_rule=parent,
        )

    def as_dot(self) -> str:
        """The tree as a Graphviz digraph: score and size per node, red when it passes the
        threshold, square below `min_samples`, each edge labelled with its split clause."""
        return render_dot(self.nodes, self.get_title(), self._dot_node)

    def _dot_node(self, node_id: int, node: TreeNode) -> str:
        color, shape = node_style(self.exceeds_threshold(node), node.number_of_samples, self.min_samples)
        if node.score is not None:
            return (
                f'{node_id} [label = "score = {format(node.score, "0.4f")}\nsize = {node.number_of_samples}"'
                f", color={color}, shape={shape}]\n"
            )
        return (
            f'{node_id} [label = "score = None\n size = {node.number_of_samples}"'
            f", color = {color},shape={shape}]\n"
        )

    @memoized_accessor(with_feature=True)
    def get_x_masked_feature(self, anode: TreeNode, afeature: Any = None) -> np.ndarray:
        """The node's rows of one column of `x` (the first column without a feature)."""
        column = 0 if afeature is None else self.x_columns.index(afeature)
        return self.x[anode.x_int_mask, column]

    @memoized_accessor(with_feature=False)
    def get_x_masked(self, anode: TreeNode) -> np.ndarray:
        """The node's rows of `x`, all columns."""
        return self.x[anode.x_int_mask]

    @memoized_accessor(with_feature=True)
    def get_y_masked_feature(self, anode: TreeNode, afeature: Any = None) -> np.ndarray:
        """The node's rows of one column of `y` (the first column without a feature)."""
        column = 0 if afeature is None else self.y_columns.index(afeature)
        return self.y[anode.y_int_mask, column]

    @memoized_accessor(with_feature=False)
    def get_y_masked(self, anode: TreeNode) -> np.ndarray:
        """The node's rows of `y`, all columns."""
        return self.y[anode.y_int_mask]

    @abc.abstractmethod
    def exceeds_threshold(self, anode: TreeNode) -> bool:
        """Whether the node's score passes the tree's threshold."""


def _is_numeric_dtype(dtype: Any) -> bool:
    return pd.api.types.is_integer_dtype(dtype) or pd.api.types.is_float_dtype(dtype)


class VorqBaseDecisionTree(BaseDecisionTree):
    """The base of every concrete array-engine tree: feature roles, threshold and stop rules,
    split comparison, value texts and rule simplification. Concrete trees supply
    `calculate_score` and `score_split`."""

    def __init__(
        self,
        x: pd.DataFrame,
        y: pd.DataFrame,
        continuous: Optional[Sequence[Any]] = None,
        categorical: Optional[Sequence[Any]] = None,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        maximize: bool = True,
        find_most_granular: bool = False,
        split_on_features: Optional[Sequence[Any]] = None,
        **kwargs: Any,
    ):
        self.config = kwargs
        self.continuous = continuous if continuous is not None else []
        self.categorical = categorical if categorical is not None else []
        self.maximize = maximize
        self.find_most_granular = find_most_granular
        self.num_dtypes = [name for name, dtype in x.dtypes.items() if _is_numeric_dtype(dtype)]
        self.split_on_features = split_on_features if split_on_features is not None else list(x.columns)
        self._complete_roles(x)
        self.threshold = threshold
        self.cat_sets = self._category_sets(x)
        self.and_splitter = re.compile(AND_SPLIT_PATTERN)
        self.whitespace_splitter = re.compile(WHITESPACE_SPLIT_PATTERN)
        super().__init__(x=x, y=y, min_samples=min_samples, max_depth=max_depth, **self.config)

    def _complete_roles(self, x: pd.DataFrame) -> None:
        # A list counts as given when one of its names tests true; only an empty side is filled.
        columns = list(x.columns)
        has_continuous = any(self.continuous)
        has_categorical = any(self.categorical)
        if has_continuous and has_categorical:
            return
        if has_continuous:
            self.categorical = [name for name in columns if name not in self.continuous]
        elif has_categorical:
            self.continuous = [name for name in columns if name not in self.categorical]
        else:
            self.categorical, self.continuous = self.guess_categorical_continuous(x, columns)

    def _category_sets(self, x: pd.DataFrame) -> Dict[Any, set]:
        return {name: self._category_set(x, name) for name in self.categorical if name in x.columns}

    def _category_set(self, x: pd.DataFrame, name: Any) -> set:
        """A categorical column's values, decoded through its encoder when it has one."""
        encoders = self.config.get("encoders")
        shared = self._shared_tables
        if shared is None:
            return _category_set(x, name, encoders)
        key = (name, id(encoders.get(name)) if encoders is not None else 0)
        if key not in shared.category_sets:
            shared.category_sets[key] = _category_set(x, name, encoders)
        return shared.category_sets[key]

    def is_split_feature(self, acolumn: Any) -> bool:
        return acolumn in self.split_on_features

    def is_categorical(self, acolumn: Any) -> bool:
        return acolumn in self.categorical

    def is_continuous(self, acolumn: Any) -> bool:
        return acolumn in self.continuous

    def better_split_score(self, ascore1: Any, ascore2: Any) -> bool:
        return tree_rules.better_score(self.maximize, ascore1, ascore2)

    def _offer_all(self, feature: Any, candidates: list, scores: Iterable[Any], categorical: bool,
                   best: List[Any]) -> None:
        if self.logger.isEnabledFor(logging.DEBUG) or not keeps_hooks(
            self, VorqBaseDecisionTree, "_offer", "better_split_score"
        ):
            super()._offer_all(feature, candidates, scores, categorical, best)
            return
        # Without debug records an offer is only the comparison: a node has hundreds of candidates,
        # too many to pay for two calls more and a record each.
        better, maximize = tree_rules.better_score, self.maximize
        for value, score in zip(candidates, scores):
            if better(maximize, score, best[1]):
                best[0], best[1] = (feature, value, score), score

    def get_real_name(self, afeature: Any, avalue: Any) -> str:
        """A split value as a rule text writes it: bare for a numeric column or a truth value, otherwise (and always
        when the feature has an encoder, through which the value is decoded) in double quotes."""
        return display_value(afeature, avalue, self.config.get("encoders"), self.num_dtypes)

    def simplify_segment_name(self, asegment_name: str) -> str:
        return simplify_rule(
            asegment_name, self.categorical, self.continuous, self.cat_sets, self.and_splitter, self.whitespace_splitter
        )

    def _segment_namer(self, simplify: bool) -> Callable[[TreeNode], str]:
        if not simplify or not keeps_hooks(self, VorqBaseDecisionTree, "simplify_segment_name"):
            return super()._segment_namer(simplify)
        simplifier = self._kept_simplifier()
        nodes = self.nodes

        def ancestors(node: TreeNode) -> Iterator[str]:
            while node.parent_index != -1:
                node = nodes[node.parent_index]
                yield node.segment_name

        def name(node: TreeNode) -> str:
            return segment_key(node.segment_name, True, lambda rule: simplifier(rule, ancestors(node)))

        return name

    def _kept_simplifier(self) -> RuleSimplifier:
        """The simplifier of the tree's read-outs, which keeps what the rules of the tree share, from
        one read-out to the next while the feature kinds, categories and cutting patterns stay as
        they were: a simplified name depends on nothing else than these and the rule's text, so a
        regrown tree's rules are named afresh or as the same text was before."""
        inputs = (
            tuple(self.categorical),
            tuple(self.continuous),
            # A copy: categories changed in place must not leave the kept names standing.
            {name: frozenset(values) for name, values in self.cat_sets.items()},
            (self.and_splitter.pattern, self.and_splitter.flags),
            (self.whitespace_splitter.pattern, self.whitespace_splitter.flags),
        )
        kept = getattr(self, "_readout_simplifier", None)
        if kept is None or kept[0] != inputs:
            simplifier = RuleSimplifier(inputs[0], inputs[1], inputs[2], self.and_splitter, self.whitespace_splitter)
            kept = self._readout_simplifier = (inputs, simplifier)
        return kept[1]

    def stop_split(self, anode: TreeNode) -> bool:
        return anode.score is None or tree_rules.stops_growth(self, anode)

    @abc.abstractmethod
    def score_split(
        self,
        anode: TreeNode,
        split_feature: Any,
        split_function: split_search.SplitFunction,
        split_value: Any,
        split_symbol: str,
    ) -> Any:
        """The score of splitting the node into the rows where `split_function` holds and the rest,
        or None when the split cannot be scored."""

    def score_split_categorical(self, anode: TreeNode, split_value: Any, split_feature: Any) -> Any:
        return self.score_split(
            anode,
            split_feature=split_feature,
            split_function=split_search.equal_to,
            split_value=split_value,
            split_symbol="==",
        )

    def score_split_continuous(self, anode: TreeNode, split_value: Any, split_feature: Any) -> Any:
        return self.score_split(
            anode,
            split_feature=split_feature,
            split_function=split_search.less_or_equal,
            split_value=split_value,
            split_symbol="<=",
        )

    def exceeds_threshold(self, anode: TreeNode) -> bool:
        return tree_rules.exceeds_threshold(self, anode)

    def is_node_segment_valid(self, anode: TreeNode) -> bool:
        return self.exceeds_threshold(anode)

    def has_valid_children(self, anode: TreeNode) -> bool:
        """Whether some descendant of the node (not the node itself) passes the threshold."""
        return tree_rules.has_passing_descendant(self.nodes, anode, self.exceeds_threshold)

    @staticmethod
    def guess_categorical_continuous(data: Any, acolumns: List[Any]) -> Tuple[Any, Any]:
        """(categorical names, continuous names) of a frame, guessed from its values."""
        return guess_cont_cat_col(data, acolumns)
