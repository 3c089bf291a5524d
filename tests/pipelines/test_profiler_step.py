"""ProfilerStep: per segment and feature, an index of the segment's statistic against all rows."""
import json
import math

import numpy as np
import pandas as pd
import pytest

from vorq.pipelines import ProfilerStep
from vorq.pipelines._bias.profiler_step import profile_index

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame


@pytest.mark.parametrize("segment, whole, index", [
    (1.2049, 1.0, 120), (0.57, 1.0, 56), (0.29, 1.0, 29), (-0.005, 1.0, 0), (3, -1, -300),
    (0.05, 0.0, 150), (0.0, 0.0, 100), (math.nan, 1.0, None), (1.0, math.nan, None),
])
def test_profile_index(segment, whole, index):
    assert profile_index(segment, whole) == index


def run(dataset, masks, bias, step=None, **entries):
    pipeline = StepPipeline(dataset=dataset, segment_masks=masks, segment_bias_metrics=bias, **entries)
    pipeline.execute(step if step is not None else ProfilerStep(group_threshold=3))
    return pipeline.store


def seven_features():
    # Feature i of the segment (the first four rows) sits at a chosen distance from its column mean.
    columns = {"f%d" % i: [10.0] * 8 for i in range(7)}
    for i, segment_value in enumerate([16, 4, 10, 13, 7, 14, 6]):
        columns["f%d" % i] = [segment_value] * 4 + [20 - segment_value] * 4
    table = pd.DataFrame({**columns, "y": [0, 1] * 4, "group": ["m", "f"] * 4})
    return bias_dataset(table, continuous=tuple(columns))


def test_bands_ranks_marks_and_the_top_five():
    dataset = seven_features()
    masks = {0: np.arange(8) < 4, 1: np.arange(8) >= 6}
    store = run(dataset, masks, {0: 0.2, 1: 0.5, 9: -0.7})
    clean = store.profiler_dataframe_clean
    # Segment 1 has 2 rows, fewer than the threshold of 3: it is ranked and marked, but not clean.
    assert set(clean["segment"]) == {0}
    zero = clean.set_index("feature_name")
    assert zero.loc[["f0", "f1", "f2", "f3"], "feature_segment_index"].tolist() == [160, 40, 100, 130]
    assert zero.loc[["f0", "f1", "f2"], "comparison_with_average"].tolist() == [
        "above_average", "below_average", "within_avg_interval"]
    # Distances 60, 60, 0, 30, 30, 40, 40: ties share the mean of their ranks.
    assert zero["rank_index"].to_dict() == {"f0": 1.5, "f1": 1.5, "f2": 7.0, "f3": 5.5, "f4": 5.5, "f5": 3.5,
                                            "f6": 3.5}
    assert (clean["limited_features_issue"] == "no_issue").all()  # 0.2 is not above 0.2
    # Sorted by segment and rank, both descending.
    assert clean["rank_index"].tolist() == sorted(clean["rank_index"], reverse=True)
    top5 = store.profiler_dataframe_top5
    assert list(top5.columns) == ["segment", "feature_name", "feature_segment_statistic", "feature_segment_index",
                                  "comparison_with_average", "group_volume"]
    # The tie at rank 5.5 keeps the feature earlier in the feature names.
    assert top5["feature_name"].tolist() == ["f0", "f1", "f5", "f6", "f3"]
    split = json.loads(store.profiler_json)
    assert split["columns"][-3:] == ["rank_index", "equal_opp_diff", "limited_features_issue"]
    assert split["index"] == clean.index.tolist()
    records = json.loads(store.profiler_json_top5)
    assert [record["feature_name"] for record in records] == ["f0", "f1", "f5", "f6", "f3"]
    assert store.thresholds == [("ProfilerStep", "descriptive_metric", np.mean), ("ProfilerStep", "index_threshold", 20),
                                ("ProfilerStep", "limited_features_threshold", 0.2),
                                ("ProfilerStep", "group_threshold", 3)]


def test_marks_and_labels_present_on_one_side_only():
    dataset = seven_features()
    store = run(dataset, {0: np.arange(8) < 4, 2: np.arange(8) < 5}, {0: 0.21, 9: 0.9}, step=ProfilerStep(
        group_threshold=1))
    clean = store.profiler_dataframe_clean
    assert set(clean["segment"]) == {0, 2}
    assert (clean[clean["segment"] == 0]["limited_features_issue"] == "limited_features_issue").all()
    # A profiled segment without a bias entry is marked "no_issue"; a bias entry alone is in no table.
    assert clean[clean["segment"] == 2]["equal_opp_diff"].isna().all()
    assert (clean[clean["segment"] == 2]["limited_features_issue"] == "no_issue").all()


def test_no_bias_figures_leave_every_row_unmarked():
    store = run(seven_features(), {0: np.arange(8) < 4}, {})
    assert (store.profiler_dataframe_clean["limited_features_issue"] == "no_issue").all()
    assert store.profiler_dataframe_clean["equal_opp_diff"].isna().all()


def test_no_segments_write_empty_tables_and_texts():
    store = run(seven_features(), {}, {0: 0.5})
    assert store.profiler_dataframe_clean.empty and store.profiler_dataframe_top5.empty
    assert json.loads(store.profiler_json)["data"] == [] and json.loads(store.profiler_json_top5) == []
    assert not hasattr(store, "entropy_segment_failed")


def test_empty_segments_missing_values_and_text_have_no_index():
    table = frame([1.0, np.nan, 3.0, 4.0], [0, 1, 0, 1], ["m", "f", "m", "f"], size=[1.0, 2.0, 3.0, 4.0],
                  city=["a", "b", "a", "b"])
    dataset = bias_dataset(table, continuous=("x", "size"), categorical=("city",))
    store = run(dataset, {0: np.zeros(4, dtype=bool), 1: np.array([True, True, False, False])}, {0: 0.1, 1: 0.1},
                step=ProfilerStep(group_threshold=0))
    profile = store.profiler_dataframe_clean.set_index(["segment", "feature_name"])
    assert profile["feature_segment_index"].isna().sum() == 5  # segment 0 (3), x and city of segment 1
    assert profile.loc[(1, "size"), "feature_segment_index"] == 60
    # The text column fails the entropy checks; the empty segment's entropy does not fail.
    assert store.entropy_segment_failed == [(0, "city"), (1, "city")]
    assert store.relative_entropy_segment_failed == [(0, "city"), (1, "city")]


def test_the_validation_part_is_profiled_without_training_rows():
    valid = frame([1.0, 2.0, 3.0, 6.0], [0, 1, 0, 1], ["m", "f", "m", "f"])
    dataset = bias_dataset(frame([], [], []), valid=valid)
    store = run(dataset, {0: np.array([False, False, False, True])}, {0: 0.0}, step=ProfilerStep(group_threshold=1))
    assert store.profiler_dataframe_clean["feature_segment_index"].tolist() == [200]


def test_two_runs_append_eight_threshold_rows_to_a_parent_list():
    from vorq.store import Store

    parent = Store()
    parent.thresholds = [("Other", "x", 1)]
    pipeline = StepPipeline(dataset=seven_features(), store=Store(parent_store=parent),
                            segment_masks={0: np.arange(8) < 4}, segment_bias_metrics={0: 0.0})
    pipeline.execute(ProfilerStep())
    pipeline.execute(ProfilerStep())
    assert len(parent.thresholds) == 9 and "thresholds" not in pipeline.store._db
