"""The query engine of the segment trees.

The same greedy tree of two-way splits as the array engine, grown over dataset objects instead of
copies of their data: a node holds no rows but a rule text, its mask text, which the dataset
evaluates; its size is the dataset's count of the rows of the tree's part that meet the rule. The
split search asks the node's dataset for the candidate values (the categories present, or
quantiles of the node's rows), and the concrete trees score each candidate with rule-text queries.
So the dataset's own statistics fix the thresholds, and a tree runs on any dataset that answers
these queries, wherever its rows live.

Besides the mask text, a node carries its segment name: the same clauses with the values shown as
a user reads them (decoded through the label encoders, text in double quotes). Both texts are
written by `vorq._trees.rule_clauses`, whose quoting the system's rule-text parser reads back.
"""
from __future__ import annotations

import abc
import enum
import logging
import math
import re
import weakref
from typing import Any, Callable, Dict, List, Optional, Sequence, Set, Tuple

import pandas as pd

from vorq._kernel_inputs import plain_value
from vorq._trees import split_search
from vorq._trees import tree_rules
from vorq._trees.rule_clauses import (
    ABOVE_OR_MISSING,
    AND_SPLIT_PATTERN,
    WHITESPACE_SPLIT_PATTERN,
    display_value,
    join_rule,
    value_text,
    write_clause,
    write_mask_clause,
)
from vorq._trees.rule_simplification import simplify_rule
from vorq.algorithms.segment_types import SegmentSummary, SegmentSummaryDict
from vorq._trees.tree_readout import list_segments, node_style, render_dot, segment_key
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment

__all__ = ["BaseDecisionTree", "SplitMode", "SplitResult", "TreeNode", "VorqBaseDecisionTree"]

Dataset = AbstractDataset[Any, Any]
Sizes = Tuple[int, int]
# (rows on the clause side and on the other, the same in a comparison dataset or None,
#  (score of the clause side, score of the other), score of the split)
SplitResult = Tuple[Sizes, Optional[Sizes], Tuple[Any, Any], Any]
# (sizes, comparison sizes, feature, split value, split score, (left score, right score))
BestSplit = Tuple[Sizes, Optional[Sizes], Any, Any, Any, Tuple[Any, Any]]

# The split symbols of a categorical feature: the left child's, then the right child's.
_CATEGORICAL_SYMBOLS = ("==", "!=")
# The bound above every number: a row meets "not `f` <= inf" exactly when it has no value of `f`.
_ABOVE_EVERY_NUMBER = math.inf


class SplitMode(enum.Enum):
    """How the split search chooses the candidate thresholds of a continuous feature."""

    PERCENTILES = 0  # evenly spaced quantiles of the node's rows, spaced by the node's size
    MEDIAN = 1  # one candidate: the node's median (its mean when the median is its maximum)


class TreeNode:
    """One node of a query-engine tree: a rule over the tree's dataset, its size and its links."""

    def __init__(
        self,
        x_dataset: Dataset,
        x_mask: str = "",
        y_dataset: Optional[Dataset] = None,
        y_mask: Optional[str] = None,
        depth: int = 0,
        segment_name: str = "",
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        number_of_samples: Optional[int] = None,
    ):
        self.x_dataset = x_dataset
        self.x_mask = x_mask
        self.y_dataset = y_dataset
        self.y_mask = y_mask
        self.parent_index = -1
        self.child_indices: List[int] = []
        self.score: Any = None
        self.segment_name = segment_name
        # Counted once, when the node is made; the empty rule is answered from the part's size.
        self.number_of_samples: int = (
            number_of_samples if number_of_samples is not None else x_dataset.filter_count(x_mask, dataset_segment)
        )
        self.depth = depth

    def isleaf(self) -> bool:
        return len(self.child_indices) == 0


def _part_size(x: Dataset, dataset_segment: Any) -> int:
    # The empty rule's count is the part's size, which the dataset knows without evaluating.
    if not isinstance(dataset_segment, DatasetSegment):
        raise ValueError("Unknown segment " + str(dataset_segment))
    return x.filter_count("", dataset_segment)


def _missing_rule(node: TreeNode, feature: str) -> str:
    """The rule of the node's rows without a value of the feature."""
    return join_rule(node.x_mask, write_mask_clause(feature, ABOVE_OR_MISSING, _ABOVE_EVERY_NUMBER))


