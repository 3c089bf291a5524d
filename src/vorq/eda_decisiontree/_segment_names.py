"""Segment names of the exploratory tree: the conditions of a node's path, written as text and
simplified to one condition per column.

A node keeps its conditions as (label, operator, value) triples and its names are written and
simplified from them, so labels and values of any kind and text (blanks, quotes, " and " inside a
category) keep their segments apart. Names are rule texts, written by the system's rule-text module
(labels between back-quotes, each value by its own type: numbers and truth values bare, texts quoted
and escaped), so that every name reads back to the rows of its segment; names given only as text are
read back into conditions by it.
"""
from __future__ import annotations

import numbers
from typing import Any, Collection, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq import rule_text
from vorq._kernel_inputs import FLOAT64_EXACT_INTEGERS, python_scalar
from vorq._trees.rule_clauses import is_bare_value, threshold_bound, value_text

__all__ = [
    "NameCache",
    "SegmentCondition",
    "condition_text",
    "is_member",
    "parse_segment_name",
    "simplify_conditions",
]

CATEGORICAL_OPERATORS = ("==", "!=")
CONDITION_SEPARATOR = " and "


class SegmentCondition(NamedTuple):
    """One condition of a segment's path: the column label, "==", "!=", "<=" or ">", and the value
    (the decoded category where the column holds codes)."""

    label: Any
    operator: str
    value: Any


def is_member(value: Any, names: Collection[Any]) -> bool:
    """Whether `value` equals one of `names`, element by element (never NumPy's broadcast `in`)."""
    return any(value is name or value == name for name in list(names))


def _name(label: Any) -> str:
    return rule_text.quote_name(value_text(label))


def _value(value: Any) -> str:
    """A category as a name writes it: a number or a truth value bare, as the column compares with it;
    anything else as its text, quoted and escaped."""
    if is_bare_value(value):
        return value_text(value)
    return rule_text.quote_text(value_text(value))


def _bound(value: Any) -> str:
    """A threshold as a name writes it: in the form of a float (30 as 30.0), unless `threshold_bound`
    keeps it an integer."""
    return value_text(threshold_bound(value))


def _kind(value: Any) -> Any:
    value = python_scalar(value)
    if isinstance(value, bool):
        return bool
    if isinstance(value, numbers.Number):
        return numbers.Number
    return type(value)


def _wide(value: Any) -> Any:
    """A NumPy float narrower than float64 as the float64 scalar of the same number, anything else as it
    is. NumPy 1 compared a float32 with a Python number in float64, NumPy 2 at float32 precision, where
    the float32 0.1 equals the number 0.1; widened, the comparison is the exact one under both."""
    if isinstance(value, np.floating) and value.dtype.itemsize < 8:
        return np.float64(value)
    return value


def _same(value: Any, other: Any) -> bool:
    """Equal and of one kind (truth values, numbers, texts): the category 1 is not the text "1"."""
    if _kind(value) is not _kind(other):
        return False
    try:
        return bool(_wide(value) == _wide(other))
    except (TypeError, ValueError):
        return False


def _hash_key(value: Any) -> Any:
    """The key under which `_same` finds the value among others by hash: its kind and its Python
    scalar, for texts, truth values and numbers whose comparison NumPy and Python agree on (beyond
    2**53 NumPy compares an integer with a float in float64, Python exactly); None for
    any other value (missing values among them), which is compared one by one."""
    if type(value) is str:
        # The commonest category, keyed without the conversions below.
        return str, value
    scalar = python_scalar(value)
    kind = type(scalar)
    if kind is str or kind is bool or (kind is int and abs(scalar) < FLOAT64_EXACT_INTEGERS) or \
            (kind is float and scalar == scalar):
        return _kind(scalar), scalar
    return None


