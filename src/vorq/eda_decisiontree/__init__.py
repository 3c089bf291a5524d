"""The exploratory segment tree: segments of a feature frame whose target values are distributed
differently from those of all rows, with their distances and significances."""
from vorq.eda_decisiontree._base_tree import BaseEDADecisionTree
from vorq.eda_decisiontree._configured_tree import VorqBaseEDADecisionTree
from vorq.eda_decisiontree._distance_tree import VorqEDADecisionTree

__all__ = ["BaseEDADecisionTree", "VorqBaseEDADecisionTree", "VorqEDADecisionTree"]
