import itertools
import math
import operator
import random
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from vorq.rule_text import (
    Clause,
    Conjunction,
    Disjunction,
    Negation,
    evaluate,
    format_clause,
    format_value,
    parse_condition,
    parse_rule,
    quote_name,
    quote_text,
    split_last_clause,
)


@pytest.mark.parametrize(
    "text, clauses",
    [
        ("", ()),
        ("all", ()),
        ("`age` <= 42.5", (Clause("age", "<=", 42.5),)),
        ("not `age` > 3", (Clause("age", ">", 3, True),)),
        ('`city` == "New York" and not `region` == "Scandinavia"',
         (Clause("city", "==", "New York"), Clause("region", "==", "Scandinavia", True))),
        ("`brand` != 'and' and brand == \"x and y\"", (Clause("brand", "!=", "and"), Clause("brand", "==", "x and y"))),
        ("`home owner` == True and flag != False", (Clause("home owner", "==", True), Clause("flag", "!=", False))),
        ("x > 1e-05 and x < -2.5E+3 and x >= .5 and x <= 7.", (
            Clause("x", ">", 1e-05), Clause("x", "<", -2500.0), Clause("x", ">=", 0.5), Clause("x", "<=", 7.0))),
        ("`n`==-3", (Clause("n", "==", -3),)),
        (r"`t` == 'it\'s' and `t` != 'a\\b' and `t` != '\n\t\x41\u00e9'",
         (Clause("t", "==", "it's"), Clause("t", "!=", "a\\b"), Clause("t", "!=", "\n\tAé"))),
        (r"`t` == 'keeps \d'", (Clause("t", "==", "keeps \\d"),)),
        ("`weird \\` name` == 1", (Clause("weird ` name", "==", 1),)),
        ("0.12 < `a` <= 0.98 and -1 >= b > -inf", (
            Clause("a", ">", 0.12), Clause("a", "<=", 0.98), Clause("b", "<=", -1), Clause("b", ">", -math.inf))),
        ('not `colour` in ["blue", \'it\\\'s\'] and `n` in [1, 2.5, True] and `e` in []', (
            Clause("colour", "in", ("blue", "it's"), True), Clause("n", "in", (1, 2.5, True)), Clause("e", "in", ()))),
        ("inf == inf and `x` <= +inf and `in` != 1", (
            Clause("inf", "==", math.inf), Clause("x", "<=", math.inf), Clause("in", "!=", 1))),
    ],
)
def test_rule_texts_parse_into_clauses(text, clauses):
    assert parse_rule(text) == clauses


def test_user_conditions_take_or_and_parentheses_with_the_usual_precedence():
    tree = parse_condition("a == 1 or b == 2 and not (c == 3 or d == 4)")
    assert tree == Disjunction((
        Clause("a", "==", 1),
        Conjunction((Clause("b", "==", 2), Negation(Disjunction((Clause("c", "==", 3), Clause("d", "==", 4)))))),
    ))


@pytest.mark.parametrize(
    "text, message",
    [
        ("a = 1", 'Unknown operator "="'),
        ("a <> 1", 'Unknown operator "<>"'),
        ("a == 1 & b == 2", 'Unsupported text "&"'),
        ("a == 1 AND b == 2", 'Unsupported text "AND"'),
        ("a == 1 or b == 2", 'Unsupported text "or"'),
        ("(a == 1)", 'Unsupported text "("'),
        ("a ==", "Incomplete condition"),
        ("a == 1 and", "Incomplete condition"),
        ("a", "Incomplete condition"),
        ('a == "open', 'Unsupported text ""open"'),
        ("a == 1.2.3", 'Unsupported text "1.2.3"'),
        ("a == b", 'Unsupported text "b"'),
        ("1 == a", 'Unsupported text "1"'),
        ("a in (1, 2)", 'Unsupported text "("'),
        ("a in [1 2]", 'Unsupported text "2"'),
        ("a in [1,]", 'Unsupported text "]"'),
        ("a in [b]", 'Unsupported text "b"'),
        ("a in [1", "Incomplete condition"),
        ("1 < a", "Incomplete condition"),
        ("1 < a >= 2", 'Unsupported text ">="'),
        ("1 < a == 2", 'Unsupported text "=="'),
        ("not 1 < a <= 2", 'Unsupported text "not"'),
        ("a < -infinity", 'Unsupported text "-infinity"'),
        ("a == @x", 'Unsupported text "@x"'),
        ("a == 1 b == 2", 'Unsupported text "b"'),
    ],
)
def test_text_outside_the_grammar_is_refused_by_name(text, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        parse_rule(text)


def test_or_and_parentheses_are_refused_in_rule_texts_but_not_in_conditions():
    frame = pd.DataFrame({"a": [1, 2, 3]})
    assert evaluate(frame, "(a == 1 or a == 3)").tolist() == [True, False, True]
    with pytest.raises(ValueError):
        parse_rule("(a == 1 or a == 3)")
    with pytest.raises(ValueError, match='Unsupported text "\\)"'):
        parse_condition("(a == 1))")


def test_written_values_and_names_read_back_unchanged():
    rng = random.Random(7)
    alphabet = "ab \\\"'`\n\té東and()"
    for _ in range(300):
        value = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
        name = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))
        for quote in ('"', "'"):
            assert parse_rule(format_clause(name, "==", value, quote)) == (Clause(name, "==", value),)