class _SameValues:
    """Values held, asked whether `_same` finds a value among them. A name may exclude hundreds of a
    column's thousands of categories, so plain values are found by hash; any other value is compared
    one by one."""

    def __init__(self, values: Sequence[Any] = ()) -> None:
        self._values: List[Any] = []
        self._keys: set = set()
        self._compared: List[Any] = []
        for value in values:
            self.add(value)

    def add(self, value: Any, key: Any = None) -> None:
        """Holds `value`, whose `_hash_key` the caller may give as `key`."""
        self._values.append(value)
        key = _hash_key(value) if key is None else key
        if key is None:
            self._compared.append(value)
        else:
            self._keys.add(key)

    def __iter__(self) -> Iterator[Any]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __contains__(self, value: Any) -> bool:
        return self.holds(value, _hash_key(value))

    def holds(self, value: Any, key: Any) -> bool:
        """`value in self` for a value of the `_hash_key` `key`."""
        if key is None:
            return any(_same(value, held) for held in self._values)
        return key in self._keys or (bool(self._compared) and any(_same(value, held) for held in self._compared))


class _Categories:
    """A column's categories in the order a name lists them (by their text), with what a name reads
    of each worked out once: its hash key, whether it is missing, its text in a name."""

    def __init__(self, categories: Collection[Any]) -> None:
        self.values = sorted(categories, key=value_text)
        self.keys = [_hash_key(value) for value in self.values]
        self.missing = [_missing(value) for value in self.values]
        self.any_missing = any(self.missing)
        self._unkeyed = [at for at, key in enumerate(self.keys) if key is None]
        self._texts: Dict[int, str] = {}

    def remaining(self, gone: _SameValues) -> List[int]:
        """The positions of the categories `gone` does not hold."""
        if gone._compared:
            return [at for at, (value, key) in enumerate(zip(self.values, self.keys)) if not gone.holds(value, key)]
        # Only the categories without a key are compared one by one; the others are found by key.
        held = gone._keys
        dropped = {at for at in self._unkeyed if gone.holds(self.values[at], None)}
        if dropped:
            return [at for at, key in enumerate(self.keys) if key not in held and at not in dropped]
        return [at for at, key in enumerate(self.keys) if key not in held]

    def text(self, at: int) -> str:
        found = self._texts.get(at)
        if found is None:
            found = self._texts[at] = _value(self.values[at])
        return found


class NameCache:
    """What the names of one tree's segments read over and over, worked out once per tree: each
    column's categories (`_Categories`, for one `cat_sets`), and per value of a condition its hash key
    and its text. A tree's conditions hold the same value objects node after node, so values are
    remembered by identity (each kept beside what is remembered of it, so that its identity stays its
    own)."""

    def __init__(self) -> None:
        self.categories: Dict[Any, _Categories] = {}
        self._keys: Dict[int, Tuple[Any, Any]] = {}
        self._texts: Dict[int, Tuple[Any, str]] = {}
        # Per column label (by identity): the label, the last condition of the last group excluded
        # and what that group excludes.
        self._excluded: Dict[int, Tuple[Any, SegmentCondition, _SameValues]] = {}

    def excluded(self, group: List[SegmentCondition]) -> _SameValues:
        """The distinct values of the group's "!=" conditions (`_distinct`), taken on from the group
        asked before for the same column where this group continues it: the names of a path's nodes
        exclude one category more at each step. A group holds the same conditions as far as one of
        them, so what a group excludes up to a condition is what any group through it excludes."""
        label = group[0].label
        last = self._excluded.get(id(label))
        start, gone = 0, None
        if last is not None and last[0] is label:
            for at in range(len(group) - 1, -1, -1):
                if group[at] is last[1]:
                    # Taken on in place: the group before is not read again.
                    start, gone = at + 1, last[2]
                    break
        gone = _SameValues() if gone is None else gone
        for condition in group[start:]:
            if condition.operator == "!=":
                value = condition.value
                key = self.key(value)
                if not gone.holds(value, key):
                    gone.add(value, key)
        self._excluded[id(label)] = (label, group[-1], gone)
        return gone

    def key(self, value: Any) -> Any:
        found = self._keys.get(id(value))
        if found is None or found[0] is not value:
            found = self._keys[id(value)] = (value, _hash_key(value))
        return found[1]

    def text(self, value: Any) -> str:
        found = self._texts.get(id(value))
        if found is None or found[0] is not value:
            found = self._texts[id(value)] = (value, _value(value))
        return found[1]


def _distinct(values: Sequence[Any]) -> _SameValues:
    kept = _SameValues()
    for value in values:
        key = _hash_key(value)
        if not kept.holds(value, key):
            kept.add(value, key)
    return kept


