"""The abstract exploratory segment tree: node construction, the stop rule, growth by two-way
splits, the listing of segments and the printed tree.

Every node holds the whole feature frame `x` and target `y` (shared, never modified), its own rows
by position, and, made when first read, its row mask over all rows and its copy of those rows: a
tree of a large table has about as many nodes as rows, and a full mask per node would hold the
table's rows many times over. Growth is depth first and happens inside construction: the
constructor scores the node and, when asked, splits it and constructs its children, which grow in
turn. Records go to the root logger at DEBUG, made only while it takes them (`debugging`): a grown
tree of a large table would otherwise build hundreds of thousands of texts nobody reads.
"""
from __future__ import annotations

import contextlib
import functools
import gc
import logging
from abc import ABCMeta, abstractmethod
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union, cast

import numpy as np
import pandas as pd

from vorq._kernel_inputs import kernel_table
from vorq._trees.split_search import (
    equal_to,
    greater_than,
    less_or_equal,
    not_equal_to,
    stored_category,
    stored_threshold,
)
from vorq._trees.rule_clauses import value_text
from vorq.eda_decisiontree._segment_names import (
    NameCache,
    SegmentCondition,
    condition_text,
    parse_segment_name,
    simplify_conditions,
)
from vorq.eda_decisiontree._split_sides import split_kind, split_rows, split_rows_of_texts, split_sides
from vorq.eda_decisiontree._tree_data import TreeData

__all__ = ["BaseEDADecisionTree", "RowMask", "SegmentEntry", "debugging", "log_number"]

# (row mask, score, significance) of a listed segment.
SegmentEntry = Tuple[np.ndarray, Any, Any]
# One truth value per row: a list, as the scorers are documented to take, or the arrays nodes hold.
RowMask = Union[Sequence[bool], np.ndarray]

ROOT_SEGMENT = "all"


