"""Small exploratory trees for the tests: a bare node with a fixed score, a tree whose splits follow a
script, and a distance function that counts its calls."""
import numpy as np

from vorq.eda_decisiontree import BaseEDADecisionTree, VorqEDADecisionTree


class FixedScoreTree(BaseEDADecisionTree):
    """A bare node with a given score and no split: for construction and the stop rule."""

    SCORE = (0.5, 0.01)

    def is_categorical(self, acolumn):
        return False

    def is_continuous(self, acolumn):
        return True

    def calculate_score(self):
        return self.SCORE

    def find_best_split(self):
        return -np.inf, None, None


class ScriptedTree(VorqEDADecisionTree):
    """A tree whose splits are read from `SPLITS` (segment name to (score, column label, value)) and
    whose every node is a segment with a p-value of 0.01."""

    SPLITS = {}

    def find_best_split(self):
        score, label, value = self.SPLITS.get(self.segment_name, (-np.inf, None, None))
        return score, (None if label is None else list(self.x.columns).index(label)), value


def constant_metric(a, b):
    return 0.5, 0.01


class CountingMetric:
    """A distance function that records the samples of each call and answers with `answer`."""

    def __init__(self, answer=constant_metric):
        self.calls = []
        self.answer = answer

    def __call__(self, a, b):
        self.calls.append((list(a), list(b)))
        return self.answer(a, b)