def _is_missing(value: Any) -> bool:
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):  # not a scalar
        return False


class BaseDecisionTree(abc.ABC):
    """The abstract query-engine tree: split search, growth, segment listing and DOT rendering."""

    def __init__(
        self,
        x: Dataset,
        y: Optional[Dataset] = None,
        min_samples: int = 2,
        max_depth: int = -1,
        disjoint_mask: bool = False,
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        cont_split_mode: SplitMode = SplitMode.PERCENTILES,
        **kwargs: Any,
    ):
        self.x = x
        self.y = y
        self.nodes: List[TreeNode] = []
        self.min_samples = min_samples
        self.max_depth = max_depth
        self.disjoint_mask = disjoint_mask
        self.dataset_segment = dataset_segment
        self.continuous_split_mode = cont_split_mode
        self.number_of_samples = _part_size(x, dataset_segment)
        # Per node, by feature, whether its comparison rows hold a missing value of the feature.
        self._comparison_missing: "weakref.WeakKeyDictionary[TreeNode, Dict[str, bool]]" = weakref.WeakKeyDictionary()
        self.logger = logging.getLogger(type(self).__name__)

    def is_split_feature(self, acolumn: str) -> bool:
        return True

    @abc.abstractmethod
    def calculate_score(self, anode: TreeNode) -> Any:
        """The score of a node."""

    @abc.abstractmethod
    def better_split_score(
        self, ascore1: Any, ascore2: Any, split1: Optional[Sizes] = None, split2: Optional[Sizes] = None
    ) -> bool:
        """Whether the score of a split with sizes `split1` beats that of a split with sizes `split2`."""
        return bool(ascore1 > ascore2)

    @abc.abstractmethod
    def score_split_categorical(self, anode: TreeNode, split_value: Any, split_feature: str) -> SplitResult:
        """The split result of the node on `split_feature` == `split_value`."""

    @abc.abstractmethod
    def score_split_continuous(self, anode: TreeNode, split_value: Any, split_feature: str) -> SplitResult:
        """The split result of the node on `split_feature` <= `split_value`."""

    def find_best_split(self, anode: TreeNode) -> Optional[BestSplit]:
        """The best candidate over the split features, or None when no candidate was scored.

        Features come in the dataset's order and candidates ascending; a candidate takes over only
        when `better_split_score` prefers it, so of equal candidates the first one stays best."""
        best: List[Any] = [None, None]  # best split, best score
        for feature in self.x.feature_names:
            if not self.is_split_feature(feature):
                continue
            if self.x.is_categorical_feature(feature):
                self._search_categorical(anode, feature, best)
            elif self.x.is_continuous_feature(feature):
                self._search_continuous(anode, feature, best)
            self.logger.debug("Best Split '%s'", plain_value(best[0]))
        split: Optional[BestSplit] = best[0]
        return split

    def _search_categorical(self, anode: TreeNode, feature: str, best: List[Any]) -> None:
        cat_items = anode.x_dataset.get_feature_categories(
            name=feature, dataset_segment=self.dataset_segment, mask=anode.x_mask
        )
        self.logger.debug('Testing split on categorical column "%s"', feature)
        self.logger.debug("'%s' split values = %s", feature, plain_value(cat_items))
        if len(cat_items) < 2:
            self.logger.debug("No split")
            return
        for value in cat_items:
            # No row equals a missing value, and no rule text can write one: it is never a
            # candidate, though its rows make the other categories splittable.
            if _is_missing(value):
                continue
            result = self.score_split_categorical(anode, value, feature)
            self.logger.debug("Split Score = %s", result[3])
            self._offer(feature, value, result, best)

    def _search_continuous(self, anode: TreeNode, feature: str, best: List[Any]) -> None:
        self.logger.debug("Testing split on continuous column %s using %s", feature, self.continuous_split_mode)
        dataset, segment, mask = anode.x_dataset, self.dataset_segment, anode.x_mask
        if dataset.all_identical(feature, segment, mask=mask):
            self.logger.debug("No split")
            return
        row_values: List[Any] = []
        if self.continuous_split_mode == SplitMode.PERCENTILES:
            quantile_step, c_quantiles = split_search.quantile_levels(self.min_samples, anode.number_of_samples)
            self.logger.debug("Quantile Step = %s", quantile_step)
            # All points in one query; coinciding quantiles give one candidate.
            row_values = sorted(set(dataset.quantiles(feature, c_quantiles, segment, mask=mask)))
        else:
            c_quantiles = [0.5]
        self.logger.debug("Quantiles = %s", plain_value(c_quantiles))
        if not row_values:
            value = dataset.median(feature, segment, mask=mask)
            if value == dataset.feature_max(feature, segment, mask=mask):
                value = dataset.mean(feature, segment, mask=mask)
            row_values = [value]
        self.logger.debug("%s split values = %s , %s", feature, plain_value(row_values), len(row_values))
        for value in row_values:
            result = self.score_split_continuous(anode, value, feature)
            self.logger.debug("Split Score at %s = %s", value, result[3])
            self._offer(feature, value, result, best)

    def _offer(self, feature: str, value: Any, result: SplitResult, best: List[Any]) -> None:
        sizes, comparison_sizes, (left_score, right_score), score = result
        best_sizes = best[0][0] if best[0] is not None else None
        if self.better_split_score(score, best[1], sizes, best_sizes):
            self.logger.debug('Previous Best Split "%s"', plain_value(best[0]))
            best[1] = score
            best[0] = (sizes, comparison_sizes, feature, value, score, (left_score, right_score))

    def stop_split(self, anode: TreeNode) -> bool:
        return anode.number_of_samples <= self.min_samples

    @abc.abstractmethod
    def get_real_name(self, afeature: str, avalue: Any) -> str:
        """The text a split value takes in a node's segment name."""
        return value_text(avalue)

    @abc.abstractmethod
    def is_node_segment_valid(self, anode: TreeNode) -> bool:
        """Whether `get_segments` reports the node."""
        return anode.isleaf()

    def simplify_segment_name(self, asegment_name: str) -> str:
        return asegment_name

    def get_title(self) -> str:
        return "Abstract Decision Tree"

    def create_split_node(self, anode: TreeNode, asplit_value: Any, split_symbol: str, column_name: str) -> TreeNode:
        """One child of `anode`, unscored and not yet linked into the tree; it counts its rows."""
        val_real_name = self.get_real_name(column_name, asplit_value)
        asplit_mask = join_rule(anode.x_mask, write_mask_clause(column_name, split_symbol, asplit_value))
        y_split_mask = asplit_mask if self.disjoint_mask else None
        asegment_name = join_rule(anode.segment_name, write_clause(column_name, split_symbol, val_real_name))
        self.logger.debug("Creating split %s", asegment_name)
        return TreeNode(
            x_dataset=self.x,
            x_mask=asplit_mask,
            y_dataset=self.y,
            y_mask=y_split_mask,
            depth=anode.depth + 1,
            segment_name=asegment_name,
            dataset_segment=self.dataset_segment,
        )

    def build_decision_tree(self) -> None:
        """Grows the tree from a root of every row of the part, depth first, left subtree first.

        Only the root is scored by `calculate_score`; every child takes its side's score from the
        split that made it."""
        del self.nodes[:]
        root = TreeNode(
            x_dataset=self.x, y_dataset=self.y if self.disjoint_mask else None, dataset_segment=self.dataset_segment
        )
        self.nodes.append(root)
        root.score = self.calculate_score(root)
        processing_nodes = [root]
        while processing_nodes:
            node = processing_nodes.pop()
            best_split: Optional[BestSplit] = tree_rules.best_split_to_grow(self, node)
            if best_split is None:
                continue
            _, _, feature, split_value, split_score, split_scores = best_split
            self.logger.debug("Best split is for feature %s for value %s with score %s", feature, split_value, split_score)
            parent_node_idx = next(i for i, candidate in enumerate(self.nodes) if candidate is node)
            symbols = self._split_symbols(node, feature)
            if symbols is None:
                continue
            left_node = self.create_split_node(node, split_value, symbols[0], feature)
            left_node.score = split_scores[0]
            right_node = self.create_split_node(node, split_value, symbols[1], feature)
            right_node.score = split_scores[1]
            if not tree_rules.divides(node, left_node, right_node):
                continue
            for child in (left_node, right_node):
                child.parent_index = parent_node_idx
                node.child_indices.append(len(self.nodes))
                self.nodes.append(child)
            processing_nodes.append(right_node)
            processing_nodes.append(left_node)

    def _split_symbols(self, node: TreeNode, feature: str) -> Optional[Tuple[str, str]]:
        if self.x.is_categorical_feature(feature):
            return _CATEGORICAL_SYMBOLS
        if self.x.is_continuous_feature(feature):
            (_, left), (_, right) = split_search.threshold_sides(self._holds_missing(node, feature))
            return left, right
        return None

    def _holds_missing(self, node: TreeNode, feature: str) -> bool:
        """Whether the node's rows (of the tree's dataset, and of the comparison dataset when the tree
        holds rows there too) hold a missing value of the feature, which the right child of a
        threshold split then takes."""
        return self.x.filter_count(_missing_rule(node, feature), self.dataset_segment) > 0 or \
            self.comparison_holds_missing(node, feature)

    def comparison_holds_missing(self, node: TreeNode, feature: str) -> bool:
        """Whether the node's rows of the comparison dataset, when the tree holds rows there, hold a
        missing value of the feature; asked of the dataset once per node and feature."""
        if not self.disjoint_mask or self.y is None:
            return False
        known = self._comparison_missing.setdefault(node, {})
        if feature not in known:
            known[feature] = self.y.filter_count(_missing_rule(node, feature), self.dataset_segment) > 0
        return known[feature]

    def get_segments(self, simplify: bool = True) -> SegmentSummaryDict:
        """The nodes the tree accepts as segments, root first, right subtrees before left ones."""
        return list_segments(
            self.nodes, lambda node: bool(self.is_node_segment_valid(node)), True, self._namer(simplify), self._summary
        )

    def get_all_segments(self, simplify: bool = True, include_segments_below_min: bool = False) -> SegmentSummaryDict:
        """Every node with more than `min_samples` rows (a smaller node hides its subtree), or
        every node when `include_segments_below_min` is true."""

        def large_enough(node: TreeNode) -> bool:
            return bool(include_segments_below_min or node.number_of_samples > self.min_samples)

        return list_segments(self.nodes, large_enough, False, self._namer(simplify), self._summary)

    def _namer(self, simplify: bool) -> Callable[[TreeNode], str]:
        return lambda node: segment_key(node.segment_name, bool(simplify), self.simplify_segment_name)

    def _summary(self, node: TreeNode) -> SegmentSummary:
        # The dataset holds the rows, so a summary carries no mask; its total counts every part.
        parent = None if node.parent_index < 0 else self.nodes[node.parent_index].segment_name
        return SegmentSummary(
            business_rule_or_mask=None,
            score=node.score,
            number_of_samples=node.number_of_samples,
            total_number_of_samples=self.x.number_of_samples,
            raw_business_rule=node.segment_name,
            parent_business_rule=parent,
        )

    def as_dot(self) -> str:
        """The tree as a Graphviz digraph: score and size per node, red when it passes the
        threshold, square below `min_samples`, each edge labelled with its split clause."""
        return render_dot(self.nodes, self.get_title(), self._dot_node)

    def _dot_node(self, node_id: int, node: TreeNode) -> str:
        color, shape = node_style(self.exceeds_threshold(node), node.number_of_samples, self.min_samples)
        score = "None" if node.score is None else format(node.score, "0.4f")
        return (
            f'{node_id} [label = "score = {score}\nsize = {node.number_of_samples}"'
            f", color = {color}, shape={shape}]\n"
        )

    @abc.abstractmethod
    def exceeds_threshold(self, anode: TreeNode) -> bool:
        """Whether the node's score passes the tree's threshold."""
        return True


