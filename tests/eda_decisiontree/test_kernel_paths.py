"""The tree scores split sides with the kernels when its metric is `ks_2samp` or `hellinger_distance`
(all split columns of a node in one call, and the node from the target read once); called with the
plain metrics instead, it must grow the same tree and draw the same numbers. The exact p-values of the
Kolmogorov-Smirnov test come from the core within 1e-12 of SciPy's."""
import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp

from helpers.ks_rule import ks_2samp_by_rule
from vorq.eda_decisiontree import VorqEDADecisionTree
from vorq._sample_distances import (
    _hellinger_distance_reference,
    calculate_hellinger_distance,
    calculate_subset_distance_dist,
    hellinger_distance,
)


def plain_ks(a, b):
    return ks_2samp_by_rule(a, b)


class PlainSides(VorqEDADecisionTree):
    """Split sides scored by the plain distance, whose p-value, never read, is not drawn."""

    def _score_masked_segment(self, masked_segment):
        return calculate_hellinger_distance(self.y, self.y_mask[np.asarray(masked_segment, dtype=bool)]), None


def seeded_data(seed, rows, categorical_target):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({
        "age": rng.integers(18, 80, rows).astype(float),
        "region": rng.choice(["north", "south", "east"], rows),
        "score": np.round(rng.normal(size=rows), 1) if not categorical_target else rng.choice([0.5, 1.5], rows),
        "plan": rng.choice([0, 1, 2], rows),
    })
    planted = (x["region"] == "north").to_numpy()
    if categorical_target == "two values":
        # A two-valued target of numbers is compared by its distribution function too.
        y = pd.Series((rng.random(rows) < np.where(planted, 0.8, 0.3)).astype(int))
    elif categorical_target:
        y = pd.Series(np.where(rng.random(rows) < np.where(planted, 0.8, 0.3), "yes", "no"))
    else:
        y = pd.Series(rng.normal(size=rows) + planted)
    return x, y


def grown(x, y, metric, seed, tree_class=VorqEDADecisionTree):
    np.random.seed(seed)
    tree = tree_class(x=x, y=y, categorical=["region", "plan"], continuous=["age", "score"],
                               distance_metric=metric, min_samples=max(len(x) // 8, 2))
    summary = tree.get_demographic_summary()
    return tree, summary, np.random.get_state()


def nodes(tree):
    found = [(tree.segment_name, tree.score, tree.significance, tree.split_column, tree.split_item)]
    for child in tree.children:
        found += nodes(child)
    return found


def assert_same_nodes(fast, plain, pvalue_rel):
    assert len(fast) == len(plain)
    for fast_node, plain_node in zip(fast, plain):
        assert fast_node[:2] + fast_node[3:] == plain_node[:2] + plain_node[3:]
        assert fast_node[2] == pytest.approx(plain_node[2], rel=pvalue_rel, abs=0)


@pytest.mark.parametrize("kernel, reference, plain_class, categorical_target, rows, seed, pvalue_rel", [
    (hellinger_distance, _hellinger_distance_reference, PlainSides, True, 300, 0, 0),
    (hellinger_distance, _hellinger_distance_reference, PlainSides, True, 200, 1, 0),
    (ks_2samp, plain_ks, VorqEDADecisionTree, False, 400, 0, 1e-12),
    (ks_2samp, plain_ks, VorqEDADecisionTree, False, 300, 1, 1e-12),
    (ks_2samp, plain_ks, VorqEDADecisionTree, False, 300, 2, 1e-12),
    (ks_2samp, plain_ks, VorqEDADecisionTree, "two values", 300, 3, 1e-12),
], ids=["hellinger-0", "hellinger-1", "ks-0", "ks-1", "ks-2", "ks-two-values"])
def test_same_tree_same_pvalues_same_generator_state(kernel, reference, plain_class, categorical_target, rows, seed,
                                                     pvalue_rel):
    x, y = seeded_data(seed, rows, categorical_target)
    fast_tree, fast_summary, fast_state = grown(x, y, kernel, seed)
    plain_tree, plain_summary, plain_state = grown(x, y, reference, seed, plain_class)
    assert_same_nodes(nodes(fast_tree), nodes(plain_tree), pvalue_rel)
    assert len(nodes(fast_tree)) > 3
    pd.testing.assert_frame_equal(fast_summary.drop(columns=["segment_mask", "pvalue"]),
                                  plain_summary.drop(columns=["segment_mask", "pvalue"]), check_exact=True)
    assert np.allclose(fast_summary["pvalue"], plain_summary["pvalue"], rtol=pvalue_rel, atol=0)
    assert all(np.array_equal(a, b) for a, b in zip(fast_summary["segment_mask"], plain_summary["segment_mask"]))
    assert np.array_equal(fast_state[1], plain_state[1]) and fast_state[2:] == plain_state[2:]


def test_a_subclass_scoring_sides_its_own_way_is_asked():
    asked = []

    class Own(VorqEDADecisionTree):
        def _score_masked_segment(self, masked_segment):
            asked.append(int(np.count_nonzero(masked_segment)))
            return 0.5, 0.01

    x, y = seeded_data(0, 60, categorical_target=False)
    Own(x=x[["region"]], y=y, categorical=["region"], distance_metric=ks_2samp, min_samples=60)
    # The root's split search alone: both sides of each of the three regions.
    assert len(asked) == 6 and all(left + right == 60 for left, right in zip(asked[::2], asked[1::2]))


def shuffled_hellinger(a, b):
    """The Hellinger test with its p-value from shuffled subsets of the longer sample."""
    null = calculate_subset_distance_dist(a, b, calculate_hellinger_distance)
    distance = calculate_hellinger_distance(a, b)
    return distance, np.sum(null >= distance) / len(null)


@pytest.mark.parametrize("seed", [0, 1])
def test_drawn_counts_and_shuffles_agree_on_every_segment_clear_of_the_threshold(seed):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"region": rng.integers(0, 4, 600), "plan": rng.integers(0, 3, 600), "band": rng.integers(0, 2, 600)})
    y = pd.Series((rng.random(600) < np.where(x["region"] == 1, 0.6, 0.3) + 0.1 * x["band"]).astype(int))
    drawn = grown(x, y, hellinger_distance, seed)[0]
    shuffled = grown(x, y, shuffled_hellinger, seed, PlainSides)[0]
    pairs = list(zip(drawn.pre_order(), shuffled.pre_order()))
    assert [(a.segment_name, a.score) for a, _ in pairs] == [(b.segment_name, b.score) for _, b in pairs]
    threshold = drawn.threshold
    clear = [(a, b) for a, b in pairs
             if abs(a.significance - threshold) > 4 * np.sqrt(a.significance * (1 - a.significance) / 1000)]
    assert len(clear) > 10 and any(a.is_valid_segment() for a, _ in clear)
    assert [a.is_valid_segment() for a, _ in clear] == [b.is_valid_segment() for _, b in clear]


