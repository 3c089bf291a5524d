"""Segment names of the exploratory tree: the conditions of a node's path, written as text and
simplified to one condition per column.

A node keeps its conditions as (label, operator, value) triples and its names are written and
simplified from them, so labels and values of any kind and text (blanks, quotes, " and " inside a
category) keep their segments apart. Names are rule texts, written by the system's rule-text module
(labels between back-quotes, category values as quoted and escaped texts), so that every name reads
back to the rows of its segment; names given only as text are read back into conditions by it.
"""
from __future__ import annotations

from typing import Any, Collection, Dict, List, NamedTuple, Sequence, Tuple

from vorq import rule_text
from vorq._trees.rule_clauses import value_text

__all__ = [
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


def _text(value: Any) -> str:
    return rule_text.quote_text(value_text(value))


def condition_text(condition: SegmentCondition) -> str:
    """The condition as a segment name writes it: the label back-quoted, categorical values as texts in
    double quotes, continuous values bare."""
    if condition.operator in CATEGORICAL_OPERATORS:
        value = _text(condition.value)
    else:
        value = value_text(condition.value)
    return _name(condition.label) + " " + condition.operator + " " + value


def parse_segment_name(name: str) -> List[SegmentCondition]:
    """The conditions of a name written as text, read as a rule text: a quoted value loses its quotes
    and escapes, a bound is read as its number."""
    return [SegmentCondition(clause.column, clause.operator, clause.value) for clause in rule_text.parse_rule(name)]


def simplify_conditions(
    conditions: Sequence[SegmentCondition],
    categorical: Collection[Any],
    continuous: Collection[Any],
    cat_sets: Dict[Any, Collection[Any]],
) -> str:
    """One condition per column, the columns in the order they first appear: bounds on a continuous
    column become one range; excluded categories become a list or, where the column's categories are
    known, the categories that remain. Columns of neither kind are left out."""
    parts = []
    for label, group in _groups(conditions):
        if is_member(label, categorical):
            text = _categorical_condition(label, group, cat_sets)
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


def _categorical_condition(label: Any, group: List[SegmentCondition], cat_sets: Dict[Any, Collection[Any]]) -> str:
    name = _name(label)
    equal = [condition.value for condition in group if condition.operator == "=="]
    if equal:
        return name + " == " + _text(equal[0])
    # Excluded values are compared as the texts the name shows: a category that is not text is never
    # taken for one of them.
    excluded = list(dict.fromkeys(value_text(condition.value) for condition in group if condition.operator == "!="))
    if not excluded:
        return ""
    if len(excluded) > 1:
        text = "not " + name + " in " + rule_text.format_list(excluded)
    else:
        text = name + " != " + _text(excluded[0])
    categories = _categories(cat_sets, label)
    if categories is not None:
        remaining = [value for value in categories if not (isinstance(value, str) and value in excluded)]
        if len(remaining) == 1:
            text = name + " == " + _text(remaining[0])
        elif len(remaining) < len(excluded):
            text = name + " in " + rule_text.format_list(remaining)
    return text


def _categories(cat_sets: Dict[Any, Collection[Any]], label: Any) -> Any:
    """The column's categories in a fixed order (by their text), or None when they are not known."""
    try:
        categories = cat_sets[label]
    except (KeyError, TypeError):
        return None
    return sorted(categories, key=value_text)


def _continuous_condition(label: Any, group: List[SegmentCondition]) -> str:
    name = _name(label)
    upper = [float(condition.value) for condition in group if condition.operator == "<="]
    lower = [float(condition.value) for condition in group if condition.operator == ">"]
    if upper and lower:
        return value_text(max(lower)) + " < " + name + " <= " + value_text(min(upper))
    if upper:
        return name + " <= " + value_text(min(upper))
    if lower:
        return name + " > " + value_text(max(lower))
    return ""
