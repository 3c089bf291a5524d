"""The segment trees.

Publishes the eight concrete tree classes; the engines, nodes and summary types are reached
through their own modules. The metric and drift trees exist once per engine under one class name,
told apart here by the ending of the published name: Pandas for the array engine, Dataset for the
query engine. Each name is bound from its module when it is first asked for, and stays bound.
"""
from __future__ import annotations

import importlib
from typing import Any

# Published name -> (module of the package, class name in that module), in the load order.
_PUBLISHED = {
    "VorqConceptDriftDecisionTree": ("concept_drift_decision_tree", "VorqConceptDriftDecisionTree"),
    "VorqDriftDecisionTreePandas": ("drift_decision_tree", "VorqDriftDecisionTree"),
    "VorqDriftDecisionTreeDataset": ("drift_dataset_decision_tree", "VorqDriftDecisionTree"),
    "VorqMetricDecisionTreeDataset": ("metric_dataset_decision_tree", "VorqMetricDecisionTree"),
    "VorqMetricDecisionTreePandas": ("metric_decision_tree", "VorqMetricDecisionTree"),
    "VorqCorrelationDecisionTree": ("bias_decision_trees", "VorqCorrelationDecisionTree"),
    "VorqProxyDecisionTree": ("bias_decision_trees", "VorqProxyDecisionTree"),
    "VorqSkewDecisionTree": ("bias_decision_trees", "VorqSkewDecisionTree"),
}

__all__ = [
    "VorqDriftDecisionTreeDataset",
    "VorqDriftDecisionTreePandas",
    "VorqMetricDecisionTreeDataset",
    "VorqMetricDecisionTreePandas",
    "VorqConceptDriftDecisionTree",
    "VorqCorrelationDecisionTree",
    "VorqProxyDecisionTree",
    "VorqSkewDecisionTree",
]


def __getattr__(name: str) -> Any:
    try:
        module_name, class_name = _PUBLISHED[name]
    except KeyError:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}") from None
    tree_class = getattr(importlib.import_module(f"{__name__}.{module_name}"), class_name)
    globals()[name] = tree_class
    return tree_class
