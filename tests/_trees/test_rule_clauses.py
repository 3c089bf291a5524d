"""Cutting a rule text at its "and"s, and a clause at its blanks, outside quoted parts, against the
patterns they stand for."""
import random
import re

import pytest

from vorq._trees.rule_clauses import AND_SPLIT_PATTERN, WHITESPACE_SPLIT_PATTERN, split_and_clauses, split_blanks

PATTERN = re.compile(AND_SPLIT_PATTERN)
BLANKS = re.compile(WHITESPACE_SPLIT_PATTERN)


@pytest.mark.parametrize("rule", [
    "",
    "and",
    " and ",
    "`a` <= 1 and `b` == \"x\"",
    "`brand` == \"candy and sand\" and `c` > 2",  # "and" inside a name and inside a value
    "`a\\`and` == 1 and `b` == \"q\\\"and\\\\\" and x",  # escaped quotes and backslashes
    "\"unclosed and `x` and y",  # a quote that never closes
    "`a` == 1 andand `b` == 2",
    "x\u00a0and\tand\ny",  # other blanks around the word
    "trailing backslash and \\",
    "`n` == \"a\" and `m` == \"b\" and `o` == \"c\"",
    "`x and y` <= 2 and `z` > 1",  # back-quotes only
    "`odd and` count and `of` quotes",  # an odd number of back-quotes
    " `a` == 1  and  `b` <= 2 ",
])
def test_cuts_where_the_pattern_cuts(rule):
    assert split_and_clauses(rule) == PATTERN.split(rule)
    assert split_blanks(rule) == BLANKS.split(rule)


def test_cuts_random_texts_of_quotes_escapes_and_blanks_as_the_pattern_does():
    rng = random.Random(7)
    alphabet = ["a", "n", "d", "and", "and", " ", "  ", "\t", "\u2003", '"', "`", "\\", "x"]
    for _ in range(20000):
        rule = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 16)))
        assert split_and_clauses(rule) == PATTERN.split(rule), rule
        assert split_blanks(rule) == BLANKS.split(rule), rule
