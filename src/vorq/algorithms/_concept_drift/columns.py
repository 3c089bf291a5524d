"""The columns of a base and a comparison frame as the concept-drift trees grown on them read them:
the pooled classes of their target and score features, and the split columns coded for the node
search in the C++ core (float values, rank codes, category codes). Made once per pair of frames and
shared by the trees a scan grows on them; only the trees and their growth read them.
"""
from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq._kernel_inputs import as_exact_float64
from vorq._object_codes import factorize, holds_objects
from vorq.algorithms._concept_drift.class_drift_scores import RankedValues, ranked_values
from vorq.algorithms.abstract_decision_tree import SharedTables
from vorq.measures import missing_mask

__all__ = ["ColumnCodes", "PooledClasses"]


def _ranked_texts(base: np.ndarray, comparison: np.ndarray) -> Optional[RankedValues]:
    """The rank codes of a column of texts over the base and the comparison rows (-1: missing), the texts
    ascending as the split search sorts them; None unless every present value is a text. A node lists one
    missing value among its candidates, which equals no row and so is never a split: beside missing
    values of several kinds, the column's first stands for them all."""
    pooled = np.concatenate([base, comparison])
    if not holds_objects(pooled.dtype):
        return None
    missing = missing_mask(pooled)
    present = pooled[~missing]
    if pd.api.types.infer_dtype(present, skipna=False) != "string":
        return None
    labels = sorted(pd.unique(present).tolist())
    codes = pd.Index(labels, dtype=object).get_indexer(pooled).astype(np.int64)
    values = np.array(labels, dtype=object)
    absent = pooled[missing]
    return RankedValues(values, codes[:len(base)], codes[len(base):], absent[0] if len(absent) else math.nan)


class PooledClasses:
    """The classes of one pooled column (base rows, then comparison rows): the class labels in
    ascending order and each row's class position (-1 for a missing value)."""

    def __init__(self, labels: List[Any], codes: np.ndarray, cut_points: Optional[np.ndarray]):
        self.labels = labels
        self.codes = codes
        self.cut_points = cut_points


class _CodeLookup:
    """The code of each distinct present value of a column, asked for every node's candidates.

    A dictionary matches values by hash and equality as an index of objects does, without building
    an index per node; values that a dictionary takes for one key (`1` and `True`) but the factorized
    codes keep apart are looked up through the index, as before."""

    def __init__(self, uniques: Any):
        self.index = pd.Index(uniques, dtype=object)
        self.size = len(self.index)
        code_of = {value: code for code, value in enumerate(self.index.tolist())}
        self.code_of: Optional[Dict[Any, int]] = code_of if len(code_of) == self.size else None

    def codes(self, candidates: list) -> List[int]:
        """Each candidate's code, -1 for a value none of the column's present values equals."""
        if self.code_of is None:
            return self.index.get_indexer(pd.Index(candidates, dtype=object)).tolist()
        code_of = self.code_of
        return [code_of.get(candidate, -1) for candidate in candidates]


