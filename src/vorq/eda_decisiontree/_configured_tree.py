"""The configured exploratory tree: the configuration every node hands on to its children (column
kinds, distance metric, significance threshold, category sets), the column-kind questions, the test
of a reportable segment and the search for a node's best split on one value of one column."""
from __future__ import annotations

import logging
from abc import abstractmethod
from typing import Any, Dict, List, Optional, Sequence, Tuple, cast

import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

from vorq._trees.split_search import quantile_levels
from vorq._trees.tree_rules import divides_rows
from vorq.eda_decisiontree._base_tree import BaseEDADecisionTree, RowMask, log_number
from vorq.eda_decisiontree._segment_names import SegmentCondition, is_member
from vorq.eda_decisiontree._split_scores import node_thresholds
from vorq.eda_decisiontree._split_sides import split_sides
from vorq.eda_decisiontree._tree_data import TreeData
from vorq.utils import guess_cont_cat_col

__all__ = ["SplitChoice", "VorqBaseEDADecisionTree"]

DEFAULT_THRESHOLD = 0.05

# (split score, column position, split value) of a split search; (-inf, None, None) before any.
SplitChoice = Tuple[Any, Any, Any]


class VorqBaseEDADecisionTree(BaseEDADecisionTree):
    """Abstract decision tree for vorq segmentation"""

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
        config: Dict[str, Any] = kwargs
        self.config = config
        self.continuous = config.get("continuous", [])
        self.categorical = config.get("categorical", [])
        self.distance_metric = config.get("distance_metric", ks_2samp)
        config["distance_metric"] = self.distance_metric
        # A grown child's kind lists are its parent's completed ones, which completing leaves as they are.
        if tree_data is None:
            self._complete_kinds(x)
        config["continuous"] = self.continuous
        config["categorical"] = self.categorical
        if "cat_sets" not in config:
            config["cat_sets"] = self._category_sets(x)
        self.threshold = config.get("threshold", DEFAULT_THRESHOLD)
        config["threshold"] = self.threshold
        super().__init__(
            x=x, y=y, mask=mask, depth=depth, min_samples=min_samples, max_depth=max_depth, build=build,
            segment_name=segment_name, conditions=conditions, rows=rows, tree_data=tree_data, **config,
        )

    def _complete_kinds(self, x: pd.DataFrame) -> None:
        """Fill in the kind lists: a list that names no column counts as absent; one absent list takes
        every other column of the frame, both absent are guessed from the data."""
        has_categorical = any(bool(name) for name in self.categorical)
        has_continuous = any(bool(name) for name in self.continuous)
        columns = list(x.columns)
        if has_categorical and has_continuous:
            return
        if has_continuous:
            self.categorical = [name for name in columns if not is_member(name, self.continuous)]
        elif has_categorical:
            self.continuous = [name for name in columns if not is_member(name, self.categorical)]
        else:
            self.categorical, self.continuous = guess_cont_cat_col(x, x.columns)

    def _category_sets(self, x: pd.DataFrame) -> Dict[Any, set]:
        """Each categorical column's values over all rows, decoded where an encoder applies."""
        encoders = self.config.get("encoders") or {}
        sets: Dict[Any, set] = {}
        for name in self.categorical:
            values = x[name]
            if name in encoders:
                values = encoders[name].inverse_transform(values)
            sets[name] = set(pd.unique(np.asarray(values)))
        return sets

    def is_categorical(self, acolumn: str) -> bool:
        return self._is_among(acolumn, self.categorical)

    def is_continuous(self, acolumn: str) -> bool:
        return self._is_among(acolumn, self.continuous)

    def _is_among(self, label: Any, names: List[Any]) -> bool:
        """`is_member`, remembered for the tree's kind lists per label: every split asks it of its
        column, whose label is the same object each time."""
        data = self.__dict__.get("tree_data")
        if data is None:
            return is_member(label, names)
        held, known = data.shared(("kind members", id(names)), lambda: (names, {}))
        if held is not names:
            return is_member(label, names)
        found = known.get(id(label))
        if found is None or found[0] is not label:
            found = known[id(label)] = (label, is_member(label, names))
        return cast(bool, found[1])

    def is_valid_segment(self) -> bool:
        return bool(self.significance < self.threshold and self.number_of_samples >= self.min_samples)

    def find_best_split(self) -> Tuple[float, int, Any]:
        best: SplitChoice = (-np.inf, None, None)
        for col, categorical in self.split_columns():
            best = self.search_column(col, categorical, best)
        return best

    def split_columns(self) -> List[Tuple[int, bool]]:
        """(position, whether categorical) of every column of a known kind, in frame order; a column
        of both kinds is categorical. The nodes of a tree share their kind lists: asked once."""
        key = ("split columns", type(self), id(self.categorical), id(self.continuous))
        return self.tree_data.shared(key, self._split_columns)

    def _split_columns(self) -> List[Tuple[int, bool]]:
        columns = []
        for col in range(self.number_of_features):
            name = self.x.columns[col]
            if self.is_categorical(name):
                columns.append((col, True))
            elif self.is_continuous(name):
                columns.append((col, False))
        return columns

    def search_column(self, col: int, categorical: bool, best: SplitChoice) -> SplitChoice:
        """`best`, or the first of the column's candidates that scores higher, scored one by one."""
        name = self.x.columns[col]
        if categorical:
            logging.debug("Testing split on categorical colummn %s", name)
        else:
            logging.debug("Testing split on continuous colummn %s", name)
        values = self.x_mask.iloc[:, col]
        cat_items = list(pd.unique(values))
        if categorical:
            logging.debug("%s split values =  %s", name, cat_items)
        if len(cat_items) < 2:
            logging.debug("No split")
            return best
        candidates = cat_items if categorical else self._continuous_candidates(name, values)
        for candidate in candidates:
            left, right = split_sides(values, candidate, categorical)
            if not divides_rows(int(np.count_nonzero(left)), int(np.count_nonzero(right))):
                continue
            if categorical:
                score = self.score_split_categorical(candidate, col)
                logging.debug("Split Score = %s", log_number(score))
            else:
                score = self.score_split_continuous(candidate, col)
                logging.debug("Split Score at %s = %s", candidate, log_number(score))
            if score > best[0]:
                best = (score, col, candidate)
        return best

    def _continuous_candidates(self, name: Any, values: Any) -> List[Any]:
        """Distinct quantiles of the node's values (a column or its array) at a ladder of levels, or
        every distinct value (ascending, a missing value last) when fewer than two quantiles differ."""
        step, levels = quantile_levels(self.min_samples, int(self.number_of_samples))
        logging.debug("Quantile Step = %s", step)
        array = values.to_numpy() if isinstance(values, pd.Series) else values
        result = node_thresholds(array, levels)[0].tolist()
        logging.debug("%s split values =  %s", name, result)
        return result

    @abstractmethod
    def score_split_categorical(self, split_value: Any, split_col_idx: int) -> float:
        return 0.0

    @abstractmethod
    def score_split_continuous(self, split_value: float, split_col_idx: int) -> float:
        return 0.0

    @abstractmethod
    def score_segment(self, segment: RowMask) -> Tuple[Any, Any]:
        return 0.0, 1.0