def test_writer_forms():
    assert quote_name("home owner") == "`home owner`"
    assert quote_text('say "hi" `now` \\') == '"say \\"hi\\" \\`now\\` \\\\"'
    assert quote_text("it's", "'") == "'it\\'s'"
    assert [format_value(v) for v in (3, 2.5, np.float64(0.1), np.int64(7), True, "x")] == ["3", "2.5", "0.1", "7", "True", '"x"']
    assert format_clause("age", "<=", 42.5) == "`age` <= 42.5"


def test_a_missing_column_raises_the_frames_key_error():
    with pytest.raises(KeyError, match="nope"):
        evaluate(pd.DataFrame({"a": [1]}), "`nope` == 1")


def test_every_row_for_all_and_the_empty_text():
    frame = pd.DataFrame({"a": [1, 2]})
    assert evaluate(frame, "").tolist() == [True, True]
    assert evaluate(frame, " all ").tolist() == [True, True]
    assert evaluate(frame.iloc[:0], "a == 1").tolist() == []


# ---------------------------------------------------------------- agreement with pandas' evaluation

FRAME = pd.DataFrame(
    {
        "int": [3, -1, 0, 2, 7, 2],
        "float": [2.5, np.nan, -1.0, 0.0, 1e-05, 2.0],
        "float32": np.array([0.1, 2.5, np.nan, -1.0, 0.0, 1.0], dtype=np.float32),
        "flag": [True, False, True, True, False, False],
        "text": ["b", None, "New York", "and", "a", np.nan],
        "mixed": ["b", 1, None, 2.5, "a", True],
        "cat": pd.Categorical(["b", None, "a", "New York", "b", "a"]),
        "ordered": pd.Categorical(["low", "high", None, "mid", "low", "mid"],
                                  categories=["low", "mid", "high"], ordered=True),
        "numcat": pd.Categorical([1, 2, None, 2, 1, 3]),
        "when": pd.to_datetime(["2020-01-01", None, "2021-06-01", "2020-01-01", "2019-12-31", "2022-02-02"]),
        "home owner": [1, 0, 1, 1, 0, 1],
        "brand and co": ["x", "y", "x", "z", "x", "y"],
    }
)
OPERATORS = ["==", "!=", "<", "<=", ">", ">="]
LITERALS = [0, 2, -1, 2.5, 1e-05, 0.1, True, False, "b", "a", "New York", "and", "mid", "x", "2020-01-01"]


