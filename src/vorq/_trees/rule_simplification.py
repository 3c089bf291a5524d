"""Simplification of a node's raw rule text into at most one condition per feature.

The raw text lists the clause of every split from the root down, so a feature can stand in it
many times; the simplified text merges them: the first equality or the excluded values of a
categorical feature (narrowed by its known categories), the tightest bounds of a continuous one.
"""
from __future__ import annotations

import re
from typing import AbstractSet, Any, Callable, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Optional, Pattern, Sequence, Tuple

from vorq import rule_text
from vorq._trees.rule_clauses import (
    ABOVE_OR_MISSING,
    AND_SPLIT_PATTERN,
    WHITESPACE_SPLIT_PATTERN,
    appended_clause,
    quote_name,
    split_and_clauses,
    split_blanks,
    threshold_bound,
    value_text,
)
from vorq._trees.split_search import is_missing

__all__ = ["RuleSimplifier", "simplify_rule"]

_INTEGER = re.compile(r"[+-]?\d+")
# The word before a negated clause.
_NEGATION = "not"


def simplify_rule(
    asegment_name: str,
    categorical: Iterable[Any],
    continuous: Iterable[Any],
    cat_sets: Mapping[Any, AbstractSet[Any]],
    and_splitter: Pattern[str],
    whitespace_splitter: Pattern[str],
) -> str:
    return RuleSimplifier(categorical, continuous, cat_sets, and_splitter, whitespace_splitter)(asegment_name)


# A statement of a rule: a clause cut at its blanks outside quoted parts.
_Statement = Tuple[str, ...]


class _Reading(NamedTuple):
    """What the statements of a rule say: each feature's comparisons (under its name stripped of
    blanks), each named feature's merged condition, and the simplified rule they make."""

    comparisons: Dict[str, Tuple[_Statement, ...]]
    conditions: Dict[str, Optional[str]]
    # The names of `conditions`, in order.
    features: List[str]
    text: str


