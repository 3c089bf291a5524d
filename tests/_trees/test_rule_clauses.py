"""Cutting a rule text at its "and"s, and a clause at its blanks, outside quoted parts, against the
patterns they stand for; a child's rule cut as its parent's pieces and its last clause's."""
import random
import re

import pytest

from vorq._trees.rule_clauses import (
    AND_SPLIT_PATTERN,
    WHITESPACE_SPLIT_PATTERN,
    appended_clause,
    join_rule,
    split_and_clauses,
    split_blanks,
)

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


def cut_apart(parent, clause):
    """The pattern's pieces of the joined rule, and those of the parent then the clause, each
    stripped of the blanks at its ends (which the statements of the pieces drop)."""
    joined = [piece.strip() for piece in PATTERN.split(join_rule(parent, clause))]
    return joined, [piece.strip() for piece in PATTERN.split(parent) + PATTERN.split(clause)]


@pytest.mark.parametrize("parent, clause, kept", [
    ("`a` <= 1", "`b` == 2", True),
    ('`a` == "x and y"', '`b and c` != "it\'s \\"q\\" and `r`"', True),
    ("`a` <= 1 and `b` > 2", "`c` == \"v\" and `d` == 1", True),  # a clause that is cut itself
    ("`a` == 1 ", "`b` == 2", True),  # blanks at the seam belong to neither piece
    ("x and", "y", True),
    ('`a` == "open and', 'b" and `c` == 1', False),  # the clause closes the parent's quote
    ("`a and", "b` == 1", False),  # an odd number of back-quotes
    ("`a` == \\", "`b` == 1", False),  # the parent's backslash would escape the blank after it
    ("`a` == 1", "`b` == \\", False),  # a clause that ends in a lone escape
    ("", "`b` == 1", False),  # under the root the clause is the whole rule
])
def test_a_childs_rule_is_cut_as_its_parents_pieces_and_its_clauses(parent, clause, kept):
    rule = join_rule(parent, clause)
    assert appended_clause(rule, parent) == (clause if kept else None)
    if kept:
        joined, apart = cut_apart(parent, clause)
        assert joined == apart


@pytest.mark.parametrize("rule, parent", [
    ("`a` <= 1 and `b` == 2", "`a` <= 2"),  # not the parent's text
    ("`a` <= 1 or `b` == 2", "`a` <= 1"),  # not joined by " and "
    ("`a` <= 1", "`a` <= 1"),
])
def test_a_rule_that_does_not_extend_the_parent_has_no_appended_clause(rule, parent):
    assert appended_clause(rule, parent) is None


def test_random_parents_and_clauses_are_cut_apart_only_where_the_pattern_agrees():
    rng = random.Random(11)
    alphabet = ["a", "n", "d", "and", " and ", " ", "\t", '"', "`", "\\", "x"]
    kept = 0
    for _ in range(20000):
        parent, clause = ("".join(rng.choice(alphabet) for _ in range(rng.randint(1, 12))) for _ in range(2))
        if appended_clause(join_rule(parent, clause), parent) is not None:
            kept += 1
            joined, apart = cut_apart(parent, clause)
            assert joined == apart, (parent, clause)
    # Both outcomes are met, so the agreement above is tested on texts of every kind of quoting.
    assert 0 < kept < 20000
