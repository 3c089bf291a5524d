"""Simplification of a node's raw rule text into at most one condition per feature.

The raw text lists the clause of every split from the root down, so a feature can stand in it
many times; the simplified text merges them: the first equality or the excluded values of a
categorical feature (narrowed by its known categories), the tightest bounds of a continuous one.
"""
from __future__ import annotations

import re
from typing import Any, Callable, Dict, Iterable, List, Optional, Pattern, Sequence, Set, Tuple

from vorq import rule_text
from vorq._trees.rule_clauses import (
    AND_SPLIT_PATTERN,
    WHITESPACE_SPLIT_PATTERN,
    quote_name,
    split_and_clauses,
    split_blanks,
    threshold_bound,
    value_text,
)
from vorq._trees.split_search import is_missing

__all__ = ["RuleSimplifier", "simplify_rule"]

_INTEGER = re.compile(r"[+-]?\d+")


def simplify_rule(
    asegment_name: str,
    categorical: Iterable[Any],
    continuous: Iterable[Any],
    cat_sets: Dict[Any, Set[Any]],
    and_splitter: Pattern[str],
    whitespace_splitter: Pattern[str],
) -> str:
    return RuleSimplifier(categorical, continuous, cat_sets, and_splitter, whitespace_splitter)(asegment_name)


# A statement of a rule: a clause cut at its blanks outside quoted parts.
_Statement = Tuple[str, ...]


class RuleSimplifier:
    """`simplify_rule` for the rules of one tree read out together. A node's rule is its parent's
    and one clause more, so the rules of a tree share most of their clauses and most features'
    comparisons: each clause is cut into its statement once, and each feature's merged condition is
    worked out once for the comparisons it is merged from. The feature names are quoted once."""

    def __init__(
        self,
        categorical: Iterable[Any],
        continuous: Iterable[Any],
        cat_sets: Dict[Any, Set[Any]],
        and_splitter: Pattern[str],
        whitespace_splitter: Pattern[str],
    ):
        self._split_clauses: Callable[[str], List[str]] = (
            split_and_clauses if and_splitter.pattern == AND_SPLIT_PATTERN else and_splitter.split)
        self._split_statement: Callable[[str], List[str]] = (
            split_blanks if whitespace_splitter.pattern == WHITESPACE_SPLIT_PATTERN else whitespace_splitter.split)
        self._categorical_tokens = {quote_name(name) for name in categorical}
        self._continuous_tokens = {quote_name(name) for name in continuous}
        self._known_categories = {quote_name(name): values for name, values in cat_sets.items()}
        self._statements: Dict[str, _Statement] = {}
        self._conditions: Dict[Tuple[str, Tuple[_Statement, ...]], Optional[str]] = {}

    def __call__(self, rule: str) -> str:
        statements = [self._statement(clause) for clause in self._split_clauses(rule)]
        # Each feature's comparisons, in rule order: a deep rule names many features, and looking each
        # one's comparisons up among all the rule's statements would cost the rule's length per feature.
        comparisons: Dict[str, List[_Statement]] = {}
        for statement in statements:
            if len(statement) >= 3:
                comparisons.setdefault(statement[0].strip(), []).append(statement)
        translated = ""
        for feature in sorted({statement[0] for statement in statements}):
            cond_simplified = self._condition(feature, tuple(comparisons.get(feature, ())))
            if cond_simplified is None:
                continue
            translated = cond_simplified if not translated else translated + " and " + cond_simplified
        return translated

    def _statement(self, clause: str) -> _Statement:
        statement = self._statements.get(clause)
        if statement is None:
            statement = self._statements[clause] = tuple(self._split_statement(clause.strip()))
        return statement

    def _condition(self, feature: str, comparisons: Tuple[_Statement, ...]) -> Optional[str]:
        """The feature's one condition merged from its comparisons; None for a feature of neither
        kind or one that its comparisons do not bound."""
        key = (feature, comparisons)
        if key in self._conditions:
            return self._conditions[key]
        if feature in self._categorical_tokens:
            condition = _merge_categorical(feature, comparisons, self._known_categories.get(feature))
        elif feature in self._continuous_tokens:
            condition = _merge_continuous(feature, comparisons)
        else:
            condition = None
        self._conditions[key] = condition
        return condition


def _values_of(symbol: str, comparisons: Sequence[Sequence[str]]) -> List[str]:
    return [s[2] for s in comparisons if s[1] == symbol]


def _list_text(members: Iterable[str]) -> str:
    """The members, each already written as a rule text writes a value, in code-point order, in brackets:
    a member keeps its quotes and escapes, so that the list reads back to the members' values."""
    return "[" + ", ".join(sorted(members)) + "]"


def _merge_categorical(feature: str, comparisons: Sequence[Sequence[str]], categories: Optional[Set[Any]]) -> Optional[str]:
    eq_cat = _values_of("==", comparisons)
    if eq_cat:
        return f"{feature}  == {eq_cat[0]}"
    neq_cat = set(_values_of("!=", comparisons))
    if not neq_cat:
        return None
    if len(neq_cat) > 1:
        cond_simplified = f"not {feature} in {_list_text(neq_cat)}"
    else:
        cond_simplified = f"{feature} != {next(iter(neq_cat))}"
    # A missing value is in no list and equals nothing, so the rows it leaves to the excluded values'
    # rule would be lost by naming the categories left instead.
    if categories is None or any(is_missing(value) for value in categories):
        return cond_simplified
    # The known categories are compared by their plain texts, as the rule writes bare values; the
    # categories left are written as literals, so that a text among them reads back as a text.
    written = {value_text(value): rule_text.format_value(value) for value in categories}
    simp_set = set(written) - neq_cat
    if len(simp_set) == 1:
        return f"{feature} == {written[next(iter(simp_set))]}"
    if len(simp_set) < len(neq_cat):
        return f"{feature} in {_list_text(written[text] for text in simp_set)}"
    return cond_simplified


def _bound(token: str) -> Any:
    """A bound of the rule text as the number it bounds by (`threshold_bound`)."""
    return threshold_bound(int(token) if _INTEGER.fullmatch(token) else float(token))


def _merge_continuous(feature: str, comparisons: Sequence[Sequence[str]]) -> Optional[str]:
    leq_cat = [_bound(value) for value in _values_of("<=", comparisons)]
    gr_cat = [_bound(value) for value in _values_of(">", comparisons)]
    leq_string = value_text(min(leq_cat)) if leq_cat else ""
    gr_string = value_text(max(gr_cat)) if gr_cat else ""
    if leq_string and gr_string:
        return f"{gr_string} < {feature} <= {leq_string}"
    if leq_string:
        return f"{feature} <= {leq_string}"
    if gr_string:
        return f"{feature} > {gr_string}"
    return None
