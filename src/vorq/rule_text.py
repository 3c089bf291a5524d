"""Rule texts: the system's row conditions, written, read and evaluated by one grammar.

A rule text is a conjunction of clauses such as `age` <= 42.5 or `city` == "Paris", each
optionally preceded by "not "; "all" and the empty text select every row. The simplified rules of
the segment trees also write ranges, 0.5 < `age` <= 42.5, and lists, `city` in ["Paris", "Rome"].
Conditions that users write may also combine clauses with "or" and group them with parentheses:

    condition  := disjunction
    disjunction:= conjunction ("or" conjunction)*
    conjunction:= negation ("and" negation)*
    negation   := "not" negation | "(" disjunction ")" | comparison
    comparison := name operator literal | name "in" list | number order name order literal
    name       := `back-quoted name` | bare identifier
    operator   := "==" | "!=" | order
    order      := "<" | "<=" | ">" | ">="   (both orders of a range point the same way)
    list       := "[" [literal ("," literal)*] "]"
    literal    := number | 'text' | "text" | True | False | inf | nan

A range reads as its two clauses (`age` > 0.5 and `age` <= 42.5), so a rule text may not negate
one; a list clause holds a tuple of values and selects the rows equal to one of them.

Rule texts are never handed to an expression engine: clauses are evaluated by column lookup and
a comparison typed by the column's dtype, so a value or a column name can never turn into code.
"""
from __future__ import annotations

import functools
import operator
import re
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import pandas as pd

from vorq._kernel_inputs import python_scalar

__all__ = [
    "Clause",
    "Conjunction",
    "Disjunction",
    "Negation",
    "compare",
    "evaluate",
    "format_clause",
    "format_list",
    "format_value",
    "lookup_column",
    "parse_condition",
    "parse_rule",
    "quote_name",
    "quote_text",
    "split_last_clause",
]

LiteralValue = Union[bool, int, float, str]
ClauseValue = Union[LiteralValue, Tuple[LiteralValue, ...]]

OPERATORS: Dict[str, Callable] = {
    "==": operator.eq,
    "!=": operator.ne,
    "<": operator.lt,
    "<=": operator.le,
    ">": operator.gt,
    ">=": operator.ge,
}

# The order of a range's lower bound, seen from the column: 0.5 < `a` means `a` > 0.5.
_FLIPPED = {"<": ">", "<=": ">=", ">": "<", ">=": "<="}
# Texts that stand for every row rather than for a condition.
_EVERY_ROW = ("", "all")


class Clause(NamedTuple):
    """One comparison of a column with a literal, or with a tuple of literals for the operator "in";
    `negated` when "not " precedes it."""

    column: str
    operator: str
    value: ClauseValue
    negated: bool = False


class Negation(NamedTuple):
    operand: "Node"


class Conjunction(NamedTuple):
    """Every operand holds; no operands selects every row."""

    operands: Tuple["Node", ...]


class Disjunction(NamedTuple):
    operands: Tuple["Node", ...]


Node = Union[Clause, Negation, Conjunction, Disjunction]


# ---------------------------------------------------------------- writing


def quote_name(name: str) -> str:
    """A column name between back-quotes, with backslashes and back-quotes escaped."""
    return "`" + name.replace("\\", "\\\\").replace("`", "\\`") + "`"


def quote_text(text: str, quote: str = '"') -> str:
    """A text value between `quote` characters, escaped so that the parser reads back `text`."""
    escaped = text.replace("\\", "\\\\").replace(quote, "\\" + quote).replace("`", "\\`")
    return quote + escaped + quote


def format_value(value, quote: str = '"') -> str:
    """A literal as a rule text writes it: texts quoted and escaped, numbers and booleans bare."""
    value = python_scalar(value)
    if isinstance(value, str):
        return quote_text(value, quote)
    return str(value)


def format_list(values, quote: str = '"') -> str:
    """Literals as a list clause writes them: each as `format_value` writes it, in brackets."""
    return "[" + ", ".join(format_value(value, quote) for value in values) + "]"


