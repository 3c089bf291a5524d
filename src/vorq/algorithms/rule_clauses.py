"""How the segment trees write the clauses of their rule texts.

A clause is a back-quoted feature name, a blank, an operator, a blank and a value text; text
values stand in double quotes. Names and values are quoted by the system's rule-text module, which
escapes backslashes, the enclosing quote character and back-quotes, so that its parser reads back
the very name and value and a value can never end its quotes early. The splitting patterns below
know these escapes: they cut a rule only outside every quoted name and value.
"""
from __future__ import annotations

from typing import Any

from vorq import rule_text
from vorq.kernel_inputs import python_scalar

__all__ = [
    "AND_SPLIT_PATTERN",
    "WHITESPACE_SPLIT_PATTERN",
    "quote_name",
    "quote_value",
    "value_text",
    "write_clause",
]

# The rest of the text, from the match to the end, is whole tokens: plain characters, escape
# pairs, complete double-quoted values and complete back-quoted names. So a match never stands
# inside a quoted part, whatever quote characters the other quoted parts hold.
_OUTSIDE_QUOTES = r'(?=(?:[^"`\\]|\\[\s\S]|"(?:[^"\\]|\\[\s\S])*"|`(?:[^`\\]|\\[\s\S])*`)*$)'
AND_SPLIT_PATTERN = r"\s*and\s*" + _OUTSIDE_QUOTES
WHITESPACE_SPLIT_PATTERN = r"\s+" + _OUTSIDE_QUOTES


def value_text(value: Any) -> str:
    """The default text form of a value: integers in decimal, floats in the shortest form that
    reads back as the same number (30.0, 1e-05, nan), truth values as True / False, text as is."""
    return str(python_scalar(value))


def quote_name(name: Any) -> str:
    """A feature name between back-quotes."""
    return rule_text.quote_name(str(name))


def quote_value(text: str) -> str:
    """A value text between double quotes."""
    return rule_text.quote_text(text, '"')


def write_clause(feature: Any, symbol: str, value: str) -> str:
    """One clause of a rule text: the quoted feature name, the operator and the value text as the
    tree's `get_real_name` wrote it (already quoted when it is not a bare number)."""
    return f"{quote_name(feature)} {symbol} {value}"
