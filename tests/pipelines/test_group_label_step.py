"""GetGroupLabelStep: k-means, user labels and feature levels, published after the segments the store holds."""
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.cluster import KMeans
from sklearn.preprocessing import LabelEncoder

import vorq
from vorq.pipelines import GetGroupLabelStep
from vorq.pipelines.steps import generate_cluster_labels
from vorq.rule_text import evaluate

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame


def level_frame(rows=40, seed=0):
    rng = np.random.default_rng(seed)
    return frame(rng.normal(size=rows), rng.integers(0, 2, size=rows), rng.choice(["m", "f"], size=rows),
                 level=np.tile([0, 1], rows // 2))


def run(step, dataset, **entries):
    pipeline = StepPipeline(dataset=dataset, **entries)
    pipeline.execute(step)
    return pipeline.store


@pytest.fixture
def levels():
    return bias_dataset(level_frame(), categorical=("level",))


@pytest.mark.parametrize("group_def, tags", [
    (["feature_level"], ["IdentifyBiasSources - groups by feature levels"]),
    (["cluster_level", "feature_level"], ["IdentifyBiasSources - groups by feature levels"]),
])
def test_feature_levels_only(levels, group_def, tags):
    store = run(GetGroupLabelStep(group_def=group_def), levels)
    assert store.tags == tags
    assert not hasattr(store, "segmentation_function")
    assert store.segment_business_rules == {0: "`level` == 0.0", 1: "`level` == 1.0"}
    column = levels.features_training["level"].to_numpy()
    np.testing.assert_array_equal(store.segment_masks[1], column == 1)
    assert store.all_segment_labels == [0, 1]


def test_neither_kind_changes_nothing(levels):
    store = run(GetGroupLabelStep(group_def=["other"]), levels)
    assert not any(hasattr(store, key) for key in ("tags", "segment_masks", "all_segment_labels"))


def test_both_kinds_on_a_fresh_store_clusters_first(levels):
    store = run(GetGroupLabelStep(group_def=["unsupervised", "feature_level"]), levels)
    assert store.all_segment_labels == list(range(12))
    assert store.segmentation_function == "kmeans"
    assert [store.segment_business_rules[label] for label in range(10)] == [
        "kmeans segment " + str(number) for number in range(10)]
    assert [store.segment_business_rules[label] for label in (10, 11)] == ["`level` == 0.0", "`level` == 1.0"]
    expected = KMeans(n_clusters=10, random_state=4, n_init=10).fit(levels.features_training.to_numpy()).labels_
    for number in range(10):
        np.testing.assert_array_equal(store.segment_masks[number], expected == number)


def test_clusters_repeat_with_the_seed_and_follow_the_stored_labels(levels):
    stored = {label: np.zeros(40, dtype=bool) for label in range(5)}
    rules = {label: "rule %d" % label for label in range(5)}
    first = run(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), levels)
    second = run(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), levels, segment_masks=dict(stored),
                 segment_business_rules=dict(rules), all_segment_labels=[0, 1, 2, 3, 4])
    assert second.all_segment_labels == [0, 1, 2, 3, 4, 5, 6, 7]
    assert list(second.segment_business_rules)[:5] == [0, 1, 2, 3, 4]
    for label in range(3):
        np.testing.assert_array_equal(second.segment_masks[label + 5], first.segment_masks[label])
        assert second.segment_business_rules[label + 5] == first.segment_business_rules[label]


def test_user_labels_and_labels_without_clustering(levels):
    dataset = bias_dataset(level_frame(rows=6)[:5], categorical=("level",))
    store = run(GetGroupLabelStep(cluster_labels=[2, 2, 5, 5, 5], group_def=["unsupervised"]), dataset)
    assert store.segmentation_function == "user_provided"
    assert store.segment_business_rules == {0: "user_provided segment 2", 1: "user_provided segment 5"}
    np.testing.assert_array_equal(store.segment_masks[0], [True, True, False, False, False])
    assert store.all_segment_labels == [0, 1]
    ignored = run(GetGroupLabelStep(cluster_labels=[2, 2, 5, 5, 5], group_def=["feature_level"]), dataset)
    assert list(ignored.segment_business_rules.values()) == ["`level` == 0.0", "`level` == 1.0"]


def test_the_validation_part_is_segmented_without_training_rows():
    empty = level_frame()[:0]
    dataset = bias_dataset(empty, valid=level_frame(rows=10), categorical=("level",))
    store = run(GetGroupLabelStep(group_def=["feature_level"]), dataset)
    np.testing.assert_array_equal(store.segment_masks[0], dataset.features_validation["level"].to_numpy() == 0)