def condition_text(condition: SegmentCondition) -> str:
    """The condition as a segment name writes it: the label back-quoted and the value by its type."""
    return _name(condition.label) + " " + condition.operator + " " + _value(condition.value)


def parse_segment_name(name: str) -> List[SegmentCondition]:
    """The conditions of a name written as text, read as a rule text: a quoted value loses its quotes
    and escapes, a bound is read as its number."""
    return [SegmentCondition(clause.column, clause.operator, clause.value) for clause in rule_text.parse_rule(name)]


def simplify_conditions(
    conditions: Sequence[SegmentCondition],
    categorical: Collection[Any],
    continuous: Collection[Any],
    cat_sets: Dict[Any, Collection[Any]],
    cache: Optional[NameCache] = None,
) -> str:
    """One condition per column, the columns in the order they first appear: bounds on a continuous
    column become one range; excluded categories become a list or, where the column's categories are
    known, the categories that remain. Columns of neither kind are left out. `cache`, which the caller
    keeps for one `cat_sets`, holds what the names of a tree's many segments read alike (`NameCache`)."""
    parts = []
    for label, group in _groups(conditions):
        if is_member(label, categorical):
            text = _categorical_condition(label, group, cat_sets, cache)
        elif is_member(label, continuous):
            text = _continuous_condition(label, group)
        else:
            text = ""
        if text:
            parts.append(text)
    return CONDITION_SEPARATOR.join(parts)


def _groups(conditions: Sequence[SegmentCondition]) -> List[Tuple[Any, List[SegmentCondition]]]:
    groups: List[Tuple[Any, List[SegmentCondition]]] = []
    for condition in conditions:
        for label, group in groups:
            if label is condition.label or label == condition.label:
                group.append(condition)
                break
        else:
            groups.append((condition.label, [condition]))
    return groups


def _categorical_condition(label: Any, group: List[SegmentCondition], cat_sets: Dict[Any, Collection[Any]],
                           cache: Optional[NameCache]) -> str:
    name = _name(label)
    equal = [condition.value for condition in group if condition.operator == "=="]
    if equal:
        return name + " == " + _value(equal[0])
    gone = (_distinct([condition.value for condition in group if condition.operator == "!="]) if cache is None
            else cache.excluded(group))
    if not len(gone):
        return ""
    categories = _categories(cat_sets, label, cache)
    if categories is not None:
        remaining = categories.remaining(gone)
        # No condition of a name selects missing values, so the rows left with one stay named by
        # what they exclude.
        if not (categories.any_missing and any(categories.missing[at] for at in remaining)):
            if len(remaining) == 1:
                return name + " == " + categories.text(remaining[0])
            if len(remaining) < len(gone):
                return name + " in [" + ", ".join(categories.text(at) for at in remaining) + "]"
    text_of = _value if cache is None else cache.text
    excluded = list(gone)
    if len(excluded) > 1:
        return "not " + name + " in [" + ", ".join(text_of(value) for value in excluded) + "]"
    return name + " != " + text_of(excluded[0])


def _missing(value: Any) -> bool:
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _categories(cat_sets: Dict[Any, Collection[Any]], label: Any, cache: Optional[NameCache]) -> Optional[_Categories]:
    """The column's categories in a fixed order (by their text), or None when they are not known."""
    try:
        categories = cat_sets[label]
    except (KeyError, TypeError):
        return None
    if cache is None:
        return _Categories(categories)
    found = cache.categories.get(label)
    if found is None:
        found = cache.categories[label] = _Categories(categories)
    return found


def _continuous_condition(label: Any, group: List[SegmentCondition]) -> str:
    name = _name(label)
    upper = [_number(condition.value) for condition in group if condition.operator == "<="]
    lower = [_number(condition.value) for condition in group if condition.operator == ">"]
    if upper and lower:
        return _bound(max(lower)) + " < " + name + " <= " + _bound(min(upper))
    if upper:
        return name + " <= " + _bound(min(upper))
    if lower:
        return name + " > " + _bound(max(lower))
    return ""


def _number(value: Any) -> Any:
    """A bound as a number, an integer kept exact; a text that is no number fails as `float` does."""
    value = python_scalar(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    return float(value)
