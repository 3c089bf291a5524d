"""The bias-issue trees: segments of a training set in which a feature stands in for the protected
attribute (proxy), relates to the target differently in the two protected groups (correlation
difference), or in which the two groups' positive-outcome rates differ (skew).

Every node of such a tree is an instance of the tree class, grown inside its constructor. The trees
of the same names in `vorq.algorithms` are a different family.
"""
from __future__ import annotations

from vorq.decisiontree._base_decision_tree import BaseDecisionTree
from vorq.decisiontree._correlation_issue_tree import CorrelationIssueDecisionTree
from vorq.decisiontree._proxy_issue_tree import ProxyIssueDecisionTree
from vorq.decisiontree._skew_issue_tree import SkewIssueDecisionTree
from vorq.decisiontree._vorq_base_decision_tree import VorqBaseDecisionTree

__all__ = [
    "BaseDecisionTree",
    "CorrelationIssueDecisionTree",
    "ProxyIssueDecisionTree",
    "SkewIssueDecisionTree",
    "VorqBaseDecisionTree",
]
