"""Fixtures of the segment-tree tests: a small concrete tree and a switch to the NumPy split
search."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest

from vorq._trees import split_search
from vorq.algorithms.abstract_decision_tree import VorqBaseDecisionTree

from helpers.scipy_steps import within_log_rounding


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


# --- Comparing grown trees: what a tree searched by sweeps must share with its hook-by-hook twin.


def _same_score(a, b):
    if a is None or b is None:
        return a is b
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b and float(a).hex() == float(b).hex()


def assert_same_tree(swept, hooked):
    assert len(swept.nodes) == len(hooked.nodes)
    for mine, theirs in zip(swept.nodes, hooked.nodes):
        assert mine.segment_name == theirs.segment_name
        assert _same_score(mine.score, theirs.score), (mine.segment_name, mine.score, theirs.score)
        assert (mine.number_of_samples, mine.parent_index, mine.child_indices, mine.depth) == (
            theirs.number_of_samples, theirs.parent_index, theirs.child_indices, theirs.depth)
        assert np.array_equal(mine.x_mask, theirs.x_mask) and np.array_equal(mine.y_mask, theirs.y_mask)
    for listing in (lambda tree: tree.get_segments(), lambda tree: tree.get_all_segments(),
                    lambda tree: tree.get_all_segments(include_segments_below_min=True)):
        mine, theirs = listing(swept), listing(hooked)
        assert list(mine) == list(theirs)
        for rule in mine:
            assert _same_score(mine[rule].score, theirs[rule].score)
            assert np.array_equal(mine[rule].business_rule_or_mask, theirs[rule].business_rule_or_mask)
            assert mine[rule][2:] == theirs[rule][2:]
    assert swept.as_dot() == hooked.as_dot()


@pytest.fixture
def same_tree():
    """`same_tree(swept, hooked)` asserts the two grown trees are the same: nodes in order with their
    rules, scores (bit for bit), sizes, masks and links, the segment lists and the DOT text."""
    return assert_same_tree


@pytest.fixture
def same_tree_to_rounding(same_tree, monkeypatch):
    """`same_tree` with the scores compared within 1e-12 of each other, relative: the core's p-values of
    unequal sizes differ from SciPy's by roundings."""
    exact = assert_same_tree.__globals__["_same_score"]

    def close(a, b):
        if isinstance(a, float) and isinstance(b, float) and math.isfinite(a) and math.isfinite(b):
            return abs(a - b) <= 1e-12 * max(abs(a), abs(b))
        return exact(a, b)

    monkeypatch.setitem(assert_same_tree.__globals__, "_same_score", close)
    return same_tree


@pytest.fixture
def same_tree_to_scipy_steps(same_tree, monkeypatch):
    """`same_tree` for trees whose hooks take their scores from SciPy's relative entropy: bit for bit under
    the SciPy whose steps the core repeats, within 1e-12 relative under SciPy 1.17 and later."""
    exact = assert_same_tree.__globals__["_same_score"]
    monkeypatch.setitem(assert_same_tree.__globals__, "_same_score",
                        lambda a, b: exact(a, b) or within_log_rounding(a, b))
    return same_tree


def _grow_alike(swept, hooked):
    swept.build_decision_tree()
    hooked.build_decision_tree()
    assert_same_tree(swept, hooked)
    return swept


@pytest.fixture
def grow_alike():
    """`grow_alike(swept, hooked)` grows a tree that sweeps (or counts) and its hook-by-hook twin, asserts
    `same_tree` of them (with the scores as that fixture compares them) and answers the swept one."""
    return _grow_alike
# ---------------------------------------------------------------- the query engine

from vorq.algorithms import abstract_dataset_decision_tree as query_engine  # noqa: E402
from vorq.algorithms._dataset_split_scoring import score_split_sides  # noqa: E402
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder  # noqa: E402
from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasDataset  # noqa: E402

from helpers.loan_samples import loan_dataset  # noqa: E402


class TargetMeanTree(query_engine.VorqBaseDecisionTree):
    """A query-engine tree scoring a rule by the mean target of its rows in the tree's part."""

    def calculate_score(self, anode):
        return self.score_condition(anode.x_mask)

    def score_condition(self, condition):
        values = self.x.get_segment_data(self.x.target_name, self.dataset_segment, condition)
        return float(values.mean()) if len(values) else None

    def score_split(self, anode, split_value, split_feature, split_symbol):
        return score_split_sides(
            self, anode, split_value, split_feature, split_symbol, self.dataset_segment, self.score_condition, False
        )


@pytest.fixture(name="TargetMeanTree")
def target_mean_tree_class():
    return TargetMeanTree


def simple_dataset(train, valid=None, test=None, target="y", categorical=(), **options):
    """A tabular dataset of up to three frames that each hold the target column; features not
    named categorical are continuous."""
    frames = {"train": train, "valid": valid, "test": test}
    parts = {}
    for part, frame in frames.items():
        if frame is not None:
            parts["x_" + part] = frame.drop(columns=[target])
            parts["y_" + part] = frame[target]
    features = [name for name in train.columns if name != target]
    return SimplePandasDataset(
        **parts,
        feature_names=features,
        categorical_features=[name for name in features if name in categorical],
        continuous_features=[name for name in features if name not in categorical],
        target_name=target,
        **options,
    )


@pytest.fixture
def make_simple():
    return simple_dataset


@pytest.fixture
def people(make_simple):
    """Ten rows: age and income continuous, city and owner categorical; y is 1 for old Paris folk."""
    frame = pd.DataFrame(
        {
            "age": [25, 32, 47, 51, 62, 23, 36, 58, 44, 29],
            "city": ["Paris", "Rome", "Paris", "Oslo", "Paris", "Oslo", "Paris", "Rome", "Oslo", "Paris"],
            "income": [31.5, 42.0, 55.25, 61.0, 38.5, 27.0, 45.75, 70.0, 52.5, 33.0],
            "owner": [1, 0, 1, 1, 0, 0, 1, 0, 1, 0],
            "y": [0, 0, 1, 0, 1, 0, 1, 0, 0, 0],
        }
    )
    return make_simple(frame, categorical=("city", "owner"))


@pytest.fixture(scope="module")
def loans():
    """The loan sample as a simple and as a bias dataset, 60% training and 40% validation rows."""
    splits = (0.6, 0.4, 0.0)
    return (
        loan_dataset("loan_applications", SimpleDatasetBuilder, splits),
        loan_dataset("loan_applications", BiasDatasetBuilder, splits),
    )
