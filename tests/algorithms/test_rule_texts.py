"""Value texts, clause writing and the simplification of raw rule texts."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import LabelEncoder

from vorq import rule_text
from vorq._trees.rule_clauses import quote_name, quote_value, write_clause
from vorq._trees.rule_simplification import RuleSimplifier

from helpers.simplification_cases import SIMPLIFICATIONS


@pytest.fixture
def colours(MeanTree):
    x = pd.DataFrame({"n": [1, 2], "f": [0.5, 1.5], "t": ["red", "blue"], "code": [0, 1], "b": [True, False]})
    encoder = LabelEncoder().fit(["blue", "green", "red"])  # blue 0, green 1, red 2
    return MeanTree(x, x[["f"]], categorical=["t", "code", "b"], continuous=["n", "f"], encoders={"code": encoder})


@pytest.mark.parametrize(
    "feature, value, text",
    [
        ("n", 3, "3"),
        ("n", np.int64(3), "3"),
        ("f", 45.5, "45.5"),
        ("f", np.float64(30.0), "30.0"),
        ("f", 1e-05, "1e-05"),
        ("f", 1e16, "1e+16"),
        ("f", float("nan"), "nan"),
        ("f", float("-inf"), "-inf"),
        ("t", "red", '"red"'),
        ("b", np.bool_(True), "True"),  # bare, so that the rule selects the rows it names
        ("code", 2, '"red"'),
        ("code", 2.0, '"red"'),
        ("t", 'say "hi"', '"say \\"hi\\""'),
        ("t", "back\\slash `tick`", '"back\\\\slash \\`tick\\`"'),
    ],
)
def test_get_real_name(colours, feature, value, text):
    assert colours.get_real_name(feature, value) == text


def test_get_real_name_encoder_failures_and_empty_map(colours, MeanTree):
    with pytest.raises(ValueError):
        colours.get_real_name("code", "red")
    with pytest.raises(ValueError):
        colours.get_real_name("code", 7)
    x = pd.DataFrame({"n": [1, 2]})
    assert MeanTree(x, x, continuous=["n"], categorical=["z"], encoders={}).get_real_name("n", 2) == "2"


def test_clause_writing_escapes_names_and_values():
    assert write_clause("home owner", "==", quote_value("yes")) == '`home owner` == "yes"'
    assert quote_name("a`b\\c") == "`a\\`b\\\\c`"
    assert quote_value('x"y`z') == '"x\\"y\\`z"'


@pytest.fixture
def worked(MeanTree):
    x = pd.DataFrame(
        {
            "age": [30, 40, 50],
            "income": [1.0, 2.0, 3.0],
            "color": ["red", "green", "blue"],
            "size": [1, 2, 3],
            "home owner": ["yes", "no", "yes"],
        }
    )
    return MeanTree(x, x[["income"]], categorical=["color", "size", "home owner"], continuous=["age", "income"])


@pytest.mark.parametrize("raw, simplified", SIMPLIFICATIONS)
def test_simplification(worked, raw, simplified):
    assert worked.simplify_segment_name(raw) == simplified


def test_read_out_names_are_the_simplified_rules_or_an_overriding_trees_own(MeanTree):
    rng = np.random.default_rng(3)
    x = pd.DataFrame({"a": rng.integers(0, 20, 400), "c": rng.choice(["p", "q", "r"], 400)})
    y = pd.DataFrame({"v": x["a"] * (x["c"] == "q") + rng.random(400)})

    class Shouting(MeanTree):
        def simplify_segment_name(self, asegment_name):
            return asegment_name.upper()

    for tree_class in (MeanTree, Shouting):
        tree = tree_class(x, y, categorical=["c"], continuous=["a"], max_depth=3, min_samples=5, threshold=100.0)
        tree.build_decision_tree()
        named = {node.segment_name: tree.simplify_segment_name(node.segment_name) if node.segment_name else "all"
                 for node in tree.nodes}
        segments = tree.get_all_segments(include_segments_below_min=True)
        assert list(segments) == list(dict.fromkeys(named[s.raw_business_rule] for s in segments.values()))
        assert len(segments) > 5


def test_one_simplifier_kept_over_every_case_simplifies_each_as_the_tree_does(worked):
    # A tree's read-out keeps one simplifier over all its rules; what it keeps changes no text.
    kept = RuleSimplifier(worked.categorical, worked.continuous, worked.cat_sets, worked.and_splitter,
                          worked.whitespace_splitter)
    for raw, simplified in SIMPLIFICATIONS + SIMPLIFICATIONS[::-1]:
        assert kept(raw) == simplified


def test_simplification_orders_values_as_text_and_narrows_bare_values(MeanTree):
    x = pd.DataFrame({"k": [1, 2, 3, 4, 5, 9, 10], "two": [0, 1, 0, 1, 0, 1, 0], "one": ["only"] * 7})
    tree = MeanTree(x, x[["k"]], categorical=["k", "two", "one", "both"], continuous=["both"])
    raw = " and ".join(f"`k` != {v}" for v in (1, 2, 3, 4, 5))
    assert tree.simplify_segment_name(raw) == "`k` in [10, 9]"
    assert tree.simplify_segment_name("`two` != 0") == "`two` == 1"
    # A known category that is text is written as a text literal, so that the rule reads back.
    assert tree.simplify_segment_name('`one` != "x"') == '`one` == "only"'
    assert tree.simplify_segment_name("`k` != 1 and `k` != 2 and `two` != 0") == "not `k` in [1, 2] and `two` == 1"
    assert tree.simplify_segment_name("`both` == 1") == "`both`  == 1"
    # A list keeps every member as the rule wrote it, single quotes and escapes included.
    excluded = '`both` != "it\'s" and `both` != "a\\\\b"'
    assert tree.simplify_segment_name(excluded) == 'not `both` in ["a\\\\b", "it\'s"]'
    assert rule_text.parse_rule(tree.simplify_segment_name(excluded)) == (
        rule_text.Clause("both", "in", ("a\\b", "it's"), True),)
    with pytest.raises(ValueError):
        MeanTree(x, x, continuous=["k"], categorical=["two"]).simplify_segment_name("`k` <= abc")


def test_values_with_quotes_survive_growth_and_simplification(MeanTree):
    x = pd.DataFrame({"say": ['he said "and" `x`', "plain", "back\\slash", "plain"], "n": [1, 2, 3, 4]})
    y = pd.DataFrame({"t": [1.0, 0.0, 0.5, 0.0]})
    tree = MeanTree(x, y, categorical=["say"], continuous=["n"], threshold=1.5, max_depth=2, split_on_features=["say"])
    tree.build_decision_tree()
    names = [node.segment_name for node in tree.nodes[1:]]
    assert names[0] == '`say` == "he said \\"and\\" \\`x\\`"'
    assert '`say` != "he said \\"and\\" \\`x\\`" and `say` == "back\\\\slash"' in names
    simplified = tree.get_all_segments(include_segments_below_min=True)
    assert '`say`  == "back\\\\slash"' in simplified and '`say` != "he said \\"and\\" \\`x\\`"' in simplified
    listed = 'not `say` in ["back\\\\slash", "he said \\"and\\" \\`x\\`"]'
    assert listed in simplified
    # Every simplified rule reads back and selects its node's rows.
    for rule, summary in simplified.items():
        rows = np.ones(len(x), dtype=bool) if rule == "all" else rule_text.evaluate(x, rule)
        assert rows.tolist() == summary.business_rule_or_mask.tolist(), rule


@pytest.mark.parametrize(
    "raw, simplified",
    [
        # The rows left by excluding every present code are the missing ones, which no list holds.
        ("`code` != 0.0 and `code` != 1.0", "not `code` in [0.0, 1.0]"),
        ('`city` != "a"', '`city` != "a"'),
        # Bounds on ids above 2**53 stay the exact integers the splits wrote.
        ("`id` > 1152921504606846976 and `id` <= 1152921504606846977 and `id` > 0.5",
         "1152921504606846976 < `id` <= 1152921504606846977"),
        ("`id` <= 1152921504606846976 and `id` <= 1.5", "`id` <= 1.5"),
        ("`id` <= 3", "`id` <= 3.0"),
    ],
    ids=["missing-code", "missing-text", "wide-bounds", "narrow-wins", "narrow-int"],
)
def test_simplified_rules_select_the_rows_of_their_raw_rules(MeanTree, raw, simplified):
    x = pd.DataFrame({"code": [0.0, 1.0, np.nan, 1.0], "city": ["a", None, "b", "a"],
                      "id": np.array([0, 2**60, 2**60 + 1, 2**60 + 2], dtype=np.int64)})
    tree = MeanTree(x, x[["code"]], categorical=["code", "city"], continuous=["id"])
    assert tree.simplify_segment_name(raw) == simplified
    assert rule_text.evaluate(x, simplified).tolist() == rule_text.evaluate(x, raw).tolist()
