"""One simplifier kept over many rules of a tree against a fresh simplification of each rule: what
it keeps from earlier rules never changes a later rule's text."""
import random
import re

import pytest

from vorq._trees.rule_clauses import AND_SPLIT_PATTERN, WHITESPACE_SPLIT_PATTERN, quote_name, quote_value
from vorq._trees.rule_simplification import RuleSimplifier, simplify_rule

AND = re.compile(AND_SPLIT_PATTERN)
BLANKS = re.compile(WHITESPACE_SPLIT_PATTERN)
CATEGORICAL = ["city", "plan and tier", "k", "odd `name`"]
CONTINUOUS = ["age", "x y", "id"]
CATEGORIES = {"city": {"Paris", "Rome", 'a "quoted" and text'}, "k": {1, 2, 3}, "plan and tier": {"a", "b", None}}


def simplifier():
    return RuleSimplifier(CATEGORICAL, CONTINUOUS, CATEGORIES, AND, BLANKS)


def fresh(rule):
    return simplify_rule(rule, CATEGORICAL, CONTINUOUS, CATEGORIES, AND, BLANKS)


def random_clause(rng):
    name = rng.choice(CATEGORICAL + CONTINUOUS + ["unlisted"])
    if name in CONTINUOUS:
        bound = rng.choice(["1", "-2", "2.5", "1e-05", "nan", "9007199254740993", str(rng.uniform(-9, 9))])
        return f"{quote_name(name)} {rng.choice(['<=', '>'])} {bound}"
    value = rng.choice(["1", "2", "3", quote_value("Paris"), quote_value("Rome"), quote_value('a "quoted" and text'),
                        quote_value("a"), quote_value("b"), quote_value("it's and `that`")])
    return f"{quote_name(name)} {rng.choice(['==', '!='])} {value}"


@pytest.mark.parametrize("rules", [
    # Each rule its parent's and one clause more, and the same clauses in other rules and orders.
    ["`age` <= 40", "`age` <= 40 and `city` != \"Paris\"", "`age` <= 40 and `city` != \"Paris\" and `age` > 3",
     "`city` != \"Paris\" and `age` <= 40", "`age` <= 40 and `city` != \"Paris\" and `city` != \"Rome\""],
    # Names and values that hold "and", blanks and quotes; a feature of neither kind.
    ["`plan and tier` != \"a\"", "`plan and tier` != \"a\" and `x y` > 1.5",
     "`plan and tier` != \"a\" and `x y` > 1.5 and `unlisted` == 2", "`odd \\`name\\`` == \"it's and `that`\""],
    # Exact integer bounds, the same comparisons under other features, repeated rules.
    ["`id` <= 9007199254740993", "`id` <= 9007199254740993 and `id` > 1", "`k` != 1 and `k` != 2",
     "`k` != 1", "`k` != 1 and `k` != 2", "`id` <= 9007199254740993"],
])
def test_one_simplifier_over_related_rules_writes_each_as_a_fresh_one(rules):
    kept = simplifier()
    assert [kept(rule) for rule in rules] == [fresh(rule) for rule in rules]


def test_one_simplifier_over_random_rule_trees_writes_each_as_a_fresh_one():
    rng = random.Random(5)
    rules = []
    for _ in range(40):
        rule = random_clause(rng)
        rules.append(rule)
        for _ in range(rng.randint(0, 12)):
            rule = rule + " and " + random_clause(rng)
            rules.append(rule)
    rng.shuffle(rules)
    kept = simplifier()
    assert [kept(rule) for rule in rules] == [fresh(rule) for rule in rules]


def test_a_rule_that_fails_to_simplify_leaves_the_simplifier_as_it_was():
    kept = simplifier()
    for _ in range(2):
        with pytest.raises(ValueError):
            kept("`age` <= 1 and `age` <= abc")
    assert kept("`age` <= 1 and `age` > 0") == fresh("`age` <= 1 and `age` > 0") == "0.0 < `age` <= 1.0"
