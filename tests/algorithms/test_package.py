"""The segment-tree package: its eight published names."""
from __future__ import annotations

import sys
import types

import pytest

import vorq.algorithms as algorithms

PUBLISHED = [
    ("VorqDriftDecisionTreeDataset", "drift_dataset_decision_tree", "VorqDriftDecisionTree"),
    ("VorqDriftDecisionTreePandas", "drift_decision_tree", "VorqDriftDecisionTree"),
    ("VorqMetricDecisionTreeDataset", "metric_dataset_decision_tree", "VorqMetricDecisionTree"),
    ("VorqMetricDecisionTreePandas", "metric_decision_tree", "VorqMetricDecisionTree"),
    ("VorqConceptDriftDecisionTree", "concept_drift_decision_tree", "VorqConceptDriftDecisionTree"),
    ("VorqCorrelationDecisionTree", "bias_decision_trees", "VorqCorrelationDecisionTree"),
    ("VorqProxyDecisionTree", "bias_decision_trees", "VorqProxyDecisionTree"),
    ("VorqSkewDecisionTree", "bias_decision_trees", "VorqSkewDecisionTree"),
]


@pytest.fixture
def tree_modules(monkeypatch):
    """Stand-in tree modules, each with its classes, for the names the package publishes."""
    classes = {}
    for published, module_name, class_name in PUBLISHED:
        full_name = f"vorq.algorithms.{module_name}"
        module = sys.modules.get(full_name)
        if module is None:
            module = types.ModuleType(full_name)
            monkeypatch.setitem(sys.modules, full_name, module)
        if not hasattr(module, class_name):
            monkeypatch.setattr(module, class_name, type(class_name, (), {"__module__": full_name}), raising=False)
        classes[published] = getattr(module, class_name)
    for published, _, _ in PUBLISHED:
        monkeypatch.delitem(vars(algorithms), published, raising=False)
    return classes


def test_published_names_are_the_classes_themselves(tree_modules):
    assert algorithms.__all__ == [name for name, _, _ in PUBLISHED]
    for name in algorithms.__all__:
        assert getattr(algorithms, name) is tree_modules[name]
    assert algorithms.VorqDriftDecisionTreePandas is not algorithms.VorqDriftDecisionTreeDataset
    assert algorithms.VorqDriftDecisionTreePandas.__name__ == algorithms.VorqDriftDecisionTreeDataset.__name__
    assert algorithms.VorqMetricDecisionTreePandas.__name__ == "VorqMetricDecisionTree"


def test_engine_names_are_not_published():
    for name in ("VorqDriftDecisionTree", "VorqMetricDecisionTree", "SegmentSummary", "TreeNode", "BaseDecisionTree"):
        with pytest.raises(AttributeError):
            getattr(algorithms, name)
