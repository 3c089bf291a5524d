"""The node of the bias-issue trees: every node is an instance of the tree class over the shared
frame `x` and values `y`, told apart by its boolean row mask, and grows its subtree, depth first,
inside its constructor.

Records go to the root logger at DEBUG level.
"""
from __future__ import annotations

import abc
import logging
import math
import numbers
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq._kernel_inputs import kernel_table
from vorq._trees import split_search
from vorq._trees.rule_clauses import quote_value, value_text, write_clause
from vorq.decisiontree._tree_columns import growing, grows_in_kernel_form, tree_columns
from vorq._object_codes import holds_objects

__all__ = ["BaseDecisionTree"]

_log = logging.getLogger()

# The default row mask: one empty array, only ever measured, so every call sees it empty.
_ALL_ROWS = np.array([], dtype=bool)

BestSplit = Tuple[Any, Optional[int], List[Any]]


def _is_number(value: Any) -> bool:
    """Whether a category's value is a finite number. A text is quoted whatever it holds (digits too), so
    that the rule reads back the text it names, not a number."""
    if not isinstance(value, (numbers.Real, np.integer, np.floating)) or isinstance(value, (bool, np.bool_)):
        return False
    return math.isfinite(float(value))


class BaseDecisionTree(abc.ABC):
    """Abstract decision tree"""

    config: Dict[str, Any]

    def __init__(
        self,
        x: pd.DataFrame,
        y: Any,
        mask: Any = _ALL_ROWS,
        depth: int = 0,
        min_samples: int = 2,
        max_depth: int = -1,
        build: bool = True,
        segment_name: str = "",
        **kwargs: Any,
    ):
        if not grows_in_kernel_form(x, y):
            # Every numeric column in the form of its kind, once a tree: each child is handed its
            # root's table.
            x = kernel_table(x)
        # One coding of the data's columns serves every node of the tree that this root grows.
        with growing(x, y, kernel_form=True):
            self._make_node(x, y, mask, depth, min_samples, max_depth, build, segment_name)

    def _make_node(
        self, x: pd.DataFrame, y: Any, mask: Any, depth: int, min_samples: int, max_depth: int, build: bool,
        segment_name: str,
    ) -> None:
        self.x = x
        self.y = y
        self.mask = np.array(mask, dtype=bool) if len(mask) > 0 else np.ones(len(x), dtype=bool)
        self.children: List["BaseDecisionTree"] = []
        self.score: Any = math.nan
        self.split_column: Optional[int] = None
        self.split_items: List[Any] = []
        self.depth = depth
        self.min_samples = min_samples
        self.max_depth = max_depth
        # The node's rows as positions: the scoring gathers a column's node values through them.
        self.rows = np.flatnonzero(self.mask)
        self.number_of_samples = len(self.rows)
        self.number_of_features = x.shape[1]
        self._x_mask: Optional[pd.DataFrame] = None
        self._y_mask: Any = None
        self.segment_name = segment_name
        self.initialize_score_measure()
        self.score = self.calculate_score()
        if build:
            if segment_name:
                _log.debug(
                    "Expanding node for %s with %s samples and score = %s", segment_name, self.number_of_samples, self.score
                )
            else:
                _log.debug("Expanding root with %s samples and score = %s", self.number_of_samples, self.score)
            self.build_decision_tree()

    @property
    def x_mask(self) -> pd.DataFrame:
        """The node's rows of `x`, all columns: gathered on first use, since the built-in scoring
        reads the node's values column by column (`node_column`, `node_values`)."""
        if self._x_mask is None:
            self._x_mask = self.x.iloc[self.mask]
        return self._x_mask

    @x_mask.setter
    def x_mask(self, frame: pd.DataFrame) -> None:
        self._x_mask = frame

    @property
    def y_mask(self) -> Any:
        """The node's values of `y`: gathered on first use, since the built-in scoring reads `y` as
        its measure takes it (texts as numbers) and most nodes never ask for them."""
        if self._y_mask is None:
            # An array's rows are taken by position: the same values as by mask, without a pass
            # over every row of the data.
            self._y_mask = self.y[self.rows] if isinstance(self.y, np.ndarray) else self.y[self.mask]
        return self._y_mask

    @y_mask.setter
    def y_mask(self, values: Any) -> None:
        self._y_mask = values

    def node_column(self, col: Any) -> pd.Series:
        """The node's rows of one column of `x` (by position, or by name), as `x_mask` holds them."""
        if self._x_mask is not None:
            return self._x_mask[col] if not isinstance(col, (int, np.integer)) else self._x_mask.iloc[:, col]
        position = col if isinstance(col, (int, np.integer)) else self.x.columns.get_loc(col)
        return self.x.iloc[self.mask, position]

    def node_values(self, col: int) -> np.ndarray:
        """The node's values of the column at position `col` (read only: a node of every row is
        handed the tree's own array)."""
        values = tree_columns(self.x, self.y).values(col)
        return values if self.number_of_samples == len(values) else values[self.rows]

    @abc.abstractmethod
    def calculate_score(self) -> Any:
        """Returns a score for this node."""

    @abc.abstractmethod
    def find_best_split(self) -> BestSplit:
        """(split score, column position, split values) of the best split of this node's rows."""

    @abc.abstractmethod
    def initialize_score_measure(self) -> None:
        """Chooses what the node's score is measured with, before the node is scored."""

    def is_valid_segment(self) -> bool:
        return self.isleaf()

    def isleaf(self) -> bool:
        """If the data set passed on has only less than the minimum number of samples, the node is a leaf."""
        return self.number_of_samples < self.min_samples

    def stop_split(self) -> bool:
        if self.min_samples > 0 and self.number_of_samples < self.min_samples:
            return True
        if self.max_depth > 0 and self.depth >= self.max_depth:
            return True
        return bool(self.score == math.inf)

    def child_arguments(self) -> Dict[str, Any]:
        """Named constructor arguments of the tree class, beyond the configuration, that a child
        takes over from its parent."""
        return {}

    def build_decision_tree(self) -> None:
        with growing(self.x, self.y):
            self._grow()

    def _grow(self) -> None:
        self.children = []
        if self.isleaf():
            return
        split_score, self.split_column, self.split_items = self.find_best_split()
        column_name = None if self.split_column is None else self.x.columns[self.split_column]
        _log.debug("Best split is for feature %s for values %s with score %s", column_name, self.split_items, split_score)
        if self.stop_split() or split_score == 0.0 or self.split_column is None:
            return

        def create_split_node(
            splitfunc: Callable[[Any, Any], Any],
            asplit_value: Any,
            split_symbol: str,
            current_cls: type,
            column_name: Any,
            quote_val: bool = False,
        ) -> None:
            text = value_text(asplit_value)
            # A truth value or a number stands bare, so that the rule text reads back the value it
            # names: quoted, a negative or fractional category of numbers would read back as a text.
            bare = isinstance(asplit_value, (bool, np.bool_)) or _is_number(asplit_value)
            encoders = self.config.get("encoders")
            if encoders and column_name in encoders:
                text = value_text(encoders[column_name].inverse_transform([int(asplit_value)])[0])
                bare = False
            if quote_val and not bare:
                text = quote_value(text)
            child_mask = self._child_mask(splitfunc, asplit_value)
            clause = write_clause(column_name, split_symbol, text)
            name = f"{self.segment_name} and {clause}" if self.segment_name else clause
            _log.debug("Creating split %s", name)
            child = current_cls(
                x=self.x,
                y=self.y,
                mask=child_mask,
                depth=self.depth + 1,
                min_samples=self.min_samples,
                max_depth=self.max_depth,
                segment_name=name,
                build=bool(np.count_nonzero(child_mask) >= self.min_samples),
                **self.child_arguments(),
                **self.config,
            )
            self.children.append(child)

        if len(self.split_items) == 1:
            value = split_search.stored_threshold(tree_columns(self.x, self.y).storage(self.split_column),
                                                  self.split_items[0])
            # The rows without a value of the column go to the right, as the split was scored.
            missing = split_search.holds_missing(self.node_values(self.split_column))
            for function, symbol in split_search.threshold_sides(missing):
                create_split_node(function, value, symbol, type(self), column_name)
        else:
            storage = tree_columns(self.x, self.y).storage(self.split_column)
            for value in self.split_items:
                create_split_node(split_search.equal_to, split_search.stored_category(storage, value), "==", type(self),
                                  column_name, quote_val=True)

    def _child_mask(self, splitfunc: Callable[[Any, Any], Any], value: Any) -> np.ndarray:
        """The node's mask and the split condition over every row of the split column."""
        columns = tree_columns(self.x, self.y)
        column = columns.values(self.split_column)
        if splitfunc is split_search.equal_to and holds_objects(column.dtype):
            # Categories of texts compare as their codes.
            codes, _, code_of = columns.codes(self.split_column)
            code = code_of.get(value)
            if code is not None:
                return np.asarray(self.mask & (codes == code))
        return np.asarray(split_search.child_mask(column, self.mask, splitfunc, value))

    def get_segments(self) -> Dict[str, np.ndarray]:
        """Segment name ("all" for the root) -> row mask of every valid node, not looking below one."""
        return self._collect(lambda node: node.is_valid_segment())

    def get_all_segments(self) -> Dict[str, np.ndarray]:
        """Segment name -> row mask of every leaf."""
        return self._collect(lambda node: not node.children)

    def _collect(self, take: Callable[["BaseDecisionTree"], bool]) -> Dict[str, np.ndarray]:
        if take(self):
            return {self.segment_name or "all": self.mask}
        segments: Dict[str, np.ndarray] = {}
        for child in self.children:
            segments.update(child._collect(take))
        return segments

    def tree_traversal(self, indent: int = 0) -> None:
        """Traverse a tree and print out all the leaves"""
        tabs = "\t" * indent
        if self.isleaf():
            decisions = pd.Series(self.y_mask).value_counts().to_dict()
            print(
                f"{tabs} Leaf {self.segment_name} with score = {self.score} and {self.number_of_samples} samples"
                f" - decision set {decisions}"
            )
            return
        column_name = None if self.split_column is None else self.x.columns[self.split_column]
        print(f"{tabs} Node with split at feature {column_name} ({self.split_items}) and {self.number_of_samples} samples")
        for child in self.children:
            child.tree_traversal(indent + 1)
