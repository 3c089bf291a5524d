"""The read-out of a grown concept-drift tree, and the scan's segments made of it, against the plain
path: every rule simplified alone by the tree's own hook."""
import logging

import numpy as np
import pandas as pd
import pytest

from vorq.algorithms import VorqConceptDriftDecisionTree
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.drift_measures import jensen_shannon_distance, kl_divergence
from vorq.pipelines import identify_rca_concept_drift_pipeline as rca
from vorq.pipelines.identify_rca_concept_drift_pipeline import IdentifyConceptDriftIssuesRCA

CONTINUOUS = ["age and tenure", "id `n`"]
CATEGORICAL = ['region "r"', "tier", "plan", "approved"]
# Names and texts that hold " and ", quotes, back-quotes and backslashes; ids beyond 2**53.
REGIONS = ['north and "east"', "back\\slash `tick`", "south", "west"]
FIRST_ID = 2**60


class PlainTree(VorqConceptDriftDecisionTree):
    """The same tree naming each segment through its hook: each rule simplified alone, afresh."""

    def simplify_segment_name(self, asegment_name):
        return super().simplify_segment_name(asegment_name)


def frame(rng, rows, flip):
    age = rng.integers(20, 80, rows).astype(float)
    region = rng.choice(REGIONS, rows)
    ids = FIRST_ID + rng.integers(0, 1000, rows)
    tier = rng.integers(0, 4, rows)
    plan = rng.integers(0, 2, rows)
    p = np.where(plan == 1, 0.85, 0.2)
    if flip:
        p = np.where((age > 50) & (region != "west") & (ids > FIRST_ID + 300) & (tier != 2), 1 - p, p)
    return pd.DataFrame({"age and tenure": age, 'region "r"': region, "id `n`": ids, "tier": tier, "plan": plan,
                         "approved": (rng.random(rows) < p).astype(int)})


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(4)
    return frame(rng, 1500, False), frame(rng, 1500, True)


def grown(tree_class, frames, **options):
    options = {"min_samples": 20, "threshold": 0.2, **options}
    tree = tree_class(*frames, score_feature="plan", target_feature="approved", continuous=CONTINUOUS,
                      categorical=CATEGORICAL, **options)
    tree.build_decision_tree()
    return tree


def read_out(tree):
    """Both read-outs the scan takes, then the unsimplified one, each as (name, summary fields) pairs
    in order, a mask as its bytes."""

    def listed(segments):
        return [(name, summary.business_rule_or_mask.tobytes(), summary.score, summary.number_of_samples,
                 summary.total_number_of_samples, summary.raw_business_rule, summary.parent_business_rule)
                for name, summary in segments.items()]

    return [listed(tree.get_segments()), listed(tree.get_all_segments(include_segments_below_min=True)),
            listed(tree.get_all_segments()), listed(tree.get_all_segments(simplify=False))]


def test_a_concept_drift_trees_read_out_is_the_plain_one(frames):
    tree, plain = grown(VorqConceptDriftDecisionTree, frames), grown(PlainTree, frames)
    kept = read_out(tree)
    assert kept == read_out(plain)
    # Read again from what the tree kept, and on a tree of awkward rules: deep, of every feature.
    assert read_out(tree) == kept
    rules = [node.segment_name for node in tree.nodes]
    assert max(rule.count(" and ") for rule in rules) >= 4
    assert all(any(f"`{name}" in rule for rule in rules) for name in ("age", "region", "id", "tier"))


def test_kept_names_follow_a_regrown_tree_and_changed_categories_and_hooks(frames, monkeypatch):
    tree, plain = grown(VorqConceptDriftDecisionTree, frames), grown(PlainTree, frames)
    first = read_out(tree)
    # The known categories changed in place: the excluded values name other categories left.
    for a_tree in (tree, plain):
        a_tree.cat_sets["tier"].discard(0)
    narrowed = read_out(tree)
    assert narrowed == read_out(plain) and narrowed != first
    for a_tree in (tree, plain):
        a_tree.max_depth = 2
        a_tree.build_decision_tree()
    regrown = read_out(tree)
    assert regrown == read_out(plain) and regrown != narrowed
    monkeypatch.setattr(VorqConceptDriftDecisionTree, "simplify_segment_name", lambda self, rule: rule.upper())
    names = list(tree.get_all_segments(include_segments_below_min=True))
    assert names[0] == "all" and sorted(names[1:]) == sorted(node.segment_name.upper() for node in tree.nodes[1:])


def scan_results(frames, tree_class, monkeypatch):
    """The segments and issues of a root-cause scan of the frames, its trees of the class given."""
    monkeypatch.setattr(rca, "VorqConceptDriftDecisionTree", tree_class)
    base, comparison = (SimpleDatasetBuilder.from_dataframe(
        x=rows, target_feature="approved", cat_features=['region "r"', "tier", "plan"], train_valid_test_splits=(0.5, 0.5, 0.0)
    ).set_categorical_target().build() for rows in frames)
    pipeline = IdentifyConceptDriftIssuesRCA(
        base_dataset=base, comparison_dataset=comparison, drift_measures=[kl_divergence, jensen_shannon_distance],
        features=["plan"], threshold_lower=0.0, threshold_upper=0.1, ignore_upper_threshold=False,
        min_segment_size=40,
    )
    pipeline.run()
    segments = [(s.name, s.business_rule, s.raw_business_rule, s.parent_segment_business_rule, s.mask.tobytes(),
                 sorted(s.tags), s.number_of_samples, type(s.number_of_samples), s.total_number_of_samples)
                for s in pipeline.get_segments()]
    issues = [(i.name, i.feature, i.segment, i.measure_value) for i in pipeline.get_issues_output()]
    return segments, issues


def test_a_root_cause_scans_segments_and_issues_are_those_of_the_plain_read_out(frames, monkeypatch):
    logging.disable(logging.INFO)
    try:
        kept = scan_results(frames, VorqConceptDriftDecisionTree, monkeypatch)
        assert kept == scan_results(frames, PlainTree, monkeypatch)
    finally:
        logging.disable(logging.NOTSET)
    segments, issues = kept
    assert issues and any('\\"east\\"' in segment[1] for segment in segments)