class RuleSimplifier:
    """`simplify_rule` for the rules of one tree read out together. A node's rule is its parent's
    and one clause more, so the rules of a tree share most of their clauses and most features'
    conditions: a rule handed its ancestors' rules takes its parent's reading and merges again only
    the features its last clause names, or else its parent's statements and its last clause's,
    without cutting the whole rule again. Each clause is cut into its statement once, each feature's
    merged condition is worked out once for the comparisons it is merged from, and the feature
    names are quoted once."""

    def __init__(
        self,
        categorical: Iterable[Any],
        continuous: Iterable[Any],
        cat_sets: Mapping[Any, AbstractSet[Any]],
        and_splitter: Pattern[str],
        whitespace_splitter: Pattern[str],
    ):
        # Only the built-in cutting is known to cut a child's rule as its parent's and its last clause.
        self._extends_parents = and_splitter.pattern == AND_SPLIT_PATTERN
        self._split_clauses: Callable[[str], List[str]] = (
            split_and_clauses if self._extends_parents else and_splitter.split)
        self._split_statement: Callable[[str], List[str]] = (
            split_blanks if whitespace_splitter.pattern == WHITESPACE_SPLIT_PATTERN else whitespace_splitter.split)
        self._categorical_tokens = {quote_name(name) for name in categorical}
        self._continuous_tokens = {quote_name(name) for name in continuous}
        self._known_categories = {quote_name(name): values for name, values in cat_sets.items()}
        self._statements: Dict[str, _Statement] = {}
        self._cuts: Dict[str, Tuple[_Statement, ...]] = {}
        self._bounds: Dict[str, Any] = {}
        self._rule_statements: Dict[str, Tuple[_Statement, ...]] = {}
        self._conditions: Dict[Tuple[str, Tuple[_Statement, ...]], Optional[str]] = {}
        self._readings: Dict[str, _Reading] = {}
        self._written: Dict[str, Optional[Dict[str, str]]] = {}

    def __call__(self, rule: str, ancestors: Iterable[str] = ()) -> str:
        """The simplified rule; `ancestors` are the rules of the rule's node's ancestors, nearest
        first, read only as far as needed."""
        reading = self._readings.get(rule)
        if reading is not None:
            return reading.text
        lineage = iter(ancestors)
        parent = next(lineage, None) if self._extends_parents else None
        clause = appended_clause(rule, parent) if parent is not None else None
        base = None
        if parent is not None and clause is not None:
            base = self._readings.get(parent)
            if base is None:
                base = self._read_lineage(parent, lineage)
        # A reading is kept only once all its conditions were merged: the child of a parent that
        # failed is read from its own statements, as if alone.
        if base is not None:
            reading = self._read(self._cut(clause), base)  # type: ignore[arg-type] # set beside its base
        else:
            reading = self._read(self._statements_of(rule, parent, lineage), None)
        self._readings[rule] = reading
        return reading.text

    def _read_lineage(self, rule: str, ancestors: Iterator[str]) -> Optional[_Reading]:
        """The reading of an ancestor whose rule was not read yet (the read-out of a tree names only the
        nodes it takes), read with its own unread ancestors, the farthest first, each from the one above
        it: a deep rule is then read clause by clause once, not whole once for each descendant. None when
        one of them cannot be read, which leaves its descendant to be read alone, as before."""
        unread: List[Tuple[str, str]] = []
        base: Optional[_Reading] = None
        while True:
            parent = next(ancestors, None)
            clause = appended_clause(rule, parent) if parent is not None else None
            if parent is None or clause is None:
                break
            unread.append((rule, clause))
            base = self._readings.get(parent)
            if base is not None:
                break
            rule = parent
        try:
            if base is None:
                # The lineage starts at a rule read from its own statements.
                base = self._readings[rule] = self._read(self._statements_of(rule, None, iter(())), None)
            for extended, clause in reversed(unread):
                base = self._readings[extended] = self._read(self._cut(clause), base)
        except Exception:  # noqa: BLE001 - an ancestor's own failure is raised only when it is read itself
            return None
        return base

    def _read(self, statements: Sequence[_Statement], base: Optional[_Reading]) -> _Reading:
        """The reading of `base`'s statements (none without it) and then `statements`."""
        if base is None:
            comparisons: Dict[str, Tuple[_Statement, ...]] = {}
            conditions: Dict[str, Optional[str]] = {}
            features: List[str] = []
        else:
            comparisons, conditions, features = base.comparisons.copy(), base.conditions.copy(), base.features
        # Each feature's comparisons, in rule order: a deep rule names many features, and looking each
        # one's comparisons up among all the rule's statements would cost the rule's length per feature.
        changed = set()
        named = len(conditions)
        for statement in statements:
            changed.add(statement[0])
            conditions.setdefault(statement[0], None)
            if len(statement) >= 3:
                name = statement[0].strip()
                comparisons[name] = comparisons.get(name, ()) + (statement,)
                changed.add(name)
        if len(conditions) != named:
            features = sorted(conditions)
        for feature in sorted(changed):
            if feature in conditions:
                conditions[feature] = self._condition(feature, comparisons.get(feature, ()))
        merged = [condition for condition in map(conditions.__getitem__, features) if condition is not None]
        return _Reading(comparisons, conditions, features, " and ".join(merged))

    def _statements_of(self, rule: str, parent: Optional[str], ancestors: Iterator[str]) -> Tuple[_Statement, ...]:
        """The statements of the rule's clauses: its parent's and then its last clause's, when the
        rule is its parent's and one clause more and is cut as those two are."""
        # The rules from this one up to the first whose statements are known or cannot be added to,
        # each with the clause it adds to the next: a tree can be deeper than the recursion limit.
        added: List[Tuple[str, str]] = []
        while rule not in self._rule_statements:
            clause = appended_clause(rule, parent) if parent is not None else None
            if parent is None or clause is None:
                self._rule_statements[rule] = self._cut(rule)
                break
            added.append((rule, clause))
            rule, parent = parent, next(ancestors, None)
        statements = self._rule_statements[rule]
        for extended, clause in reversed(added):
            statements += self._cut(clause)
            self._rule_statements[extended] = statements
        return statements

    def _cut(self, text: str) -> Tuple[_Statement, ...]:
        # A clause recurs down the tree and across its branches: cut once.
        statements = self._cuts.get(text)
        if statements is None:
            statements = self._cuts[text] = tuple(self._statement(piece) for piece in self._split_clauses(text))
        return statements

    def _statement(self, clause: str) -> _Statement:
        statement = self._statements.get(clause)
        if statement is None:
            pieces = tuple(self._split_statement(clause.strip()))
            if len(pieces) >= 4 and pieces[0] == _NEGATION:
                # "not `x` <= t": the feature first, as in every statement, with the negated operator.
                pieces = (pieces[1], f"{_NEGATION} {pieces[2]}") + pieces[3:]
            statement = self._statements[clause] = pieces
        return statement

    def _condition(self, feature: str, comparisons: Tuple[_Statement, ...]) -> Optional[str]:
        """The feature's one condition merged from its comparisons; None for a feature of neither
        kind or one that its comparisons do not bound."""
        key = (feature, comparisons)
        if key in self._conditions:
            return self._conditions[key]
        if feature in self._categorical_tokens:
            condition = _merge_written(feature, comparisons, lambda: self._written_categories(feature))
        elif feature in self._continuous_tokens:
            condition = _merge_continuous(feature, comparisons, self._bound)
        else:
            condition = None
        self._conditions[key] = condition
        return condition

    def _bound(self, token: str) -> Any:
        # A bound stands in every rule below its split: read once.
        bound = self._bounds.get(token)
        if bound is None:
            bound = self._bounds[token] = _bound(token)
        return bound

    def _written_categories(self, feature: str) -> Optional[Dict[str, str]]:
        # Written once per feature: its conditions are merged for many rules of the tree.
        if feature not in self._written:
            self._written[feature] = _written_categories(self._known_categories.get(feature))
        return self._written[feature]