def format_clause(column: str, op: str, value, quote: str = '"') -> str:
    """One clause: the back-quoted column, the operator and the literal (a list for "in"), separated
    by blanks."""
    written = format_list(value, quote) if op == "in" else format_value(value, quote)
    return f"{quote_name(column)} {op} {written}"


# ---------------------------------------------------------------- reading

_TOKEN = re.compile(
    r"""
    (?P<space>\s+)
    |(?P<name>`(?:[^`\\]|\\.)*`)
    |(?P<text>'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")
    |(?P<number>[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?(?![\w.])|[+-](?:inf|nan)(?![\w.]))
    |(?P<word>[^\W\d]\w*)
    |(?P<operator>[=!<>]+)
    |(?P<paren>[()])
    |(?P<bracket>[\[\],])
    """,
    re.VERBOSE | re.DOTALL,
)
_KEYWORDS = {"and", "or", "not", "in", "True", "False"}
# Bare words that stand for floats where a literal is expected, as the system writes them.
_FLOAT_WORDS = ("inf", "nan")
# Parentheses and "not" nest at most this deep: the parser and the evaluation recurse once per level,
# and a condition far deeper than anyone writes would otherwise exhaust the interpreter's stack.
MAX_NESTING = 100
_NAME_ESCAPE = re.compile(r"\\([\\`])")
_TEXT_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|[0-7]{1,3}|.)", re.DOTALL)
# The interpreter's escapes of a string literal, plus the escaped back-quote that the writer emits.
_SIMPLE_ESCAPES = {
    "\\": "\\", "'": "'", '"': '"', "`": "`", "\n": "",
    "a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v",
}


class _Token(NamedTuple):
    kind: str  # name, text, number, word, operator, paren, bracket
    text: str
    start: int  # where the token stands in the condition


def _unsupported(condition: str, piece: str) -> ValueError:
    return ValueError(f'Unsupported text "{piece}" in condition "{condition}"')


def _tokenise(condition: str) -> Iterator[_Token]:
    """The tokens in order; produced lazily, so the first fault in reading order is the one named."""
    position = 0
    while position < len(condition):
        match = _TOKEN.match(condition, position)
        if match is None:
            rest = condition[position:]
            piece = rest if rest[0] in "`'\"" else rest.split()[0]
            raise _unsupported(condition, piece)
        if match.lastgroup != "space":
            yield _Token(match.lastgroup, match.group(), match.start())
        position = match.end()


def _decode_text(token: str, condition: str) -> str:
    def replace(match):
        code = match.group(1)
        if code in _SIMPLE_ESCAPES:
            return _SIMPLE_ESCAPES[code]
        try:
            if code[0] in "xuU":
                return chr(int(code[1:], 16))
            if code[0] in "01234567":
                return chr(int(code, 8))
        except ValueError:
            raise _unsupported(condition, token) from None
        # Like the interpreter, an unknown escape keeps its backslash.
        return "\\" + code

    return _TEXT_ESCAPE.sub(replace, token[1:-1])


def _literal(token: _Token, condition: str) -> LiteralValue:
    if token.kind == "text":
        return _decode_text(token.text, condition)
    if token.kind == "number":
        if any(mark in token.text for mark in ".eEin"):
            return float(token.text)
        return int(token.text)
    if token.kind == "word" and token.text in ("True", "False"):
        return token.text == "True"
    if token.kind == "word" and token.text in _FLOAT_WORDS:
        return float(token.text)
    raise _unsupported(condition, token.text)


