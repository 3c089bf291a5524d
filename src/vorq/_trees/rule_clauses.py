"""How the segment trees write the clauses of their rule texts.

A clause is a back-quoted feature name, a blank, an operator, a blank and a value text. A node's
readable rule (its segment name) writes text values in double quotes, through the tree's value
display; the query engine's mask text, which the dataset evaluates, writes the split value itself,
bare when it is a number or a truth value and otherwise in single quotes. Names and values are
quoted by the system's rule-text module, which escapes backslashes, the enclosing quote character
and back-quotes, so that its parser reads back the very name and value and a value can never end
its quotes early. The splitting patterns below know these escapes: they cut a rule only outside
every quoted name and value.
"""
from __future__ import annotations

import functools
import numbers
import re
from typing import Any, List, Mapping, Optional, Sequence

import numpy as np

from vorq import rule_text
from vorq._kernel_inputs import FLOAT64_EXACT_INTEGERS, python_scalar

__all__ = [
    "ABOVE_OR_MISSING",
    "AND_SPLIT_PATTERN",
    "WHITESPACE_SPLIT_PATTERN",
    "appended_clause",
    "display_value",
    "is_bare_value",
    "join_rule",
    "quote_name",
    "quote_value",
    "split_and_clauses",
    "split_blanks",
    "threshold_bound",
    "value_text",
    "write_clause",
    "write_mask_clause",
]

# The rest of the text, from the match to the end, is whole tokens: plain characters, escape
# pairs, complete double-quoted values and complete back-quoted names. So a match never stands
# inside a quoted part, whatever quote characters the other quoted parts hold.
_OUTSIDE_QUOTES = r'(?=(?:[^"`\\]|\\[\s\S]|"(?:[^"\\]|\\[\s\S])*"|`(?:[^`\\]|\\[\s\S])*`)*$)'
AND_SPLIT_PATTERN = r"\s*and\s*" + _OUTSIDE_QUOTES
WHITESPACE_SPLIT_PATTERN = r"\s+" + _OUTSIDE_QUOTES

# The operator text of a threshold split's right side that holds the rows without a value: the
# clause is written as the negated left clause, "not `x` <= t", which a missing value meets.
_NEGATION = "not "
ABOVE_OR_MISSING = _NEGATION + "<="

_JOIN = " and "
_AND = re.compile(r"and")
_PLAIN_AND = re.compile(r"\s*and\s*")
_PLAIN_BLANKS = re.compile(r"\s+")
_QUOTING = re.compile(r'["`\\]')
_QUOTES = re.compile(r'["`]')
_WHITESPACE_SPLITTER = re.compile(WHITESPACE_SPLIT_PATTERN)


def _split_between_back_quotes(text: str, plain: "re.Pattern[str]") -> Optional[List[str]]:
    """`text` cut by `plain` wherever the rest of the text is whole tokens, for a text whose only
    quote characters are back-quotes (None for any other): the rest is whole tokens exactly where an
    even number of back-quotes follows, so the pieces between back-quotes are cut by the plain
    pattern or not at all, and no cut reaches across a back-quote."""
    if '"' in text or "\\" in text:
        return None
    parts = text.split("`")
    after = len(parts) - 1
    pieces = [""]
    for index, part in enumerate(parts):
        if index:
            pieces[-1] += "`"
        if (after - index) % 2:
            pieces[-1] += part
            continue
        cut = plain.split(part)
        pieces[-1] += cut[0]
        pieces.extend(cut[1:])
    return pieces


def _left_open(text: str, inside: str) -> str:
    """What the text leaves open, read from a place inside the quote character `inside` ("" for
    outside every quoted part): the quote character it ends inside, "" for none, or a backslash when
    its last character is an escape still waiting for the character it escapes."""
    escaped = -1
    for mark in _QUOTING.finditer(text):
        at = mark.start()
        if at == escaped:
            continue
        char = text[at]
        if char == "\\":
            escaped = at + 1
        elif not inside:
            inside = char
        elif char == inside:
            inside = ""
    return "\\" if escaped == len(text) else inside


