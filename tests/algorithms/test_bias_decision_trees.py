"""The proxy, correlation and skew segment trees of the array engine."""
from __future__ import annotations

import logging
import math

import numpy as np
import pandas as pd
import pytest
from record_comparison import RecordCollector, assert_same_records

from vorq.algorithms import VorqCorrelationDecisionTree, VorqProxyDecisionTree, VorqSkewDecisionTree
from vorq.biasparams import BiasParams
from vorq.decisiontree import SkewIssueDecisionTree
from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial

from helpers.bias_tree_cases import random_case

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

PARAMS = BiasParams(protected="group", privileged="p", unprivileged="u", positive_outcome_label=1,
                    negative_outcome_label=0)


def grown(tree):
    """Builds the tree and returns its DEBUG records."""
    records = RecordCollector()
    tree.logger.addHandler(records)
    tree.logger.setLevel(logging.DEBUG)
    tree.logger.propagate = False
    try:
        tree.build_decision_tree()
    finally:
        tree.logger.removeHandler(records)
        tree.logger.setLevel(logging.NOTSET)
        tree.logger.propagate = True
    return records.messages


def shape_of(tree):
    return [(node.segment_name, repr(node.score), node.number_of_samples, node.parent_index,
             list(node.child_indices), np.asarray(node.x_mask).tobytes()) for node in tree.nodes]


def hook_scored(tree_class):
    class HookScored(tree_class):
        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            return super().score_split(anode, split_feature=split_feature, split_function=split_function,
                                       split_value=split_value, split_symbol=split_symbol)

    return HookScored


def tree_case(seed):
    """A random case of the bias trees' tables: the features, the outcome as a frame, and the settings
    these trees take."""
    x, outcome, config = random_case(seed)
    settings = {key: config[key] for key in ("categorical", "continuous", "min_samples")}
    # At least two levels: a tree of one level or none shows little of how its candidates are scored.
    settings["max_depth"] = config["max_depth"] + 2
    return x, pd.DataFrame({"approved": outcome}), settings


CASES = [
    (VorqSkewDecisionTree, "income", {"threshold": 0.6}),
    (VorqProxyDecisionTree, "income", {"threshold": 0.35}),
    (VorqProxyDecisionTree, "city", {"threshold": 0.3}),
    (VorqCorrelationDecisionTree, "score", {"threshold": 0.3}),
    (VorqCorrelationDecisionTree, "city", {"threshold": 0.3}),
]


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("tree_class, score_feature, extra", CASES, ids=lambda case: getattr(case, "__name__", None))
def test_scoring_all_candidates_at_once_grows_the_hooks_tree(seed, tree_class, score_feature, extra):
    x, y, settings = tree_case(seed)
    y_frame = x[["group"]] if tree_class is VorqProxyDecisionTree else y
    fast = tree_class(x, y_frame, score_feature, PARAMS, **settings, **extra)
    hooks = hook_scored(tree_class)(x, y_frame, score_feature, PARAMS, **settings, **extra)
    assert fast._sweeps_apply() and not hooks._sweeps_apply()
    assert_same_records(grown(fast), grown(hooks), exact=getattr(fast, "measure", None) not in (pearsons, pointbiserial))
    assert shape_of(fast) == shape_of(hooks)
    assert list(fast.get_segments()) == list(hooks.get_segments())


def numpy_scalars_in_containers(value):
    if isinstance(value, (tuple, list)):
        return [found for item in value for found in numpy_scalars_in_containers(item)]
    if isinstance(value, dict):
        return numpy_scalars_in_containers(list(value.values()))
    return [value] if isinstance(value, np.generic) else []


