"""The metric tree of the individual-fairness difference, which scores all candidates of a node in one
call of the neighbour core: it must grow the very tree that scoring candidate by candidate grows, through
the core side by side and through the metric's reference on each side's own rows."""
from __future__ import annotations

import logging

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqMetricDecisionTreePandas as MetricTree
from vorq.algorithms import metric_decision_tree
from vorq import metrics
from vorq.metrics import individual_fairness

from helpers.nearest_rows import checked_neighbour_lists

LABELS = dict(positive_outcome_label=1, negative_outcome_label=0, privileged=["m"], unprivileged=["f"])


class OneSideAtATime(MetricTree):
    """Candidates scored one by one through `score_split`, each side in a call of the core of its own."""

    def _candidate_scores(self, anode, feature, candidates, categorical):
        return super()._candidate_scores(anode, feature, candidates, categorical)


class ReferenceTree(MetricTree):
    """Each side's difference computed by `metric_diff` from the side's own rows."""

    def _fairness_rows(self):
        return None


def planted(rows, seed):
    """Mixed columns as a user's table holds them: numbers with missing values, few-valued codes (rows at
    equal distances) and text, with a protected attribute of two groups and the rows of neither."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({
        "age": np.round(rng.normal(40, 10, rows)),
        "hours": rng.integers(20, 60, rows).astype(float),
        "kind": rng.integers(0, 3, rows),
        "city": rng.choice(["Paris", "Lyon", "Nice"], rows).astype(object),
    })
    x.loc[rng.random(rows) < 0.05, "hours"] = np.nan
    x.loc[rng.random(rows) < 0.05, "city"] = np.nan
    protected = rng.choice(["m", "f", "x"], rows, p=[0.5, 0.4, 0.1])
    y = pd.DataFrame({"label": rng.integers(0, 2, rows)})
    predictions = np.where((x["age"] > 45) & (protected == "f"), 0, y["label"])
    return x, y, predictions, protected


def grown(tree_type, rows=240, seed=5, **settings):
    x, y, predictions, protected = planted(rows, seed)
    tree = tree_type(x=x, y=y, predictions=predictions, protected=protected, metric=individual_fairness,
                     use_metric_diff=True, categorical=["kind", "city"], continuous=["age", "hours"], **LABELS,
                     **settings)
    tree.build_decision_tree()
    return tree


def described(tree):
    """Every node's rule, rows and score (NaN written out, so that equal trees compare equal)."""
    return [(node.segment_name, node.number_of_samples, repr(node.score)) for node in tree.nodes]


# A shallow tree of large segments, and a deeper one grown towards the smallest differences.
SETTINGS = [dict(max_depth=2, min_samples=20, threshold=0.05),
            dict(max_depth=3, min_samples=5, threshold=-1.0, maximize=False)]


@pytest.mark.parametrize("settings", SETTINGS)
def test_all_candidates_at_once_grow_the_tree_of_one_candidate_at_a_time(settings, monkeypatch):
    batches = []
    differences = metric_decision_tree.individual_fairness_differences
    monkeypatch.setattr(metric_decision_tree, "individual_fairness_differences",
                        lambda table, sides: batches.append(len(sides)) or differences(table, sides))
    at_once = grown(MetricTree, **settings)
    assert batches and max(batches) > 20  # a node's sides went to the core together
    count = len(batches)
    one_by_one = grown(OneSideAtATime, **settings)
    assert len(batches) == count
    assert len(at_once.nodes) > 3 and described(at_once) == described(one_by_one)
    assert at_once.get_segments() == one_by_one.get_segments()


def test_all_candidates_at_once_grow_the_tree_of_the_metrics_reference(monkeypatch):
    # The reference's neighbours are found by the core's tree and checked against a brute-force search, so
    # that no scikit-learn release's order of rows at equal distances decides the comparison.
    monkeypatch.setattr(metrics, "_neighbour_lists", checked_neighbour_lists)
    at_once = grown(MetricTree, rows=160, max_depth=2, min_samples=20, threshold=0.05)
    assert len(at_once.nodes) > 3 and described(at_once) == described(grown(ReferenceTree, rows=160, max_depth=2,
                                                                         min_samples=20, threshold=0.05))


def test_debug_records_of_every_candidate_are_written_as_one_candidate_at_a_time(caplog):
    with caplog.at_level(logging.DEBUG):
        debugged = grown(MetricTree, rows=120, max_depth=1, min_samples=20, threshold=0.05)
    assert any(record.getMessage().startswith("Score where ") for record in caplog.records)
    assert described(debugged) == described(grown(MetricTree, rows=120, max_depth=1, min_samples=20, threshold=0.05))
