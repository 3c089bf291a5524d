"""The root-cause trees of the array engine on ids above 2**53 and on categories with missing values:
every tree ends, no child holds every row of its parent, and each node's rule reads back through the
rule-text module to exactly the rows the node holds, in the base and in the comparison table."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

from vorq import rule_text
from vorq.algorithms import VorqConceptDriftDecisionTree, VorqDriftDecisionTreePandas, VorqMetricDecisionTreePandas
from vorq.metrics import accuracy

IDS = np.array([0, 2**60, 2**60 + 1], dtype=np.int64)
ROWS = 300
# A tree whose child held every row of its parent would grow without end: the depth limit only bounds
# how far.
GUARD_DEPTH = 25


def table(seed, texts):
    """Ids of which float64 cannot tell 2**60 from 2**60 + 1, integer codes with missing values and
    the given texts, if any (a table of mixed kinds). The comparison table (seed 2) drifts on the
    rows of id 2**60 + 1 alone: its score moves and its target turns against the score."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"big": rng.choice(IDS, ROWS), "code": rng.choice([0.0, 1.0, np.nan], ROWS)})
    odd = (frame["big"].to_numpy() == 2**60 + 1) & (seed == 2)
    frame["f"] = rng.normal(size=ROWS) + np.where(odd, 3.0, 0.0)
    frame["t"] = ((frame["f"].to_numpy() > np.where(odd, 3.0, 0.0)) != odd).astype(np.int64)
    if texts:
        frame["city"] = rng.choice(np.array(texts, dtype=object), ROWS)
    return frame


def drift_tree(base, comparison, categorical):
    return VorqDriftDecisionTreePandas(base, comparison, score_feature="f", categorical=categorical,
                                       continuous=["big", "f"], threshold=1e9, max_depth=GUARD_DEPTH)


def binned_drift_tree(base, comparison, categorical):
    # The per-bin sweep serves psi over given bin edges, and compares the ids with its thresholds exactly.
    return VorqDriftDecisionTreePandas(base, comparison, score_feature="f", categorical=categorical,
                                       continuous=["big", "f"], threshold=1e9, max_depth=GUARD_DEPTH,
                                       breakpoints=np.linspace(-4.0, 8.0, 7))


def concept_drift_tree(base, comparison, categorical):
    return VorqConceptDriftDecisionTree(base, comparison, score_feature="f", target_feature="t",
                                        categorical=categorical + ["t"], continuous=["big", "f"], threshold=1e9,
                                        max_depth=GUARD_DEPTH)


def metric_tree(base, comparison, categorical):
    features = base.drop(columns=["t"])
    # The model errs on the rows of id 2**60 + 1 alone.
    odd = base["big"].to_numpy() == 2**60 + 1
    predictions = np.where(odd, 1 - base["t"].to_numpy(), base["t"].to_numpy())
    return VorqMetricDecisionTreePandas(features, base[["t"]], metric=accuracy, predictions=predictions,
                                        categorical=categorical, continuous=["big", "f"], maximize=False,
                                        threshold=-1.0, max_depth=GUARD_DEPTH)


TREES = [drift_tree, binned_drift_tree, concept_drift_tree, metric_tree]


TEXTS = {"numbers-only": None, "texts": ["a", "b"], "missing-texts": ["a", "b", None, np.nan]}


@pytest.mark.parametrize("texts", list(TEXTS.values()), ids=list(TEXTS))
@pytest.mark.parametrize("make", TREES, ids=lambda make: make.__name__)
def test_every_node_holds_the_rows_its_rule_selects(make, texts):
    base, comparison = table(1, texts), table(2, texts)
    categorical = ["code", "city"] if texts else ["code"]
    tree = make(base, comparison, categorical)
    tree.build_decision_tree()
    x = base[tree.x_columns]
    assert any("`big` > 1152921504606846976" in node.segment_name for node in tree.nodes), "2**60 + 1 not told apart"
    for node in tree.nodes[1:]:
        parent = tree.nodes[node.parent_index]
        assert node.number_of_samples < parent.number_of_samples, node.segment_name
        assert rule_text.evaluate(x, node.segment_name).tolist() == np.asarray(node.x_mask).tolist(), node.segment_name
        if tree.disjoint_mask:
            selected = rule_text.evaluate(comparison[tree.y_columns], node.segment_name)
            assert selected.tolist() == np.asarray(node.y_mask).tolist(), node.segment_name
    for name, segment in tree.get_all_segments(include_segments_below_min=True).items():
        if name != "all":
            assert rule_text.evaluate(x, name).tolist() == np.asarray(segment.business_rule_or_mask).tolist(), name