@pytest.mark.parametrize("seed", [0, 2])
def test_the_hooks_log_splits_and_candidates_as_python_scalars(seed):
    # A tuple or list shows its items by repr, which NumPy 2 writes as "np.float64(0.35)".
    x, y, settings = tree_case(seed)
    tree = hook_scored(VorqSkewDecisionTree)(x, y, "income", PARAMS, **settings, threshold=0.6)
    records = []
    handler = logging.Handler(level=logging.DEBUG)
    handler.emit = records.append
    tree.logger.addHandler(handler)
    tree.logger.setLevel(logging.DEBUG)
    try:
        tree.build_decision_tree()
    finally:
        tree.logger.removeHandler(handler)
        tree.logger.setLevel(logging.NOTSET)
    containers = [arg for record in records for arg in record.args if isinstance(arg, (tuple, list, dict))]
    assert any(record.msg.startswith("Previous Best Split") for record in records) and containers
    assert [found for arg in containers for found in numpy_scalars_in_containers(arg)] == []


def small_frame():
    return pd.DataFrame({
        "age": [25.0, 32.0, 47.0, 51.0, 62.0, 23.0, 36.0, 58.0, 44.0, 29.0, 41.0, 55.0],
        "city": ["Rome", "Rome", "Oslo", "Rome", "Oslo", "Rome", "Oslo", "Rome", "Oslo", "Rome", "Oslo", "Oslo"],
        "group": ["u", "p", "u", "p", "p", "u", "u", "p", "p", "u", "p", "u"],
    })


SMALL_OUTCOME = [0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1]


def test_each_family_finds_the_skewed_city():
    frame = small_frame()
    array_tree = VorqSkewDecisionTree(frame, pd.DataFrame({"approved": SMALL_OUTCOME}), "age", PARAMS,
                                      categorical=["city", "group"], continuous=["age"], threshold=0.5,
                                      min_samples=5)
    array_tree.build_decision_tree()
    issue_tree = SkewIssueDecisionTree(x=frame, y=np.array(SMALL_OUTCOME), categorical=["city"], continuous=["age"],
                                       protected="group", privileged="p", unprivileged="u", positive_class=1,
                                       negative_class=0, threshold=0.5, min_samples=5)
    # In Rome no unprivileged applicant is approved and every privileged one is: a skew of 1.0. The
    # array engine splits into one city and the rest, the issue tree into one child per city.
    rome = (frame["city"] == "Rome").tolist()
    assert list(array_tree.get_segments()) == ['`city` != "Oslo"']
    segment = array_tree.get_segments()['`city` != "Oslo"']
    assert segment.score == 1.0 and segment.business_rule_or_mask.tolist() == rome
    assert list(issue_tree.get_segments()) == ['`city` == "Rome"']
    assert issue_tree.get_segments()['`city` == "Rome"'].tolist() == rome


def skew_tree(outcome, groups, **settings):
    frame = pd.DataFrame({"age": np.arange(float(len(groups))), "group": groups})
    return VorqSkewDecisionTree(frame, pd.DataFrame({"approved": outcome, "other": [9] * len(groups)}), "age",
                                settings.pop("bias_params", PARAMS), categorical=["group"], continuous=["age"],
                                **settings)


@pytest.mark.parametrize("outcome, groups, expected", [
    ([1, 1, 0, 0], ["p", "p", "p", "p"], 0.5),
    ([1, 0, 0, 0], ["u", "u", "u", "u"], 0.25),
    ([1, 0, 1, 0], ["x", "y", "z", "x"], 0.0),
    ([1, np.nan, 1, 0], ["u", "u", "p", "p"], 0.0),  # a missing outcome is not positive
])
def test_skew_node_scores(outcome, groups, expected):
    tree = skew_tree(outcome, groups)
    tree.build_decision_tree()
    assert tree.nodes[0].score == expected


def test_single_and_listed_groups_agree():
    listed = BiasParams("group", ["p"], ["u"], 1, 0)
    a, b = skew_tree([1, 0, 0, 1], ["u", "p", "u", "p"]), skew_tree([1, 0, 0, 1], ["u", "p", "u", "p"],
                                                                      bias_params=listed)
    a.build_decision_tree()
    b.build_decision_tree()
    assert a.nodes[0].score == b.nodes[0].score == 0.0