def appended_clause(rule: str, parent: str) -> Optional[str]:
    """The clause that `join_rule` added to `parent` to write `rule`, when `split_and_clauses` cuts
    the rule into the parent's pieces and then the clause's (each the same up to the blanks at its
    ends), so that a child's rule need not be cut again from its start; None otherwise.

    An "and" is cut where the rest of the text is whole tokens. The rest of the child's rule from a
    place in the parent is the rest of the parent, the joining " and ", then the clause: it is whole
    exactly when the rest of the parent is, if the clause read from outside every quoted part ends
    outside them all and read from inside either quote ends inside some quoted part, and the parent
    does not end in a backslash (which would escape the blank after it). Places in the clause have
    the same rest in both texts."""
    if not parent or parent.endswith("\\") or not rule.startswith(parent) or not rule.startswith(_JOIN, len(parent)):
        return None
    clause = rule[len(parent) + len(_JOIN):]
    if "\\" in clause:
        kept = _keeps_quoting(clause)
    elif '"' not in clause:
        # Back-quotes alone: the reading flips between inside and outside at each of them.
        kept = clause.count("`") % 2 == 0
    else:
        # Without an escape only the quote characters count, in their order: a tree's clauses hold
        # few such sequences, each read once.
        kept = _quote_sequence_kept("".join(_QUOTES.findall(clause)))
    return clause if kept else None


def _keeps_quoting(clause: str) -> bool:
    """Whether the clause, read from outside every quoted part, ends outside them all and, read from
    inside either quote, ends inside some quoted part."""
    return _left_open(clause, "") == "" and _left_open(clause, '"') != "" and _left_open(clause, "`") != ""


@functools.lru_cache(maxsize=1024)
def _quote_sequence_kept(quotes: str) -> bool:
    return _keeps_quoting(quotes)


def split_blanks(clause: str) -> List[str]:
    """The clause cut at its blanks outside quoted parts, as `re.split(WHITESPACE_SPLIT_PATTERN, ...)`
    cuts it."""
    pieces = _split_between_back_quotes(clause, _PLAIN_BLANKS)
    return pieces if pieces is not None else _WHITESPACE_SPLITTER.split(clause)


def split_and_clauses(rule: str) -> List[str]:
    """The rule cut at every "and" (with the blanks around it) outside its quoted parts, as
    `re.split(AND_SPLIT_PATTERN, rule)` cuts it, in time linear in the rule's length for a rule of
    few quoted parts: the pattern checks at every place it tries the rest of the text, which makes a
    long rule cost its length squared.

    Whether the text from a place on is whole tokens depends only on the next quote character or
    backslash at or after it, so that is worked out once per such character, last to first."""
    if "and" not in rule:
        # Most clauses: nothing to cut.
        return [rule]
    pieces = _split_between_back_quotes(rule, _PLAIN_AND)
    if pieces is not None:
        return pieces
    marks = [match.start() for match in _QUOTING.finditer(rule)]
    return _cut_at_whole_ands(rule, marks, _whole_from_marks(rule, marks))


def _whole_from(marks: List[int], whole_from_mark: List[bool], position: int, first_mark: int) -> bool:
    # The text from `position` on is whole tokens; `first_mark` indexes the first mark at or after it.
    mark = first_mark
    while mark < len(marks) and marks[mark] < position:
        mark += 1
    return mark == len(marks) or whole_from_mark[mark]


def _closing_mark(rule: str, marks: List[int], mark: int) -> int:
    """The index of the mark that ends the quoted part opened at mark `mark` (len(marks) for none):
    a quoted part ends at the first of its own quote characters that no backslash escapes."""
    at = marks[mark]
    following = mark + 1
    while following < len(marks):
        inside = marks[following]
        if rule[inside] == "\\":
            if inside + 1 >= len(rule):
                return len(marks)
            following += 1
            while following < len(marks) and marks[following] < inside + 2:
                following += 1
            continue
        if rule[inside] == rule[at]:
            break
        following += 1
    return following


def _whole_from_marks(rule: str, marks: List[int]) -> List[bool]:
    """For each mark (a quote character or backslash of the rule), whether the text from it on is
    whole tokens, worked out last to first, each from the answers after it."""
    whole_from_mark = [False] * len(marks)
    for mark in range(len(marks) - 1, -1, -1):
        at = marks[mark]
        if rule[at] == "\\":
            whole_from_mark[mark] = at + 1 < len(rule) and _whole_from(marks, whole_from_mark, at + 2, mark + 1)
            continue
        following = _closing_mark(rule, marks, mark)
        whole_from_mark[mark] = following < len(marks) and _whole_from(
            marks, whole_from_mark, marks[following] + 1, following + 1)
    return whole_from_mark