class _Parser:
    """Recursive descent over the tokens; `grouping` admits "or" and parentheses."""

    def __init__(self, condition: str, grouping: bool):
        self.condition = condition
        self.grouping = grouping
        self.tokens = _tokenise(condition)
        self.next = next(self.tokens, None)
        self.depth = 0

    def peek(self) -> Optional[_Token]:
        return self.next

    def take(self) -> _Token:
        token = self.next
        if token is None:
            raise ValueError(f'Incomplete condition "{self.condition}"')
        self.next = next(self.tokens, None)
        return token

    def at(self, kind: str, text: str) -> bool:
        token = self.peek()
        return token is not None and token.kind == kind and token.text == text

    def parse(self) -> Node:
        node = self.disjunction()
        if self.peek() is not None:
            raise _unsupported(self.condition, self.peek().text)
        return node

    def disjunction(self) -> Node:
        operands = [self.conjunction()]
        while self.at("word", "or"):
            self.grouping_allowed()
            self.take()
            operands.append(self.conjunction())
        return operands[0] if len(operands) == 1 else Disjunction(tuple(operands))

    def conjunction(self) -> Node:
        # A flat chain of "and" is read in a loop, whatever its length: only brackets and "not" nest.
        operands = self.negation()
        while self.at("word", "and"):
            self.take()
            operands.extend(self.negation())
        return _joined(operands)

    def negation(self) -> List[Node]:
        """The operands of the conjunction that the next clause adds: one, or the two of a range."""
        if self.at("word", "not"):
            negation = self.take()
            if self.grouping:
                return [Negation(self.nested(lambda: _joined(self.negation())))]
            clauses = self.comparison()
            if len(clauses) > 1:
                raise _unsupported(self.condition, negation.text)
            return [clauses[0]._replace(negated=True)]
        if self.at("paren", "("):
            self.grouping_allowed()
            self.take()
            node = self.nested(self.disjunction)
            closing = self.take()
            if closing.text != ")":
                raise _unsupported(self.condition, closing.text)
            return [node]
        return list(self.comparison())

    def nested(self, parse: Callable[[], Node]) -> Node:
        self.depth += 1
        if self.depth > MAX_NESTING:
            raise ValueError(
                f'Condition "{self.condition}" nests parentheses and "not" deeper than {MAX_NESTING} levels'
            )
        node = parse()
        self.depth -= 1
        return node

    def grouping_allowed(self) -> None:
        if not self.grouping:
            raise _unsupported(self.condition, self.peek().text)

    def comparison(self) -> Tuple[Clause, ...]:
        first = self.take()
        if first.kind == "number":
            return self.range(first)
        column = self.column(first)
        if self.at("word", "in"):
            self.take()
            return (Clause(column, "in", self.values()),)
        op = self.operator()
        return (Clause(column, op, _literal(self.take(), self.condition)),)

    def column(self, name: _Token) -> str:
        if name.kind == "name":
            return _NAME_ESCAPE.sub(r"\1", name.text[1:-1])
        if name.kind == "word" and name.text not in _KEYWORDS:
            return name.text
        raise _unsupported(self.condition, name.text)

    def operator(self) -> str:
        op = self.take()
        if op.kind != "operator":
            raise _unsupported(self.condition, op.text)
        if op.text not in OPERATORS:
            raise ValueError(f'Unknown operator "{op.text}"')
        return op.text

    def range(self, lower: _Token) -> Tuple[Clause, ...]:
        """lower, an order, the column, the same order again and the upper literal: two clauses."""
        token = self.peek()
        if token is None or token.kind != "operator" or token.text not in _FLIPPED:
            raise _unsupported(self.condition, lower.text)
        first = self.operator()
        column = self.column(self.take())
        second = self.operator()
        if second not in _FLIPPED or second[0] != first[0]:
            raise _unsupported(self.condition, second)
        upper = _literal(self.take(), self.condition)
        return (Clause(column, _FLIPPED[first], _literal(lower, self.condition)), Clause(column, second, upper))

    def values(self) -> Tuple[LiteralValue, ...]:
        opening = self.take()
        if opening.text != "[":
            raise _unsupported(self.condition, opening.text)
        values: List[LiteralValue] = []
        if self.at("bracket", "]"):
            self.take()
            return ()
        while True:
            values.append(_literal(self.take(), self.condition))
            separator = self.take()
            if separator.text == "]":
                return tuple(values)
            if separator.text != ",":
                raise _unsupported(self.condition, separator.text)


