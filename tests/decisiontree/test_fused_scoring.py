"""The fused scoring of a column's candidates grows the very trees, and writes the very records,
that the hooks asked one candidate at a time do."""
from __future__ import annotations

import logging

import numpy as np
import pytest
from record_comparison import assert_same_records

from vorq.decisiontree import CorrelationIssueDecisionTree, ProxyIssueDecisionTree, SkewIssueDecisionTree
from vorq import _core
from vorq._trees import threshold_ladder
from vorq.decisiontree import _node_columns as node_columns
from vorq.decisiontree._tree_columns import FrameColumns, sharing
from vorq.measures import pearsons, pointbiserial, rankbiserial

from helpers.bias_tree_cases import random_case

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


CASES = [
    (SkewIssueDecisionTree, {"threshold": 0.6}),
    (ProxyIssueDecisionTree, {"threshold": 0.35, "score_feature": "income"}),
    (ProxyIssueDecisionTree, {"threshold": 0.3, "score_feature": "city"}),
    (CorrelationIssueDecisionTree, {"threshold": 0.3, "score_feature": "score"}),
    (CorrelationIssueDecisionTree, {"threshold": 0.3, "score_feature": "city"}),
    (CorrelationIssueDecisionTree, {"threshold": 0.3, "score_feature": "score", "target_continuous": True}),
]


@pytest.mark.parametrize("seed", range(15))
@pytest.mark.parametrize("tree_class, settings", CASES, ids=lambda case: getattr(case, "__name__", ""))
def test_fused_scoring_grows_the_hooks_tree(seed, tree_class, settings, hook_scored, tree_shape, debug_records):
    frame, outcome, config = random_case(seed)
    y = frame["group"].to_numpy() if tree_class is ProxyIssueDecisionTree else outcome
    fused = tree_class(x=frame, y=y, **config, **settings)
    fused_records = debug_records[:]
    del debug_records[:]
    hooks = hook_scored(tree_class)(x=frame, y=y, **config, **settings)
    assert tree_shape(fused) == tree_shape(hooks)
    assert_same_records(fused_records, debug_records, exact=fused.score_measure not in (pearsons, pointbiserial))
    assert fused.get_segments().keys() == hooks.get_segments().keys()


@pytest.mark.parametrize("seed", range(15))
@pytest.mark.parametrize("tree_class, settings", CASES, ids=lambda case: getattr(case, "__name__", ""))
def test_unrecorded_thresholds_scored_at_once_grow_the_recorded_tree(seed, tree_class, settings, tree_shape):
    frame, outcome, config = random_case(seed)
    y = frame["group"].to_numpy() if tree_class is ProxyIssueDecisionTree else outcome
    root = logging.getLogger()
    saved = root.level
    root.setLevel(logging.WARNING)
    try:
        at_once = tree_class(x=frame, y=y, **config, **settings)
        root.setLevel(logging.DEBUG)
        root.handlers, handlers = [logging.NullHandler()], root.handlers
        try:
            one_by_one = tree_class(x=frame, y=y, **config, **settings)
        finally:
            root.handlers = handlers
    finally:
        root.setLevel(saved)
    assert tree_shape(at_once) == tree_shape(one_by_one)


@pytest.mark.parametrize("seed", range(10))
def test_roots_sharing_their_rows_grow_the_trees_grown_alone(seed, tree_shape):
    # Every root over one frame reads the same thresholds, buckets and codes of its rows; one tree
    # altering them, or taking another tree's where they differ, would change the next trees.
    frame, outcome, config = random_case(seed)
    grown = []
    shared = FrameColumns(frame)
    for shared_frame in (None, shared, shared):
        trees = []
        for tree_class, settings in CASES:
            y = frame["group"].to_numpy() if tree_class is ProxyIssueDecisionTree else outcome
            settings = dict(config, **settings, min_samples=config["min_samples"] + len(trees) % 2)
            if shared_frame is None:
                trees.append(tree_shape(tree_class(x=frame, y=y, **settings)))
            else:
                with sharing(shared_frame):
                    trees.append(tree_shape(tree_class(x=frame, y=y, **settings)))
        grown.append(trees)
    assert grown[1] == grown[0] and grown[2] == grown[0]
    made = [value for key, value in shared.memo._made.items() if key[0] == "every row"]
    arrays = [array for value in made for array in _arrays(value)]
    assert arrays and not any(array.flags.writeable for array in arrays)


def _arrays(value):
    if isinstance(value, np.ndarray):
        return [value]
    return [array for part in value for array in _arrays(part)] if isinstance(value, tuple) else []


def test_fused_scoring_serves_other_measures_too(hook_scored, tree_shape):
    frame, outcome, config = random_case(7)
    config.update(min_samples=10, max_depth=3, binary_cont_measure=rankbiserial)
    fused = ProxyIssueDecisionTree(x=frame, y=frame["group"].to_numpy(), score_feature="income", **config)
    hooks = hook_scored(ProxyIssueDecisionTree)(x=frame, y=frame["group"].to_numpy(), score_feature="income", **config)
    assert tree_shape(fused) == tree_shape(hooks)


@pytest.mark.parametrize("seed", range(40))
def test_threshold_ladder_is_numpys(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 3000))
    values = [rng.normal(0.0, 1.0, n), rng.integers(-5, 5, n), np.round(rng.normal(0.0, 1.0, n), 1)][seed % 3]
    if seed % 4 == 0 and values.dtype == np.float64:
        values[rng.random(n) < 0.2] = -0.0
    if len(np.unique(values)) < 2:
        return
    min_samples = int(rng.integers(1, n + 1))
    fast = threshold_ladder.threshold_candidates(values, min_samples, n)
    reference = threshold_ladder._threshold_candidates_reference(values, min_samples, n)
    assert fast[0] == reference[0]
    assert [float(v).hex() for v in fast[1]] == [float(v).hex() for v in reference[1]]


@pytest.mark.parametrize("seed", range(20))
def test_node_codes_are_numpys(seed):
    rng = np.random.default_rng(seed)
    n, n_codes = int(rng.integers(0, 2000)), int(rng.integers(1, 12))
    codes = rng.integers(-1 if seed % 2 else 0, n_codes, n).astype(np.int64)
    rows = np.flatnonzero(rng.random(n) < rng.random())
    fast = _core.node_codes(codes, rows, n_codes)
    reference = node_columns._node_codes_reference(codes, rows, n_codes)
    assert all(np.array_equal(got, wanted) for got, wanted in zip(fast[:3], reference[:3]))
    assert fast[3] == reference[3]