def test_a_column_of_many_categories_grows_the_tree_and_draws_of_the_plain_metric():
    # Each category leans its own way: a long path of splits, hundreds of nested pairs to consolidate,
    # every node test and pair test drawn in the core, on NumPy's stream, as the plain metric draws them.
    rng = np.random.default_rng(4)
    codes = rng.integers(0, 25, 400)
    x = pd.DataFrame({"category": np.char.add("c", codes.astype(str)).astype(object)})
    y = pd.Series((rng.random(400) < codes % 7 / 7).astype(int))
    results = []
    for metric, tree_class in ((hellinger_distance, VorqEDADecisionTree), (_hellinger_distance_reference, PlainSides)):
        np.random.seed(13)
        tree = tree_class(x=x, y=y, categorical=["category"], continuous=[], distance_metric=metric, min_samples=1)
        results.append((nodes(tree), tree.get_demographic_summary(), np.random.get_state()))
    (fast_nodes, fast_summary, fast_state), (plain_nodes, plain_summary, plain_state) = results
    assert fast_nodes == plain_nodes and len(fast_nodes) > 25
    pd.testing.assert_frame_equal(fast_summary.drop(columns=["segment_mask"]),
                                  plain_summary.drop(columns=["segment_mask"]), check_exact=True)
    assert len(fast_summary) > 5
    assert np.array_equal(fast_state[1], plain_state[1]) and fast_state[2:] == plain_state[2:]


def test_a_node_made_on_its_own_draws_its_test_when_made():
    x, y = seeded_data(2, 200, categorical_target=True)
    states = []
    for metric, tree_class in ((hellinger_distance, VorqEDADecisionTree), (_hellinger_distance_reference, PlainSides)):
        np.random.seed(3)
        node = tree_class(x=x, y=y, categorical=["region", "plan"], continuous=["age", "score"],
                          distance_metric=metric, build=False)
        states.append((np.random.get_state(), node.significance))
    (fast_state, fast_significance), (plain_state, plain_significance) = states
    assert fast_significance == plain_significance
    assert np.array_equal(fast_state[1], plain_state[1]) and fast_state[2:] == plain_state[2:]
