"""Fixtures of the segment-tree tests: a small concrete tree and a switch to the NumPy split
search."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import split_search
from vorq.algorithms.abstract_decision_tree import VorqBaseDecisionTree


class MeanTree(VorqBaseDecisionTree):
    """Scores a node by the mean of the first column of y over its rows; a split by the larger
    of its two sides' means, or None when one side is empty."""

    def calculate_score(self, anode):
        y = self.get_y_masked_feature(anode)
        return float(np.mean(y)) if len(y) else None

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        left = np.asarray(split_function(self.get_x_masked_feature(anode, split_feature), split_value), dtype=bool)
        y = self.get_y_masked_feature(anode).astype(float)
        if left.all() or not left.any():
            return None
        return float(max(y[left].mean(), y[~left].mean()))


@pytest.fixture(name="MeanTree")
def mean_tree_class():
    """The test's own concrete tree class."""
    return MeanTree


KERNEL_FUNCTIONS = (
    "candidate_sides",
    "categorical_candidates",
    "continuous_candidates",
    "child_mask",
    "side_counts",
    "sorted_order",
)


@pytest.fixture
def use_reference(monkeypatch):
    """Calling it switches every kernel-backed split-search function to its NumPy reference."""

    def switch():
        for name in KERNEL_FUNCTIONS:
            monkeypatch.setattr(split_search, name, getattr(split_search, f"_{name}_reference"))

    return switch


@pytest.fixture
def small_frame():
    x = pd.DataFrame(
        {
            "age": [25, 32, 47, 51, 62, 23, 36, 58, 44, 29],
            "city": ["Paris", "Rome", "Paris", "Oslo", "Rome", "Oslo", "Paris", "Rome", "Oslo", "Paris"],
            "income": [31.5, 42.0, 55.25, 61.0, 38.5, 27.0, 45.75, 70.0, 52.5, 33.0],
        }
    )
    y = pd.DataFrame({"target": [0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0]})
    return x, y