class BaseEDADecisionTree(metaclass=ABCMeta):
    """Abstract decision tree"""

    def __init__(
        self,
        x: pd.DataFrame,
        y: Any,
        mask: Any = (),
        depth: int = 0,
        min_samples: int = 2,
        max_depth: int = -1,
        build: bool = True,
        segment_name: str = "",
        conditions: Sequence[SegmentCondition] = (),
        rows: Optional[np.ndarray] = None,
        tree_data: Optional[TreeData] = None,
        **kwargs: Any,
    ) -> None:
        if tree_data is None or not tree_data.serves(x, y):
            # Every numeric column in the form of its kind, once a tree: each child is handed its
            # root's table and data.
            x = kernel_table(x)
            tree_data = TreeData(x, y)
        self.x = x
        self.y = y
        if rows is None:
            self.mask = np.ones(len(x.index), dtype=bool) if len(mask) == 0 else np.array(mask, dtype=bool)
            if len(self.mask) != len(x.index):
                x.iloc[self.mask]  # the frame's own error for a mask of another length
            rows = np.flatnonzero(self.mask)
        # The node's rows by position, ascending; growth hands each child its rows and the tree's data.
        self.rows = np.asarray(rows, dtype=np.int64)
        self.tree_data = tree_data
        self.children: List["BaseEDADecisionTree"] = []
        self.score: Any = np.nan
        self.split_column: Optional[int] = None
        self.split_item: Any = None
        self.depth = depth
        self.min_samples = min_samples
        self.max_depth = max_depth
        self.number_of_samples = np.int64(len(self.rows))
        self.number_of_features = len(x.columns)
        self.segment_name = segment_name
        # The path's conditions themselves, from which names are written and simplified.
        self.conditions = tuple(conditions)
        self.score, self.significance = self.calculate_score()
        if build:
            self._log_expanding()
            self.build_decision_tree()

    def _log_expanding(self) -> None:
        if not debugging():
            return
        if self.segment_name != "":
            logging.debug("Expanding node for %s with %s samples and score = %s",
                          self.segment_name, int(self.number_of_samples), log_number(self.score))
        else:
            logging.debug("Expanding root with %s samples and score = %s",
                          int(self.number_of_samples), log_number(self.score))

    # A node's row mask over all rows and its copies of its rows are made when first read: most nodes
    # of a grown tree are never asked for them.
    @functools.cached_property
    def mask(self) -> np.ndarray:
        mask = np.zeros(len(self.x.index), dtype=bool)
        mask[self.rows] = True
        return mask

    @functools.cached_property
    def x_mask(self) -> pd.DataFrame:
        return self.x.iloc[self.rows]

    @functools.cached_property
    def y_mask(self) -> Any:
        return self.y[self.mask]

    @abstractmethod
    def is_categorical(self, acolumn: str) -> bool:
        return False

    @abstractmethod
    def is_continuous(self, acolumn: str) -> bool:
        return True

    @abstractmethod
    def calculate_score(self) -> Tuple[Any, Any]:
        return 0.0, 1.0

    @abstractmethod
    def find_best_split(self) -> Any:
        return None

    def is_valid_segment(self) -> Any:
        return None

    def isleaf(self) -> bool:
        return len(self.children) == 0

    def stop_split(self) -> Any:
        if self.min_samples > 0 and self.number_of_samples < self.min_samples:
            return True
        if self.max_depth > 0 and self.depth >= self.max_depth:
            return True
        return self.score == np.inf

    def build_decision_tree(self) -> None:
        """Grows the node's subtree depth first: each child's subtree before its next sibling is made,
        the order in which the nodes' tests draw their random numbers. The nodes are grown from a stack
        of their splits, not by recursion: a column of many categories split off one by one makes a
        path of hundreds of nodes, deeper than Python's recursion reaches."""
        with _collection_paused():
            growing = [self._split_children()]
            while growing:
                child = next(growing[-1], None)
                if child is None:
                    growing.pop()
                else:
                    child._log_expanding()
                    growing.append(child._split_children())

    def _split_children(self) -> Iterator["BaseEDADecisionTree"]:
        """Splits the node on its best split, making its children one by one: each child to be grown
        is handed on before its next sibling is made."""
        self.children = []
        if self.number_of_samples < self.min_samples:
            return
        split_score, self.split_column, self.split_item = self.find_best_split()
        if self.stop_split() or split_score == -np.inf:
            return
        label = self.tree_data.labels()[self.split_column]
        if debugging():
            logging.debug("Best split is for feature %s for value %s with score %s",
                          value_text(label), value_text(self.split_item), log_number(split_score))
        node_class = type(self)
        if self.is_categorical(label):
            pairs = ((equal_to, "=="), (not_equal_to, "!="))
        elif self.is_continuous(label):
            pairs = ((less_or_equal, "<="), (greater_than, ">"))
        else:
            return
        for splitfunc, split_symbol in pairs:
            child = self._create_split_node(splitfunc, self.split_item, split_symbol, node_class, label)
            if len(child.rows) >= self.min_samples:
                yield child
        # The sides kept for the second child.
        self.__dict__.pop("_sides", None)

    def _create_split_node(
        self,
        splitfunc: Callable[[Any, Any], Any],
        asplit_value: Any,
        split_symbol: str,
        current_cls: type,
        column_name: Any,
    ) -> "BaseEDADecisionTree":
        """Construct and append the child of the rows where `splitfunc(column, asplit_value)` holds, not
        grown yet."""
        config: Dict[str, Any] = getattr(self, "config", {})
        # Named as the column stores it: the tree reads truth values as 0 and 1, and a narrow float's
        # threshold is compared at the column's precision.
        storage = self.tree_data.storage(cast(int, self.split_column))
        value = (stored_category(storage, asplit_value) if split_symbol in ("==", "!=")
                 else stored_threshold(storage, asplit_value))
        encoders = config.get("encoders")
        if encoders and column_name in encoders:
            value = encoders[column_name].inverse_transform([asplit_value])[0]
        condition = SegmentCondition(column_name, split_symbol, value)
        child_rows = self.rows[self._split_side(splitfunc, cast(int, self.split_column), asplit_value)]
        own_condition = condition_text(condition)
        asegment_name = own_condition if self.segment_name == "" else self.segment_name + " and " + own_condition
        if debugging():
            logging.debug("Creating split %s", asegment_name)
        child: BaseEDADecisionTree = current_cls(
            x=self.x,
            y=self.y,
            depth=self.depth + 1,
            min_samples=self.min_samples,
            max_depth=self.max_depth,
            segment_name=asegment_name,
            conditions=self.conditions + (condition,),
            rows=child_rows,
            tree_data=self.tree_data,
            build=False,
            **config,
        )
        self.children.append(child)
        return child

    def _split_side(self, splitfunc: Callable[[Any, Any], Any], column: int, split_value: Any) -> np.ndarray:
        """The node's rows (as a boolean array over them) that `splitfunc(column, split_value)` puts in
        its child. Both sides of a built-in split are found at once and kept for the node's other child,
        whose side it is."""
        kind = split_kind(splitfunc)
        if kind is None:
            return split_rows(splitfunc, self.tree_data.values(column)[self.rows], split_value)
        categorical, side = kind
        found = self.__dict__.get("_sides")
        if found is None or found[0] != column or found[1] is not split_value or found[2] != categorical:
            sides = None
            texts = self.tree_data.text_codes(column) if categorical else None
            if texts is not None:
                equal = split_rows_of_texts(equal_to, texts[0][self.rows], texts[1], split_value)
                sides = None if equal is None else (equal, ~equal)
            if sides is None:
                sides = split_sides(self.tree_data.values(column)[self.rows], split_value, categorical)
            found = self._sides = (column, split_value, categorical, sides)
        return found[3][side]

    def get_segments(self, simplify: bool = True) -> Dict[str, SegmentEntry]:
        return {name: (node.mask, node.score, node.significance) for name, node in self.segment_nodes(simplify).items()}

    def segment_nodes(self, simplify: bool = True) -> Dict[str, "BaseEDADecisionTree"]:
        """The nodes that `get_segments` lists, under the same names, in the same order."""
        segments: Dict[str, BaseEDADecisionTree] = {}
        for node in self.pre_order():
            if node.is_valid_segment():
                if node.segment_name == "":
                    name = ROOT_SEGMENT
                else:
                    name = node._simplified_name() if simplify else node.segment_name
                # A name met again keeps its first place and takes the later node's entry.
                segments[name] = node
        return segments

    def pre_order(self) -> Iterator["BaseEDADecisionTree"]:
        """The node and its descendants, each before its children, the first child's subtree first."""
        stack: List[BaseEDADecisionTree] = [self]
        while stack:
            node = stack.pop()
            yield node
            stack.extend(reversed(node.children))

    def simplify_segment_name(self, asegment_name: str) -> str:
        return self._simplify(parse_segment_name(asegment_name))

    def _simplified_name(self) -> str:
        if self.conditions:
            return self._simplify(self.conditions)
        return self.simplify_segment_name(self.segment_name)

    def _simplify(self, conditions: Sequence[SegmentCondition]) -> str:
        config = getattr(self, "config", {})
        cat_sets = config.get("cat_sets", {})
        # The categories in order and the values' texts, once for all the tree's names that read these
        # category sets.
        cache = self.tree_data.shared(("name cache", id(cat_sets)), lambda: (cat_sets, NameCache()))[1]
        return simplify_conditions(conditions, getattr(self, "categorical", ()), getattr(self, "continuous", ()),
                                   cat_sets, cache)

    def tree_traversal(self, indent: int = 0) -> None:
        tabs = "\t" * indent
        if self.isleaf():
            print(tabs + " Leaf " + self.segment_name + " with score = " + value_text(self.score)
                  + ", significance = " + value_text(self.significance) + " and "
                  + value_text(self.number_of_samples) + " samples")
            return
        print(tabs + " Node with split at feature " + value_text(self.x.columns[self.split_column]) + " ("
              + value_text(self.split_item) + ") and " + value_text(self.number_of_samples)
              + " samples, with score = " + value_text(self.score) + " , significance = "
              + value_text(self.significance))
        for child in self.children:
            child.tree_traversal(indent + 1)


@contextlib.contextmanager
def _collection_paused() -> Iterator[None]:
    """Python's cycle collector paused while a tree grows, and resumed as it was: growth makes the
    objects of tens of thousands of nodes, none of them garbage, and each collection of the oldest
    objects would walk all of them, and all of the process's, again and again."""
    paused = gc.isenabled()
    if paused:
        gc.disable()
    try:
        yield
    finally:
        if paused:
            gc.enable()


def debugging() -> bool:
    """Whether the root logger, to which the trees write their progress, takes DEBUG records."""
    return logging.root.isEnabledFor(logging.DEBUG)


def log_number(value: Any) -> Any:
    """A score as the Python number a log record shows."""
    try:
        return float(value)
    except (TypeError, ValueError):
        return value
