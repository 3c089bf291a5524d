"""One simplifier kept over many rules of a tree against a fresh simplification of each rule and
against the rule cut by the patterns themselves: what it keeps from earlier rules, and what it
takes from a rule's parent, never changes a rule's text."""
import random
import re

import pytest

from vorq._trees.rule_clauses import AND_SPLIT_PATTERN, WHITESPACE_SPLIT_PATTERN, join_rule, quote_name, quote_value, write_clause
from vorq._trees.rule_simplification import RuleSimplifier, _merge_categorical, _merge_continuous, simplify_rule

AND = re.compile(AND_SPLIT_PATTERN)
BLANKS = re.compile(WHITESPACE_SPLIT_PATTERN)
CATEGORICAL = ["city", "plan and tier", "k", "odd `name`", 'say "hi" and bye']
CONTINUOUS = ["age", "x y", "id", "back\\slash and `tick`"]
CATEGORIES = {"city": {"Paris", "Rome", 'a "quoted" and text'}, "k": {1, 2, 3}, "plan and tier": {"a", "b", None},
              'say "hi" and bye': {"a", "it's and `that`"}}


def simplifier():
    return RuleSimplifier(CATEGORICAL, CONTINUOUS, CATEGORIES, AND, BLANKS)


def fresh(rule):
    return simplify_rule(rule, CATEGORICAL, CONTINUOUS, CATEGORIES, AND, BLANKS)


def plain(rule, blanks=BLANKS):
    """The simplification written out plainly: the rule cut by the patterns themselves, and each
    named feature's comparisons merged on their own, in the order of the names."""
    statements = [blanks.split(clause.strip()) for clause in AND.split(rule)]
    categorical, continuous = ({quote_name(name) for name in names} for names in (CATEGORICAL, CONTINUOUS))
    conditions = []
    for feature in sorted({statement[0] for statement in statements}):
        comparisons = [statement for statement in statements if len(statement) >= 3 and statement[0].strip() == feature]
        if feature in categorical:
            known = {quote_name(name): values for name, values in CATEGORIES.items()}.get(feature)
            conditions.append(_merge_categorical(feature, comparisons, known))
        elif feature in continuous:
            conditions.append(_merge_continuous(feature, comparisons))
    return " and ".join(condition for condition in conditions if condition is not None)


def read_through(kept, nodes, order):
    """The simplified rules of a tree's nodes, each a (rule, parent position) pair, read in `order`
    with its ancestors' rules."""

    def ancestors(position):
        while nodes[position][1] is not None:
            position = nodes[position][1]
            yield nodes[position][0]

    return {position: kept(nodes[position][0], ancestors(position)) for position in order}


def random_clause(rng):
    name = rng.choice(CATEGORICAL + CONTINUOUS + ["unlisted"])
    if name in CONTINUOUS:
        bound = rng.choice(["1", "-2", "2.5", "1e-05", "nan", "9007199254740993", str(rng.uniform(-9, 9))])
        return f"{quote_name(name)} {rng.choice(['<=', '>'])} {bound}"
    value = rng.choice(["1", "2", "3", quote_value("Paris"), quote_value("Rome"), quote_value('a "quoted" and text'),
                        quote_value("a"), quote_value("b"), quote_value("it's and `that`"), quote_value("ends \\")])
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
    assert [kept(rule) for rule in rules] == [fresh(rule) for rule in rules] == [plain(rule) for rule in rules]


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


def text(name, symbol, value):
    return write_clause(name, symbol, quote_value(value))


# Lineages of clauses, each clause added to the rule before it; the values of continuous features are
# bounds, those of categorical ones written as a tree writes them.
LINEAGES = [
    # Names with blanks, back-quotes and " and " inside; texts with quotes and " and " inside.
    [text("plan and tier", "!=", "a"), text("odd `name`", "==", "x and y"), text('say "hi" and bye', "!=", "a"),
     write_clause("x y", ">", "1.5"), write_clause("back\\slash and `tick`", "<=", "2")],
    # A feature repeated down the rule: categorical exclusions merged and narrowed, bounds tightened.
    [text("city", "!=", "Paris"), "`age` <= 40", text("city", "!=", 'a "quoted" and text'), "`age` > 3",
     "`age` <= 30.5", text("city", "!=", "Rome"), "`k` != 1", "`k` != 3", "`k` == 2"],
    # Integer bounds beyond 2**53 kept exact, next to float ones.
    ["`id` <= 9007199254740993", "`id` > 9007199254740991", "`id` <= 9007199254740992.0", "`id` > -2"],
    # Values ending in a backslash and holding escaped quotes.
    [text("city", "!=", "ends \\"), text("city", "!=", 'say "and"'), "`unlisted` == 2"],
]