class VorqBaseDecisionTree(BaseDecisionTree):
    """The base of every concrete query-engine tree: numeric features and known categories of the
    dataset, value texts, the threshold and stop rules, the split comparison and rule
    simplification. Concrete trees supply `calculate_score` and `score_split`."""

    def __init__(
        self,
        x: Dataset,
        y: Optional[Dataset] = None,
        threshold: float = 0.5,
        stop_min_threshold: Optional[float] = None,
        stop_max_threshold: Optional[float] = None,
        min_samples: int = 2,
        max_depth: int = -1,
        maximize: bool = True,
        find_most_granular: bool = False,
        dataset_segment: DatasetSegment = DatasetSegment.ALL,
        cont_split_mode: SplitMode = SplitMode.PERCENTILES,
        split_on_features: Optional[Sequence[str]] = None,
        **kwargs: Any,
    ):
        self.config = kwargs
        self.maximize = maximize
        self.find_most_granular = find_most_granular
        self.threshold = threshold
        self.stop_min_threshold = stop_min_threshold
        self.stop_max_threshold = stop_max_threshold
        self.num_dtypes = [name for name in x.all_feature_names if x.is_numerical(name)]
        self.split_on_features = split_on_features if split_on_features is not None else x.feature_names
        self.cat_sets = self._category_sets(x)
        self.and_splitter = re.compile(AND_SPLIT_PATTERN)
        self.whitespace_splitter = re.compile(WHITESPACE_SPLIT_PATTERN)
        super().__init__(
            x=x,
            y=y,
            min_samples=min_samples,
            max_depth=max_depth,
            dataset_segment=dataset_segment,
            cont_split_mode=cont_split_mode,
            **self.config,
        )

    def _category_sets(self, x: Dataset) -> Dict[str, Set[Any]]:
        """With encoders configured, the known categories of every categorical feature over all
        parts: decoded where the feature has an encoder, the integer codes otherwise."""
        cat_sets: Dict[str, Set[Any]] = {}
        if "encoders" not in self.config:
            return cat_sets
        encoders = self.config["encoders"]
        for name in x.categorical_features:
            codes = [int(code) for code in x.get_feature_categories(name)]
            cat_sets[name] = set(encoders[name].inverse_transform(codes)) if name in encoders else set(codes)
        return cat_sets

    def is_split_feature(self, acolumn: str) -> bool:
        return acolumn in self.split_on_features

    def better_split_score(
        self, ascore1: Any, ascore2: Any, split1: Optional[Sizes] = None, split2: Optional[Sizes] = None
    ) -> bool:
        """Of equal scores the more balanced split wins; otherwise the better score does."""
        if ascore1 is not None and ascore2 is not None and ascore1 == ascore2:
            if split1 is None or split2 is None:
                return False
            (lhs1, rhs1), (lhs2, rhs2) = split1, split2
            return abs(lhs1 - rhs1) < abs(lhs2 - rhs2)
        return tree_rules.better_score(self.maximize, ascore1, ascore2)

    def get_real_name(self, afeature: str, avalue: Any) -> str:
        """A split value as a segment name writes it: bare for a numeric feature, otherwise (and
        always when the feature has an encoder, through which the value is decoded) in double
        quotes."""
        return display_value(afeature, avalue, self.config.get("encoders"), self.num_dtypes)

    def simplify_segment_name(self, asegment_name: str) -> str:
        # The dataset tells the feature kinds, read at each call.
        return simplify_rule(
            asegment_name,
            self.x.categorical_features,
            self.x.continuous_features,
            self.cat_sets,
            self.and_splitter,
            self.whitespace_splitter,
        )

    def stop_split(self, anode: TreeNode) -> bool:
        score = anode.score
        if score is None:
            return True
        if self.stop_max_threshold is not None and bool(score == self.stop_max_threshold):
            return True
        if self.stop_min_threshold is not None and bool(score == self.stop_min_threshold):
            return True
        return tree_rules.stops_growth(self, anode)

    @abc.abstractmethod
    def score_split(self, anode: TreeNode, split_value: Any, split_feature: str, split_symbol: str) -> SplitResult:
        """The split result of the node on the clause `split_feature` `split_symbol` `split_value`."""

    def score_split_categorical(self, anode: TreeNode, split_value: Any, split_feature: str) -> SplitResult:
        return self.score_split(anode, split_feature=split_feature, split_value=split_value, split_symbol="==")

    def score_split_continuous(self, anode: TreeNode, split_value: Any, split_feature: str) -> SplitResult:
        return self.score_split(anode, split_feature=split_feature, split_value=split_value, split_symbol="<=")

    def exceeds_threshold(self, anode: TreeNode) -> bool:
        return tree_rules.exceeds_threshold(self, anode)

    def is_node_segment_valid(self, anode: TreeNode) -> bool:
        return self.exceeds_threshold(anode)

    def has_valid_children(self, anode: TreeNode) -> bool:
        """Whether some descendant of the node (not the node itself) passes the threshold."""
        return tree_rules.has_passing_descendant(self.nodes, anode, self.exceeds_threshold)
