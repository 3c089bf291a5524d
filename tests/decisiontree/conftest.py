"""Fixtures of the issue-tree tests: the trees' debug records, their shape node by node, and a
switch from the fused scoring to the hooks one candidate at a time."""
from __future__ import annotations

import logging

import numpy as np
import pytest
from record_comparison import RecordCollector


@pytest.fixture
def debug_records():
    """The messages of the root logger's DEBUG records while the test runs, none printed."""
    root = logging.getLogger()
    collector = RecordCollector()
    saved_level, saved_handlers = root.level, root.handlers[:]
    root.handlers = [collector]
    root.setLevel(logging.DEBUG)
    yield collector.messages
    root.handlers = saved_handlers
    root.setLevel(saved_level)


def hook_scored(tree_class):
    """The tree class with its scoring hooks overridden (by calls to the very same hooks), so that
    the search asks them one candidate at a time instead of the fused scoring."""

    class HookScored(tree_class):
        def score_split_categorical(self, split_col_idx):
            return super().score_split_categorical(split_col_idx)

        def score_split_continuous(self, split_value, split_col_idx):
            return super().score_split_continuous(split_value, split_col_idx)

    HookScored.__name__ = tree_class.__name__
    return HookScored


def tree_shape(node):
    """Everything growth decides, node by node depth first; scores bit for bit."""
    score = float(node.score)
    rows = [(
        node.segment_name,
        "nan" if score != score else score.hex(),
        node.number_of_samples,
        node.depth,
        node.mask.tobytes(),
        node.split_column,
        repr(node.split_items),
    )]
    for child in node.children:
        rows.extend(tree_shape(child))
    return rows


def segment_masks(segments):
    return {name: np.asarray(mask).tolist() for name, mask in segments.items()}


@pytest.fixture(name="hook_scored")
def hook_scored_fixture():
    return hook_scored


@pytest.fixture(name="tree_shape")
def tree_shape_fixture():
    return tree_shape