def _values_of(symbol: str, comparisons: Sequence[Sequence[str]]) -> List[str]:
    return [s[2] for s in comparisons if s[1] == symbol]


def _list_text(members: Iterable[str]) -> str:
    """The members, each already written as a rule text writes a value, in code-point order, in brackets:
    a member keeps its quotes and escapes, so that the list reads back to the members' values."""
    return "[" + ", ".join(sorted(members)) + "]"


def _written_categories(categories: Optional[AbstractSet[Any]]) -> Optional[Dict[str, str]]:
    """The known categories' literals by their plain texts; None when the categories are not known or
    hold a missing value, so that a condition names the excluded values."""
    # A missing value is in no list and equals nothing, so the rows it leaves to the excluded values'
    # rule would be lost by naming the categories left instead.
    if categories is None or any(is_missing(value) for value in categories):
        return None
    # The known categories are compared by their plain texts, as the rule writes bare values; the
    # categories left are written as literals, so that a text among them reads back as a text.
    return {value_text(value): rule_text.format_value(value) for value in categories}


def _merge_categorical(feature: str, comparisons: Sequence[Sequence[str]], categories: Optional[AbstractSet[Any]]) -> Optional[str]:
    return _merge_written(feature, comparisons, lambda: _written_categories(categories))


def _merge_written(feature: str, comparisons: Sequence[Sequence[str]],
                   written_categories: Callable[[], Optional[Dict[str, str]]]) -> Optional[str]:
    """`_merge_categorical` with the feature's `_written_categories` asked for only where needed."""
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
    written = written_categories()
    if written is None:
        return cond_simplified
    simp_set = set(written) - neq_cat
    if len(simp_set) == 1:
        return f"{feature} == {written[next(iter(simp_set))]}"
    if len(simp_set) < len(neq_cat):
        return f"{feature} in {_list_text(written[text] for text in simp_set)}"
    return cond_simplified


def _bound(token: str) -> Any:
    """A bound of the rule text as the number it bounds by (`threshold_bound`)."""
    return threshold_bound(int(token) if _INTEGER.fullmatch(token) else float(token))


def _merge_continuous(feature: str, comparisons: Sequence[Sequence[str]],
                      bound: Callable[[str], Any] = _bound) -> Optional[str]:
    """The feature's tightest bounds, each token read as a number by `bound`."""
    leq_cat = [bound(value) for value in _values_of("<=", comparisons)]
    gr_cat = [bound(value) for value in _values_of(">", comparisons)]
    # "not `x` <= t" holds above t and where a value is missing; beside a bound that a missing
    # value fails, it bounds from below like "`x` > t".
    not_leq_cat = [bound(value) for value in _values_of(ABOVE_OR_MISSING, comparisons)]
    if not_leq_cat and not leq_cat and not gr_cat:
        return f"not {feature} <= {value_text(max(not_leq_cat))}"
    gr_cat += not_leq_cat
    leq_string = value_text(min(leq_cat)) if leq_cat else ""
    gr_string = value_text(max(gr_cat)) if gr_cat else ""
    if leq_string and gr_string:
        return f"{gr_string} < {feature} <= {leq_string}"
    if leq_string:
        return f"{feature} <= {leq_string}"
    if gr_string:
        return f"{feature} > {gr_string}"
    return None