@pytest.mark.parametrize("left_rows, right_rows, min_samples, expected", [
    (1, 5, 0, None), (1, 5, 1, None), (2, 2, 5, "larger"), (3, 10, 5, "right"), (10, 3, 5, "left"),
    (3, 4, 5, "larger"), (6, 7, 5, "larger"),
])
def test_split_side_choice(left_rows, right_rows, min_samples, expected):
    n = left_rows + right_rows
    rng = np.random.default_rng(n)
    groups = list(rng.choice(["p", "u"], n))
    outcome = list(rng.integers(0, 2, n))
    tree = skew_tree(outcome, groups, min_samples=min_samples, maximize=False)
    root = tree.nodes[0] if tree.nodes else None
    tree.build_decision_tree()
    root = tree.nodes[0]
    score = tree.score_split_continuous(root, float(left_rows) - 0.5, "age")
    outcomes, privileged, unprivileged = tree._groups(root)
    left = np.arange(n) < left_rows
    sides = [tree.skew_calculation(outcomes[side], privileged[side], unprivileged[side]) for side in (left, ~left)]
    wanted = {None: None, "left": sides[0], "right": sides[1], "larger": max(sides)}[expected]
    assert score == wanted


def test_the_right_side_holds_missing_values():
    frame = pd.DataFrame({"age": [1.0, 2.0, np.nan, 4.0, 5.0, np.nan], "group": ["p", "u", "p", "u", "p", "u"]})
    tree = VorqSkewDecisionTree(frame, pd.DataFrame({"approved": [1, 0, 1, 1, 0, 0]}), "age", PARAMS,
                                categorical=["group"], continuous=["age"], min_samples=1)
    tree.build_decision_tree()
    records = RecordCollector()
    tree.logger.addHandler(records)
    tree.logger.setLevel(logging.DEBUG)
    try:
        tree.score_split_continuous(tree.nodes[0], 2.0, "age")
    finally:
        tree.logger.removeHandler(records)
        tree.logger.setLevel(logging.NOTSET)
    assert records.messages[0] == "age <= 2.0 = 2 members ,                          not age <= 2.0 = 4 members"
    assert records.messages[1].startswith("Score for feature age where age <= 2.0 is ")
    assert records.messages[2].startswith("Score for feature age where not (age <= 2.0) is ")


@pytest.mark.parametrize("tree_class, title", [
    (VorqSkewDecisionTree, "Skew RCA Decision Tree age"),
    (VorqCorrelationDecisionTree, "Correlation RCA Decision Tree age"),
    (VorqProxyDecisionTree, "Proxy RCA Decision Tree group/age"),
])
def test_titles_and_split_features(tree_class, title):
    frame = small_frame()
    tree = tree_class(frame, pd.DataFrame({"approved": SMALL_OUTCOME}), "age", PARAMS, categorical=["city", "group"],
                      continuous=["age"], split_on_features=["age", "city", "group"])
    assert tree.get_title() == title
    assert not tree.is_split_feature("age") and tree.is_split_feature("city")
    assert tree.is_split_feature("group") == (tree_class is not VorqProxyDecisionTree)


def test_dot_output_escapes_the_title():
    frame = small_frame().rename(columns={"age": 'a"ge'})
    tree = VorqSkewDecisionTree(frame, pd.DataFrame({"approved": SMALL_OUTCOME}), 'a"ge', PARAMS,
                                categorical=["city", "group"], continuous=['a"ge'])
    tree.build_decision_tree()
    assert 'label="Skew RCA Decision Tree a\\"ge"' in tree.as_dot()


def measure_frame(protected_values, score_values):
    return pd.DataFrame({"group": protected_values, "feature": score_values, "age": np.arange(6.0)})