def pandas_mask(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return FRAME.eval(text).to_numpy(dtype=bool)


def clause_cases():
    for column, op, literal in itertools.product(FRAME.columns, OPERATORS, LITERALS):
        yield format_clause(column, op, literal)
        if isinstance(literal, str):
            yield format_clause(column, op, literal, quote="'")


def evaluated_by_pandas(texts):
    cases = []
    for text in texts:
        try:
            cases.append((text, pandas_mask(text)))
        except Exception:
            continue
    return cases


def _date_equality(text):
    """Whether the clause tests a column of times for equality with a text: pandas' evaluation matches
    the text against the times' values, which pandas 3 no longer reads as the time it names, while its
    comparison operators still do (`test_a_time_equals_the_time_its_text_names` states the rule)."""
    clause = parse_rule(text)[0]
    return clause.column == "when" and clause.operator in ("==", "!=") and isinstance(clause.value, str)


SUCCEEDING = [(text, mask) for text, mask in evaluated_by_pandas(clause_cases()) if not _date_equality(text)]


def test_the_table_covers_every_column_kind():
    covered = {parse_rule(text)[0].column for text, _ in SUCCEEDING}
    assert covered == set(FRAME.columns)
    assert len(SUCCEEDING) > 400


def test_clauses_give_the_masks_of_pandas_evaluation_wherever_it_succeeds():
    mismatches = []
    for text, expected in SUCCEEDING:
        clause = parse_rule(text)[0]
        if clause.column == "numcat" and clause.operator == "!=":
            continue  # see test_a_missing_category_is_unequal_to_every_literal
        if not np.array_equal(evaluate(FRAME, text), expected):
            mismatches.append(text)
    assert mismatches == []


@pytest.mark.parametrize("op", ["==", "!="])
@pytest.mark.parametrize("quote", ['"', "'"])
def test_a_time_equals_the_time_its_text_names(op, quote):
    expected = FRAME["when"] == pd.Timestamp("2020-01-01")
    expected = expected if op == "==" else ~expected
    assert evaluate(FRAME, format_clause("when", op, "2020-01-01", quote=quote)).tolist() == expected.tolist()


def test_combined_clauses_agree_with_pandas_evaluation():
    rng = random.Random(3)
    usable = [text for text, _ in SUCCEEDING if not text.startswith("`numcat` !=")]
    for _ in range(300):
        picked = rng.sample(usable, rng.randint(1, 3))
        text = " and ".join(("not " if rng.random() < 0.4 else "") + clause for clause in picked)
        assert np.array_equal(evaluate(FRAME, text), pandas_mask(text)), text
    for _ in range(100):
        a, b, c = rng.sample(usable, 3)
        text = f"({a} or not {b}) and {c}"
        assert np.array_equal(evaluate(FRAME, text), pandas_mask(text)), text


def test_a_missing_category_is_unequal_to_every_literal():
    # Missing values meet "!=" in every column kind, numbered categories included.
    assert evaluate(FRAME, "`numcat` != 1").tolist() == [False, True, True, True, False, True]


@pytest.mark.parametrize(
    "text",
    ['`int` < "b"', "`text` < 1", '`flag` >= "a"', '`cat` < "a"', '`ordered` < "none"', "`when` > 5", "`mixed` < 1",
     '`float` > "2"'],
)
def test_ordering_text_against_numbers_is_a_type_error(text):
    with pytest.raises(TypeError):
        evaluate(FRAME, text)


@pytest.mark.parametrize(
    "text, expected",
    [
        ('`int` == "3"', [False] * 6),
        ('`int` != "3"', [True] * 6),
        ("`text` == 3", [False] * 6),
        ('`when` == "not a date"', [False] * 6),
        ('`when` != "not a date"', [True] * 6),
        ("`float` != 2.5", [False, True, True, True, True, True]),
        ("`float` <= 2.5", [True, False, True, True, True, True]),
        ('`text` != "b"', [False, True, True, True, True, True]),
        ('`text` >= "b"', [True, False, False, False, False, False]),
        ('`ordered` > "low"', [False, True, False, True, False, True]),
    ],
)
def test_typed_comparison(text, expected):
    assert evaluate(FRAME, text).tolist() == expected


def test_nullable_columns_treat_missing_like_nan():
    frame = pd.DataFrame({"n": pd.array([1, None, 3], dtype="Int64"), "s": pd.array(["a", None, "c"], dtype="string")})
    assert evaluate(frame, "n > 1").tolist() == [False, False, True]
    assert evaluate(frame, "n != 1").tolist() == [False, True, True]
    assert evaluate(frame, 's == "a"').tolist() == [True, False, False]
    assert evaluate(frame, 's != "a"').tolist() == [False, True, True]
    assert evaluate(frame, "n == \"a\"").tolist() == [False, False, False]


def test_objects_without_a_truth_value_count_as_missing():
    frame = pd.DataFrame({"o": pd.Series(["a", pd.NA, "c"], dtype=object)})
    assert evaluate(frame, 'o == "a"').tolist() == [True, False, False]
    assert evaluate(frame, 'o != "a"').tolist() == [False, True, True]
    assert evaluate(frame, 'o > "a"').tolist() == [False, False, True]


def test_timezone_aware_dates_compare_with_local_texts():
    frame = pd.DataFrame({"d": pd.to_datetime(["2024-01-01 10:00", "2024-01-02 10:00"]).tz_localize("Europe/Paris")})
    assert evaluate(frame, 'd < "2024-01-02"').tolist() == [True, False]
    assert evaluate(frame, 'd == "2024-01-01 09:00+00:00"').tolist() == [True, False]


def test_a_repeated_column_name_means_its_last_column():
    frame = pd.concat([pd.DataFrame({"y": [1, 2]}), pd.Series([5, 6], name="y")], axis=1)
    assert evaluate(frame, "y == 5").tolist() == [True, False]


@pytest.mark.parametrize(
    "rule, split",
    [
        ("`a` == 1 and `b` <= 2.5", ("`a` == 1", "`b` <= 2.5")),
        ("`a` == 1 and not `b` <= 2.5 and `c` != 'x and y'", ("`a` == 1 and not `b` <= 2.5", "`c` != 'x and y'")),
        ("`and` == 'and'  and   `b and c` > 1", ("`and` == 'and'", "`b and c` > 1")),
        ("not `a` == 1 and not `b` == 2", ("not `a` == 1", "not `b` == 2")),
        ("0.5 < `a` <= 1.0 and not `b` in [1, 2]", ("0.5 < `a` <= 1.0", "not `b` in [1, 2]")),
        ("0.5 < `a` <= 1.0", None),
        ("`a` == 1", None),
        ("", None),
        ("all", None),
        ("`a` == 1 or `b` == 2", None),
        ("`a` == 1 and", None),
    ],
)
def test_split_last_clause(rule, split):
    assert split_last_clause(rule) == split


def range_and_list_cases():
    for column in ("int", "float", "float32", "home owner"):
        for low, high in ((-1, 2), (0.0, 2.5), (1e-05, 7), (-math.inf, 0.1)):
            yield f"{format_value(low)} < {quote_name(column)} <= {format_value(high)}"
            yield f"{format_value(high)} >= {quote_name(column)} > {format_value(low)}"
    for column in FRAME.columns:
        for values in ([], ["b", "a"], [2, 0], [True], ["New York", 2.5, "x"]):
            yield format_clause(column, "in", values)
            yield "not " + format_clause(column, "in", values, quote="'")


@pytest.mark.parametrize("text, expected", evaluated_by_pandas(range_and_list_cases()))
def test_ranges_and_lists_give_the_masks_of_pandas_evaluation(text, expected):
    assert evaluate(FRAME, text).tolist() == expected.tolist()


@pytest.mark.parametrize("values", [[], ["it's", 'say "hi"', "a\\b", "x`y", "\n"], [1, -2.5, True, "1"]])
def test_written_lists_read_back(values):
    for quote in ('"', "'"):
        assert parse_rule("not " + format_clause("c", "in", values, quote)) == (Clause("c", "in", tuple(values), True),)


OPERATOR_FUNCTIONS = {"==": operator.eq, "!=": operator.ne, "<": operator.lt, "<=": operator.le, ">": operator.gt,
                      ">=": operator.ge}
IDS = pd.DataFrame({
    "id": np.array([0, 2**60, 2**60 + 1, -(2**63), 2**63 - 1, -7], dtype=np.int64),
    "unsigned": np.array([0, 2**60, 2**60 + 1, 2**64 - 1, 1, 7], dtype=np.uint64),
    "truth": np.array([True, False, True, True, False, True]),
    "nullable truth": pd.array([False, True, True, False, False, True], dtype="boolean"),
})
# Integers that float64 cannot tell apart from their neighbours, some beyond each column's type (truth values
# meet them as 0 and 1), and floats, which meet the column in float64 as NumPy compares them.
ID_LITERALS = [2**60, 2**60 + 1, 2**60 - 1, 2**63, 2**63 - 1, -(2**63), -(2**63) - 1, 2**64, 2**64 - 1, -1, -7,
               1.152921504606847e18, 2.0**60 + 512.5, -7.5, 1e30, math.inf]


@pytest.mark.parametrize("column", list(IDS.columns))
def test_integer_columns_compare_exactly_with_integers(column):
    for op, literal in itertools.product(OPERATORS, ID_LITERALS):
        text = f"`{column}` {op} {literal!r}"
        compared = OPERATOR_FUNCTIONS[op]
        if isinstance(literal, int):
            expected = [compared(int(value), literal) for value in IDS[column].tolist()]
        else:
            expected = [compared(float(value), literal) for value in IDS[column].tolist()]
        assert evaluate(IDS, text).tolist() == expected, text