def _cut_at_whole_ands(rule: str, marks: List[int], whole_from_mark: List[bool]) -> List[str]:
    # An "and" is cut, with the blanks around it, only where the text after it is whole tokens.
    pieces, start, search = [], 0, 0
    first_mark = 0
    while True:
        found = _AND.search(rule, search)
        if found is None:
            break
        while first_mark < len(marks) and marks[first_mark] < found.end():
            first_mark += 1
        if not _whole_from(marks, whole_from_mark, found.end(), first_mark):
            search = found.start() + 1
            continue
        begin, end = found.start(), found.end()
        while begin > start and rule[begin - 1].isspace():
            begin -= 1
        while end < len(rule) and rule[end].isspace():
            end += 1
        pieces.append(rule[start:begin])
        start = search = end
    pieces.append(rule[start:])
    return pieces


def value_text(value: Any) -> str:
    """The default text form of a value: integers in decimal, floats in the shortest form that
    reads back as the same number (30.0, 1e-05, nan), truth values as True / False, text as is."""
    return str(python_scalar(value))


def threshold_bound(value: Any) -> Any:
    """A threshold as the number a rule bounds by: a float, unless it is an integer of 2**53 or more.
    The splits compare such ids as exact integers, which most floats cannot hold, so the written
    bound keeps the integer and reads back to the same rows."""
    value = python_scalar(value)
    if isinstance(value, int) and not isinstance(value, bool) and abs(value) >= FLOAT64_EXACT_INTEGERS:
        return value
    return float(value)


def quote_name(name: Any) -> str:
    """A feature name between back-quotes."""
    return rule_text.quote_name(str(name))


def quote_value(text: str) -> str:
    """A value text between double quotes."""
    return rule_text.quote_text(text, '"')


def write_clause(feature: Any, symbol: str, value: str) -> str:
    """One clause of a rule text: the quoted feature name, the operator and the value text as the
    tree's `get_real_name` wrote it (already quoted when it is not a bare number); a negated
    operator ("not <=") puts its "not " before the clause."""
    if symbol.startswith(_NEGATION):
        return _NEGATION + write_clause(feature, symbol[len(_NEGATION):], value)
    return f"{quote_name(feature)} {symbol} {value}"


def display_value(afeature: Any, avalue: Any, encoders: Optional[Mapping[Any, Any]], num_dtypes: Sequence[Any]) -> str:
    """A split value as a readable rule writes it: bare for a numeric column or a truth value, otherwise
    (and always when the feature has an encoder, through which the value is decoded) in double quotes."""
    if encoders and afeature in encoders:
        decoded = encoders[afeature].inverse_transform([int(avalue)])[0]
        return quote_value(value_text(decoded))
    text = value_text(avalue)
    # Numbers and truth values stand bare, so that the rule selects the rows it names.
    if afeature in num_dtypes or isinstance(avalue, (bool, np.bool_)):
        return text
    return quote_value(text)


def is_bare_value(value: Any) -> bool:
    """Whether a mask text writes the value without quotes: numbers of any kind and truth values,
    NumPy's boolean among them (it reads back as the truth value it is)."""
    return isinstance(value, (numbers.Number, np.bool_))


def write_mask_clause(feature: Any, symbol: str, value: Any) -> str:
    """One clause of a mask text: the split value itself, bare or in single quotes; a negated
    operator as `write_clause` writes it."""
    if symbol.startswith(_NEGATION):
        return _NEGATION + write_mask_clause(feature, symbol[len(_NEGATION):], value)
    text = value_text(value)
    if not is_bare_value(value):
        text = rule_text.quote_text(text, "'")
    return f"{quote_name(feature)} {symbol} {text}"


def join_rule(parent: Optional[str], clause: str) -> str:
    """A child's rule: its parent's rule and one clause more, or the clause alone under the root."""
    return f"{parent}{_JOIN}{clause}" if parent else clause