def _joined(operands: List[Node]) -> Node:
    return operands[0] if len(operands) == 1 else Conjunction(tuple(operands))


@functools.lru_cache(maxsize=4096)
def _parse(condition: str, grouping: bool) -> Node:
    if condition.strip() in _EVERY_ROW:
        return Conjunction(())
    return _Parser(condition, grouping).parse()


def parse_condition(condition: str) -> Node:
    """The tree of a condition in the full grammar (with "or" and parentheses)."""
    return _parse(condition, True)


def parse_rule(rule: str) -> Tuple[Clause, ...]:
    """The clauses of a rule text, in order; none for "all" and the empty text."""
    node = _parse(rule, False)
    return node.operands if isinstance(node, Conjunction) else (node,)


@functools.lru_cache(maxsize=4096)
def split_last_clause(rule: str) -> Optional[Tuple[str, str]]:
    """A rule text of two clauses or more as (the text before its last " and ", its last clause),
    both as written; None for a rule of one clause and for a text that is not a rule text.

    A node's rule is its parent's rule and one clause more, so the parent's row mask can serve
    every rule that a child or a candidate split writes below it."""
    try:
        parse_rule(rule)
    except ValueError:
        return None
    # A rule text holds "and" as a word only between its clauses: quoted names and values are
    # tokens of their own, and a bare name "and" is refused by the parser.
    joints = [token for token in _tokenise(rule) if token.kind == "word" and token.text == "and"]
    if not joints:
        return None
    last_and = joints[-1]
    return rule[: last_and.start].rstrip(), rule[last_and.start + len("and"):].lstrip()


# ---------------------------------------------------------------- evaluating


def evaluate(frame: pd.DataFrame, condition: str) -> np.ndarray:
    """The boolean row mask of `condition` over `frame`, one entry per row in row order."""
    return _mask(frame, parse_condition(condition))


def _mask(frame: pd.DataFrame, node: Node) -> np.ndarray:
    if isinstance(node, Clause):
        mask = _clause_mask(lookup_column(frame, node.column), node)
        return ~mask if node.negated else mask
    if isinstance(node, Negation):
        return ~_mask(frame, node.operand)
    if not node.operands:
        return np.ones(len(frame.index), dtype=bool)
    masks = iter(node.operands)
    combined = _mask(frame, next(masks))
    join = np.logical_and if isinstance(node, Conjunction) else np.logical_or
    for operand in masks:
        join(combined, _mask(frame, operand), out=combined)
    return combined


def _clause_mask(column: pd.Series, clause: Clause) -> np.ndarray:
    if not isinstance(clause.value, tuple):
        return compare(column, clause.operator, clause.value)
    # A list selects the rows equal to one of its values, so a missing value is in no list.
    mask = np.zeros(len(column.index), dtype=bool)
    for value in clause.value:
        mask |= compare(column, "==", value)
    return mask


def lookup_column(frame: pd.DataFrame, name: str) -> pd.Series:
    """The column a condition means by `name`; a missing column raises the frame's KeyError."""
    column = frame[name]
    if isinstance(column, pd.DataFrame):
        # A repeated label (a feature named like the target) means its last column.
        column = column.iloc[:, -1]
    return column