@pytest.mark.parametrize("score_values, score_categorical, protected_values, measure", [
    (["a", "b", "c", "a", "b", "c"], True, ["p", "u"] * 3, cramersv),
    (["a", "b", "c", "a", "b", "c"], True, [0.5, 1.5, 2.5, 3.5, 4.5, 5.5], rankbiserial),
    (["a", "b", "a", "b", "a", "b"], True, [0.5, 1.5, 2.5, 3.5, 4.5, 5.5], pointbiserial),
    ([0.1, 0.2, 0.3, 0.4, 0.5, 0.6], False, ["p", "u", "x"] * 2, rankbiserial),
    ([0.1, 0.2, 0.3, 0.4, 0.5, 0.6], False, ["p", "u"] * 3, pointbiserial),
    ([0.1, 0.2, 0.3, 0.4, 0.5, 0.6], False, [0.5, 1.5, 2.5, 3.5, 4.5, 5.5], pearsons),  # neither categorical
])
def test_proxy_measure_rule(score_values, score_categorical, protected_values, measure):
    frame = measure_frame(protected_values, score_values)
    categorical = (["feature"] if score_categorical else []) + (["group"] if isinstance(protected_values[0], str)
                                                                 else [])
    tree = VorqProxyDecisionTree(frame, frame[["group"]], "feature", PARAMS, categorical=categorical or ["none"],
                                 continuous=["age"])
    assert tree.measure is measure
    tree.build_decision_tree()
    assert tree.nodes[0].score is None or tree.nodes[0].score >= 0.0


@pytest.mark.parametrize("score_feature, target, target_continuous, measure", [
    ("city", SMALL_OUTCOME, False, cramersv),
    ("city", np.linspace(0.0, 1.0, 12), True, pointbiserial),
    ("age", np.linspace(0.0, 1.0, 12), True, pearsons),
    ("age", SMALL_OUTCOME, False, pointbiserial),
    ("age", [1] * 12, False, pointbiserial),
    ("age", [0, 1, 2] * 4, False, rankbiserial),
])
def test_correlation_measure_rule(score_feature, target, target_continuous, measure):
    tree = VorqCorrelationDecisionTree(small_frame(), pd.DataFrame({"t": target}), score_feature, PARAMS,
                                       categorical=["city", "group"], continuous=["age"],
                                       target_continuous=target_continuous)
    assert tree.measure is measure


def test_a_frame_of_mixed_kinds_is_measured_in_its_columns_types():
    frame = small_frame()
    outcome = [0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1]
    tree = VorqCorrelationDecisionTree(frame, pd.DataFrame({"t": outcome}), "age", PARAMS,
                                       categorical=["city", "group"], continuous=["age"], min_samples=2)
    tree.build_decision_tree()  # the frame's array holds objects; the coefficient needs numbers
    score = tree.nodes[0].score
    target, age = np.array(outcome), frame["age"].to_numpy()
    privileged, unprivileged = (frame["group"] == "p").to_numpy(), (frame["group"] == "u").to_numpy()
    assert score == abs(pointbiserial(target[privileged], age[privileged]).value
                        - pointbiserial(target[unprivileged], age[unprivileged]).value)


def test_a_nan_measure_gives_no_score():
    frame = small_frame()
    frame["group"] = "p"
    tree = VorqProxyDecisionTree(frame, frame[["group"]], "age", PARAMS, categorical=["city", "group"],
                                 continuous=["age"])
    tree.build_decision_tree()
    assert tree.nodes[0].score is None and len(tree.nodes) == 1
    correlation = VorqCorrelationDecisionTree(frame, pd.DataFrame({"t": SMALL_OUTCOME}), "age", PARAMS,
                                              categorical=["city", "group"], continuous=["age"])
    correlation.build_decision_tree()
    assert math.isnan(correlation.nodes[0].score) and len(correlation.nodes) == 1