def test_encoded_levels_are_decoded_also_from_a_float_frame():
    table = level_frame().astype({"level": float})
    encoder = LabelEncoder().fit(["female", "male"])
    dataset = bias_dataset(table, categorical=("level",))
    store = run(GetGroupLabelStep(group_def=["feature_level"]), dataset, encoder={"level": encoder})
    assert store.segment_business_rules == {0: '`level` == "female"', 1: '`level` == "male"'}
    plain = run(GetGroupLabelStep(group_def=["feature_level"]), dataset, encoder=None)
    assert plain.segment_business_rules == {0: "`level` == 0.0", 1: "`level` == 1.0"}


def test_a_missing_level_has_its_own_empty_segment_and_text_levels_are_quoted_rules():
    table = level_frame(rows=6)
    table["city"] = ["Paris", np.nan, 'Lyon "2"', "Paris", "Lyon", "Paris"]
    dataset = bias_dataset(table, categorical=("level", "city"))
    store = run(GetGroupLabelStep(group_def=["feature_level"]), dataset)
    rules = list(store.segment_business_rules.values())[2:]
    assert rules[:3] == ['`city` == "Lyon"', '`city` == "Lyon \\"2\\""', '`city` == "Paris"']
    assert not store.segment_masks[5].any()
    # Each written rule reads back as the rows of its mask.
    for label in range(3):
        np.testing.assert_array_equal(evaluate(dataset.features_training, rules[label]),
                                      store.segment_masks[label + 2])


def test_text_categories_are_clustered_by_their_codes():
    data = vorq.load_sample("loan_applications").head(300)
    dataset = vorq.BiasDatasetBuilder.dataset(
        features=data, label="approved", cat_col=["region", "home_ownership", "loan_purpose"],
        id_col=["applicant_id"], date_col=["application_date"], register_creation=False,
        bias_params=vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                       positive_outcome_label=1, negative_outcome_label=0))
    store = run(GetGroupLabelStep(nr_groups=4, group_def=["unsupervised"]), dataset)
    sizes = [int(np.count_nonzero(mask)) for mask in store.segment_masks.values()]
    assert len(sizes) == 4 and sum(sizes) == dataset.number_of_training_samples


def test_generate_cluster_labels_reads_only_the_number_of_groups():
    data = np.random.default_rng(1).normal(size=(50, 2))
    labels = generate_cluster_labels(data, seed=3, nr_groups=None, other="ignored")
    assert set(labels.tolist()) == set(range(10))
    np.testing.assert_array_equal(generate_cluster_labels(data, seed=3, nr_groups=4),
                                  KMeans(n_clusters=4, random_state=3, n_init=10).fit(data).labels_)


def test_missing_group_def_fails_before_any_change(levels):
    pipeline = StepPipeline(dataset=levels)
    with pytest.raises(TypeError):
        pipeline.execute(GetGroupLabelStep())
    assert not hasattr(pipeline.store, "tags")


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("x, other, filled_x, filled_other, named", [
    ([1.0, NAN, 3.0, 10.0, 2.0, 4.0], [5.0] * 6, [1.0, 3.0, 3.0, 10.0, 2.0, 4.0], [5.0] * 6, "'x'"),
    ([1.0, INF, -INF, 10.0, 2.0, 4.0], [NAN] * 6, [1.0, 3.0, 3.0, 10.0, 2.0, 4.0], [0.0] * 6, "'x', 'other'"),
    ([1.0, 7.0, 3.0, 10.0, 2.0, 4.0], [5.0] * 6, [1.0, 7.0, 3.0, 10.0, 2.0, 4.0], [5.0] * 6, None),
], ids=["missing", "infinite and an empty column", "all finite"])
def test_a_number_k_means_cannot_place_is_clustered_as_its_column_median(caplog, x, other, filled_x, filled_other,
                                                                       named):
    table = frame(x, [0, 1] * 3, ["m", "f"] * 3, other=pd.array(other, dtype="Float64"))
    dataset = bias_dataset(table, continuous=("x", "other"))
    store = run(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), dataset)
    expected = KMeans(n_clusters=3, random_state=4, n_init=10).fit(np.column_stack([filled_x, filled_other])).labels_
    for number in range(3):
        np.testing.assert_array_equal(store.segment_masks[number], expected == number)
    warnings = [record.getMessage() for record in caplog.records if record.levelno == logging.WARNING]
    assert warnings == ([] if named is None else [
        "Missing or infinite values in the numeric features " + named + " are clustered as the median of their "
        "column's finite values (0 in a column without one); the data itself is not changed."])
    assert np.isnan(dataset.features_training["x"]).sum() == np.isnan(np.asarray(x)).sum()  # the data is kept