def compare(column: pd.Series, op: str, value: LiteralValue) -> np.ndarray:
    """`column` compared element-wise with a literal, as a NumPy boolean array.

    Missing values meet no comparison except "!=". A text compared with a column of another
    kind is unequal in every row, and ordering them is a type error."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return _compare_categorical(column.array, op, value)
    if isinstance(dtype, pd.DatetimeTZDtype) or (isinstance(dtype, np.dtype) and dtype.kind in "mM"):
        return _compare_datetimelike(column, op, value)
    # Truth values meet an integer as the numbers 0 and 1 do, and so an integer beyond int64 as the
    # integer columns meet it (NumPy 2 would refuse to convert it).
    integer = isinstance(value, int) and not isinstance(value, bool)
    if not isinstance(dtype, np.dtype):
        truths = isinstance(dtype, pd.BooleanDtype) and integer
        return _compare_extension(column.array.astype("Int8") if truths else column.array, op, value)
    values = column.to_numpy()
    if dtype.kind in "biufc":
        if isinstance(value, str):
            return _mismatch(len(values), op, dtype, value)
        if dtype.kind in "biu" and integer:
            return _compare_integers(values.view(np.uint8) if dtype.kind == "b" else values, op, value)
        if dtype == np.float32:
            # A literal meets a float32 column at float32 precision, as the stored values were rounded.
            value = np.float32(value)
        return OPERATORS[op](values, value)
    return _compare_objects(values, op, value)


def _compare_integers(values: np.ndarray, op: str, value: int) -> np.ndarray:
    """An integer column against an integer literal, exactly: ids above 2**53 that differ by one
    stay apart, and a literal beyond the column's type (which NumPy would compare in float64, or
    refuse) lies above or below every value."""
    limits = np.iinfo(values.dtype)
    if value > limits.max or value < limits.min:
        above = value > limits.max
        holds = {"==": False, "!=": True, "<": above, "<=": above, ">": not above, ">=": not above}[op]
        return np.full(len(values), holds, dtype=bool)
    return OPERATORS[op](values, values.dtype.type(value))


def _mismatch(length: int, op: str, dtype, value) -> np.ndarray:
    if op == "==":
        return np.zeros(length, dtype=bool)
    if op == "!=":
        return np.ones(length, dtype=bool)
    raise TypeError(f"Invalid comparison between dtype={dtype} and {type(value).__name__}")


def _compare_objects(values: np.ndarray, op: str, value: LiteralValue) -> np.ndarray:
    if op in ("==", "!="):
        try:
            result = OPERATORS[op](values, value)
        except TypeError:
            result = None  # a value without a truth value (pd.NA): compare the present values only
        if isinstance(result, np.ndarray) and result.shape == values.shape:
            return result.astype(bool, copy=False)
    present = ~pd.isna(values)
    result = np.full(len(values), op == "!=")
    result[present] = OPERATORS[op](values[present], value)
    return result


def _compare_categorical(values: pd.Categorical, op: str, value: LiteralValue) -> np.ndarray:
    codes = values.codes
    try:
        position = values.categories.get_loc(value)
    except (KeyError, TypeError):
        position = None
    if op in ("==", "!="):
        if position is None:
            return _mismatch(len(codes), op, values.dtype, value)
        equal = codes == position
        return equal if op == "==" else ~equal
    if not values.ordered:
        raise TypeError("Unordered Categoricals can only compare equality or not")
    if position is None:
        raise TypeError(f"Invalid comparison between dtype=category and {type(value).__name__}")
    return OPERATORS[op](codes, position) & (codes != -1)


def _compare_datetimelike(column: pd.Series, op: str, value: LiteralValue) -> np.ndarray:
    if not isinstance(value, str):
        return _mismatch(len(column), op, column.dtype, value)
    try:
        scalar = _datetimelike_scalar(value, column.dtype)
    except ValueError:
        if op in ("==", "!="):
            # A text that names no instant equals no date.
            return _mismatch(len(column), op, column.dtype, value)
        raise
    return np.asarray(OPERATORS[op](column.array, scalar), dtype=bool)


def _datetimelike_scalar(text: str, dtype):
    if isinstance(dtype, np.dtype) and dtype.kind == "m":
        return pd.Timedelta(text)
    stamp = pd.Timestamp(text)
    zone = getattr(dtype, "tz", None)
    if zone is not None:
        stamp = stamp.tz_localize(zone) if stamp.tzinfo is None else stamp.tz_convert(zone)
    return stamp


def _compare_extension(values, op: str, value: LiteralValue) -> np.ndarray:
    result = OPERATORS[op](values, value)
    if isinstance(result, pd.api.extensions.ExtensionArray):
        return result.to_numpy(dtype=bool, na_value=op == "!=")
    return np.asarray(result, dtype=bool)