@pytest.mark.parametrize("clauses", LINEAGES)
def test_rules_read_with_their_ancestors_are_simplified_as_alone(clauses):
    # Each lineage grows a tree whose nodes each have two children: the lineage's next clause, and
    # that clause with its comparison turned round.
    nodes = [("", None)]
    for clause in clauses:
        parent = len(nodes) - 1 if len(nodes) == 1 else len(nodes) - 2
        turned = clause.replace("!=", "==", 1) if "!=" in clause else clause.replace("<=", ">", 1)
        nodes += [(join_rule(nodes[parent][0], clause), parent), (join_rule(nodes[parent][0], turned), parent)]
    rules = {position: rule for position, (rule, _) in enumerate(nodes) if rule}
    expected = {position: fresh(rule) for position, rule in rules.items()}
    assert expected == {position: plain(rule) for position, rule in rules.items()}
    assert read_through(simplifier(), nodes, sorted(rules)) == expected
    assert read_through(simplifier(), nodes, sorted(rules, reverse=True)) == expected


def test_random_trees_read_in_any_order_with_ancestors_are_simplified_as_alone():
    rng = random.Random(9)
    for _ in range(30):
        nodes = [("", None)]
        for _ in range(rng.randint(1, 40)):
            parent = rng.randrange(len(nodes))
            nodes.append((join_rule(nodes[parent][0], random_clause(rng)), parent))
        order = list(range(1, len(nodes)))
        rng.shuffle(order)
        kept = simplifier()
        # Read twice, as a tree's two read-outs share one simplifier.
        for reading in (read_through(kept, nodes, order), read_through(kept, nodes, order[::-1])):
            assert reading == {position: plain(nodes[position][0]) for position in order}


def test_a_rule_whose_parent_fails_to_simplify_is_simplified_as_alone():
    # Naming the category makes the child's condition a plain equality, which the parent's
    # comparisons alone could not give: the child must not take its parent's failure.
    kept = simplifier()
    parent = "`age` <= 1 and `k` != 1"
    with pytest.raises(ValueError):
        kept(join_rule(parent, "`age` <= abc"))
    child = join_rule(parent, "`k` == 2")
    assert kept(child, iter([parent])) == fresh(child) == "`age` <= 1.0 and `k`  == 2"


def test_a_childs_comparisons_join_its_parents_under_the_name_without_blanks():
    # A pattern of the caller's cuts one clause's name with a blank left on it: its comparison
    # counts under the bare name, which the parent's clause named.
    blanks = re.compile(r" (?=[<>=!])|(?<=[<>=]) ")
    kept = RuleSimplifier(CATEGORICAL, CONTINUOUS, CATEGORIES, AND, blanks)
    parent = "`age` > 1"
    child = join_rule(parent, "`age`  <= 3")
    assert [kept(parent), kept(child, iter([parent]))] == [plain(parent, blanks), plain(child, blanks)]
    assert kept(child) == "1.0 < `age` <= 3.0"


def test_a_rule_whose_ancestor_cannot_be_read_raises_as_alone_and_leaves_the_others_read():
    # The read-out reads a rule's unread ancestors first; one that fails leaves the rule to be read
    # alone, which fails on the same comparison, and the ancestors read before it stay as read alone.
    kept = simplifier()
    grandparent = join_rule("`k` != 1", "`age` <= abc")
    parent = join_rule(grandparent, "`k` != 3")
    child = join_rule(parent, "`k` == 2")
    for _ in range(2):
        with pytest.raises(ValueError):
            kept(child, iter([parent, grandparent, "`k` != 1"]))
    assert kept("`k` != 1") == fresh("`k` != 1")
    sibling = join_rule("`k` != 1", "`age` > 2")
    assert kept(sibling, iter(["`k` != 1"])) == fresh(sibling) == "`age` > 2.0 and `k` != 1"
