"""Both engines' metric trees on one dataset find the same planted weak segment."""
from __future__ import annotations

import numpy as np

from vorq import rule_text
from vorq.algorithms import VorqMetricDecisionTreeDataset
from vorq.algorithms.metric_decision_tree import VorqMetricDecisionTree

from helpers.loan_samples import CATEGORICAL, PlantedModel, planted_rows


def test_both_engines_find_the_planted_segment(loans):
    dataset = loans[0]
    features, target = dataset.features_validation, dataset.target_validation
    settings = {"maximize": False, "threshold": 0.5, "min_samples": 40, "max_depth": 3}
    query = VorqMetricDecisionTreeDataset(x=dataset, model=PlantedModel(target), **settings)
    continuous = [name for name in features.columns if name not in CATEGORICAL]
    array = VorqMetricDecisionTree(
        x=features, y=target.to_frame(), predictions=PlantedModel(target).predict(features), categorical=list(CATEGORICAL),
        continuous=continuous, **settings,
    )
    planted = planted_rows(features)
    found = []
    for tree in (query, array):
        tree.build_decision_tree()
        summary = max(tree.get_segments().values(), key=lambda segment: segment.number_of_samples)
        rows = rule_text.evaluate(features, summary.raw_business_rule)
        assert summary.score < 0.2 and np.count_nonzero(rows & planted) >= 0.8 * np.count_nonzero(planted)
        assert np.count_nonzero(rows & ~planted) <= 5
        found.append(rows)
    assert np.count_nonzero(found[0] ^ found[1]) <= 5