class ColumnCodes(SharedTables):
    """The pooled classes and the category codes of the columns of one base and one comparison
    frame, beside their arrays and category sets, made once for every tree grown on those very
    frames: a scan grows one tree per score feature on the same rows, and they all count the same
    target and split the same columns. Trees on other threads may fill it at once; any of them
    makes the same entry.

    The readers take each column from the tables' arrays, which the first tree made: its own typed
    values (int64 or float64) where it has them. Only a growth of a tree that reads the node's rows
    through the built-in accessors asks them for a node's rows."""

    def __init__(self, base: pd.DataFrame, comparison: pd.DataFrame):
        super().__init__(base, comparison)
        self._columns = (list(base.columns), list(comparison.columns))
        # By (column, counted by value, number of bins).
        self.pooled_classes: Dict[Tuple[Any, bool, int], PooledClasses] = {}
        # By split feature of texts: its values coded by rank (None for a feature of other values).
        self.ranked_texts: Dict[Any, Optional[RankedValues]] = {}
        # By split feature of texts: the rank code of each of its texts, asked for every equality split.
        self._text_codes: Dict[Any, Dict[str, int]] = {}
        # By split feature: the codes of the base rows, of the comparison rows, and their lookup.
        self._category_codes: Dict[Any, Tuple[np.ndarray, np.ndarray, _CodeLookup]] = {}
        # By split feature of numbers: its values coded by rank (None for a feature of other values).
        self._ranked_numbers: Dict[Any, Optional[RankedValues]] = {}
        # By continuous split feature: its values of both samples as float64 where float64 holds
        # every one of them exactly (None for a feature of other values).
        self._float_columns: Dict[Any, Optional[Tuple[np.ndarray, np.ndarray]]] = {}
        # By continuous split feature of numbers: its rank codes of both samples and its distinct values
        # as float64.
        self._float_ranks: Dict[Any, Tuple[np.ndarray, np.ndarray, np.ndarray]] = {}

    def _arrays(self, comparison: bool) -> Tuple[np.ndarray, List[Optional[np.ndarray]], List[Any]]:
        """The base (or the comparison) table's generic values, its columns' own typed values and labels."""
        assert self.table_arrays is not None  # made by the first tree on these frames
        base, comparison_rows, base_typed, comparison_typed = self.table_arrays
        if comparison:
            return comparison_rows, comparison_typed, self._columns[1]
        return base, base_typed, self._columns[0]

    def _values(self, feature: Any, comparison: bool) -> np.ndarray:
        """A column's generic values over the base (or the comparison) rows."""
        array, _, columns = self._arrays(comparison)
        return array[:, columns.index(feature)]

    def _typed(self, feature: Any, comparison: bool) -> Optional[np.ndarray]:
        """A column's own int64 or float64 values over the base (or the comparison) rows, else None."""
        _, typed, columns = self._arrays(comparison)
        return typed[columns.index(feature)]

    def numbers_at(self, feature: Any, rows: np.ndarray, comparison: bool) -> Optional[np.ndarray]:
        """A numeric column's values at the rows as float64, when float64 holds them exactly; else None."""
        column = self._typed(feature, comparison)
        return None if column is None else as_exact_float64(column[rows])

    def float_columns(self, feature: Any) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """A continuous feature's values over the base and the comparison rows as float64, when float64
        holds every one of them exactly: integers of an ordinary span then take the core's search of
        float columns, which takes their thresholds where their float64 cast does."""
        if feature not in self._float_columns:
            base, comparison = self._typed(feature, False), self._typed(feature, True)
            base_floats = None if base is None else as_exact_float64(base)
            comparison_floats = None if comparison is None else as_exact_float64(comparison)
            self._float_columns[feature] = (None if base_floats is None or comparison_floats is None
                                            else (base_floats, comparison_floats))
        return self._float_columns[feature]

    def float_ranks(self, feature: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """A float column's rank codes of both samples and its distinct values as float64: every node
        hands them to the core."""
        if feature not in self._float_ranks:
            ranked = self.ranked_numbers(feature)
            assert ranked is not None  # a column of numbers of both samples
            self._float_ranks[feature] = (ranked.base_codes, ranked.comparison_codes,
                                          np.ascontiguousarray(ranked.values, dtype=np.float64))
        return self._float_ranks[feature]

    def _typed_pair(self, feature: Any) -> Optional[Tuple[np.ndarray, np.ndarray]]:
        """A feature's own int64 or float64 values over the base and the comparison rows when both
        hold the same type, which compares them exactly; else None."""
        base, comparison = self._typed(feature, False), self._typed(feature, True)
        if base is None or comparison is None or base.dtype != comparison.dtype:
            return None
        return base, comparison

    def ranked_categories(self, feature: Any) -> Optional[RankedValues]:
        """A categorical feature's values coded by rank: numbers of one type in both samples, or texts
        beside one kind of missing value; None for other values."""
        ranked = self.ranked_numbers(feature)
        return ranked if ranked is not None else self._text_ranks(feature)

    def _text_ranks(self, feature: Any) -> Optional[RankedValues]:
        """A feature of texts coded by rank over both samples: the texts in the order the split search
        lists them, so that a node's candidates are read off the codes its rows hold."""
        if feature not in self.ranked_texts:
            self.ranked_texts[feature] = _ranked_texts(self._values(feature, False), self._values(feature, True))
        return self.ranked_texts[feature]

    def text_code(self, feature: Any, text: str) -> Optional[int]:
        """The rank code of a text of a feature coded by rank (`ranked_texts`), None for a text it does
        not hold."""
        if feature not in self._text_codes:
            ranked = self.ranked_texts[feature]
            assert ranked is not None  # asked only of a feature of texts
            self._text_codes[feature] = {value: code for code, value in enumerate(ranked.values.tolist())}
        return self._text_codes[feature].get(text)

    def ranked_numbers(self, feature: Any) -> Optional[RankedValues]:
        """The feature's values coded by rank; None for a feature whose values are not numbers of one
        type in both samples."""
        if feature not in self._ranked_numbers:
            typed = self._typed_pair(feature)
            self._ranked_numbers[feature] = None if typed is None else ranked_values(*typed)
        return self._ranked_numbers[feature]

    def category_positions(self, feature: Any, candidates: list) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The category code of every base and every comparison row (-1: a missing value) and the
        position of the candidate equal to each code (-1: none), one more entry answering -1."""
        if feature not in self._category_codes:
            # Numbers are coded from their own values: in a table of numbers alone the generic
            # values are float64, where ids above 2**53 that differ by one are equal.
            typed = self._typed_pair(feature)
            if typed is None:
                typed = (self._values(feature, False), self._values(feature, True))
            pooled = np.concatenate(typed)
            codes, uniques = factorize(pooled)
            n_base = len(typed[0])
            self._category_codes[feature] = (codes[:n_base], codes[n_base:], _CodeLookup(uniques))
        base_codes, comparison_codes, lookup = self._category_codes[feature]
        table = np.full(lookup.size + 1, -1, dtype=np.int64)  # the last entry answers a missing value
        for position, code in enumerate(lookup.codes(candidates)):
            if code >= 0:
                table[code] = position
        return base_codes, comparison_codes, table

    def candidate_positions(
        self, feature: Any, candidates: list, x_rows: np.ndarray, y_rows: np.ndarray
    ) -> Tuple[np.ndarray, np.ndarray]:
        """Each row's position among the candidates that equal its value (-1: none; a missing value
        equals no candidate), over the base and the comparison rows of the node."""
        base_codes, comparison_codes, table = self.category_positions(feature, candidates)
        return table[base_codes[x_rows]], table[comparison_codes[y_rows]]
