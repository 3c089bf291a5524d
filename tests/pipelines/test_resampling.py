import logging

import numpy as np
import pandas as pd
import pytest

from vorq.pipelines import (
    ResampleBiasedSegmentsStep,
    ResampleCustomSegmentsStep,
    ResampleUnbiasedSegmentsStep,
    resample_group,
)
from vorq.pipelines.steps import resample_group as resample_group_of_steps

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame, log_records

# The worked segment: 3 unprivileged and 7 privileged positive rows, 10 unprivileged and 4 privileged
# negative rows, interleaved so that positions and groups do not coincide.
GROUPS = ["f"] * 3 + ["m"] * 7 + ["f"] * 10 + ["m"] * 4
LABELS = [1] * 10 + [0] * 14
ORDER = np.random.default_rng(0).permutation(24)
SEGMENT_LABELS = np.array(LABELS)[ORDER]
SEGMENT_GROUPS = np.array(GROUPS, dtype=object)[ORDER]
SEGMENT_ROWS = np.arange(24 * 2, dtype=np.float64).reshape(24, 2)


def resample(ratio, seed=4, rows=SEGMENT_ROWS, labels=SEGMENT_LABELS, groups=SEGMENT_GROUPS, privileged="m",
             unprivileged="f"):
    return resample_group(rows, labels, groups, 1, 0, privileged, unprivileged, ratio, seed)


def group_positions(labels, groups, label, group):
    return np.nonzero((labels == label) & np.isin(groups, group))[0]


@pytest.mark.parametrize("ratio, pos_label, neg_label", [
    (0, 3, 4), (0.25, 4, 5), (0.5, 5, 7), (1, 7, 10), (2, 11, 16),
])
def test_worked_sizes_and_the_generator_stream(ratio, pos_label, neg_label):
    x, y, p, samples = resample(ratio)
    assert [len(sample) for sample in samples] == [pos_label, pos_label, neg_label, neg_label]
    assert len(x) == len(y) == len(p) == 2 * pos_label + 2 * neg_label
    # Four draws from one generator seeded once, in the order unprivileged, privileged; positive, negative.
    rng = np.random.default_rng(seed=4)
    expected = [rng.choice(group_positions(SEGMENT_LABELS, SEGMENT_GROUPS, label, group), size=size, replace=True)
                for label, group, size in ((1, "f", pos_label), (1, "m", pos_label), (0, "f", neg_label),
                                           (0, "m", neg_label))]
    for sample, wanted in zip(samples, expected):
        np.testing.assert_array_equal(sample, wanted)
    positions = np.concatenate(samples)
    np.testing.assert_array_equal(x, SEGMENT_ROWS[positions])
    np.testing.assert_array_equal(y, SEGMENT_LABELS[positions])
    np.testing.assert_array_equal(p, SEGMENT_GROUPS[positions])


def test_a_negative_size_draws_nothing_and_keeps_every_row_once_in_order():
    x, y, p, samples = resample(-1)
    for sample, (label, group) in zip(samples, ((1, "f"), (1, "m"), (0, "f"), (0, "m"))):
        np.testing.assert_array_equal(sample, group_positions(SEGMENT_LABELS, SEGMENT_GROUPS, label, group))
    assert len(x) == 24


def test_an_outcome_with_an_empty_group_passes_through_and_leaves_the_stream_to_the_other():
    keep = ~((SEGMENT_LABELS == 1) & (SEGMENT_GROUPS == "f"))
    rows, labels, groups = SEGMENT_ROWS[keep], SEGMENT_LABELS[keep], SEGMENT_GROUPS[keep]
    _, y, _, samples = resample(1, rows=rows, labels=labels, groups=groups)
    assert len(samples[0]) == 0
    np.testing.assert_array_equal(samples[1], group_positions(labels, groups, 1, "m"))
    rng = np.random.default_rng(seed=4)
    np.testing.assert_array_equal(samples[2], rng.choice(group_positions(labels, groups, 0, "f"), 10))
    assert list(y[:7]) == [1] * 7


def test_rows_of_other_labels_or_groups_and_empty_segments():
    rows = np.arange(8.0).reshape(4, 2)
    x, y, p, samples = resample_group(rows, np.array([1, 2, 0, 1]), np.array(["m", "m", "m", "x"], dtype=object),
                                      1, 0, "m", "f", 1, 4)
    np.testing.assert_array_equal(x, rows[[0, 2]])  # only privileged rows: nothing drawn, each row once
    empty = resample_group(np.empty((0, 3)), np.array([]), np.array([]), 1, 0, "m", "f", 1, 4)
    assert empty[0].shape == (0, 3) and len(empty[1]) == len(empty[2]) == 0
    assert all(len(sample) == 0 for sample in empty[3])


def test_seeds_and_collections_of_group_values():
    first, second = resample(1, seed=7), resample(1, seed=7)
    np.testing.assert_array_equal(first[0], second[0])
    # A value listed on both sides puts its rows into both blocks of each outcome.
    _, _, p, samples = resample(-1, privileged=["m", "f"], unprivileged="f")
    assert len(samples[1]) == 10 and len(samples[0]) == 3
    assert resample_group is resample_group_of_steps


# --- the resampling steps


def training_frame():
    # Segment 0: rows 0-5, segment 1: rows 4-9 (rows 4 and 5 shared).
    return frame(x=np.arange(10.0), y=[1, 1, 0, 0, 1, 0, 1, 1, 0, 0],
                 group=["m", "f", "m", "f", "m", "f", "m", "f", "f", "m"])


MASKS = {0: np.arange(10) < 6, 1: np.arange(10) >= 4, 2: np.zeros(10, dtype=bool)}


def step_pipeline(**entries):
    dataset = bias_dataset(training_frame(), valid=frame(x=[0.5, 1.5], y=[1, 0], group=["m", "f"]), name="base")
    entries.setdefault("segment_masks", MASKS)
    return StepPipeline(dataset=dataset, **entries)


def test_biased_step_stacks_the_flagged_segments_into_a_repaired_dataset(caplog):
    caplog.set_level(logging.INFO)
    pipeline = step_pipeline(biased_segment_labels=[1, 0], repaired_datasets=[])
    step = ResampleBiasedSegmentsStep()
    pipeline.execute(step)
    repaired = pipeline.store.repaired_datasets[-1]
    parent = pipeline.store.dataset
    x = parent.features_training.to_numpy()
    blocks = [resample_group(x[MASKS[label]], parent.target_training.to_numpy()[MASKS[label]],
                             parent.protected_training.to_numpy()[MASKS[label]], 1, 0, "m", "f", 1, 4)
              for label in (1, 0)]
    np.testing.assert_array_equal(repaired.features_training.to_numpy(), np.concatenate([b[0] for b in blocks]))
    assert list(repaired.target_training) == list(np.concatenate([b[1] for b in blocks]))
    assert list(repaired.protected_training) == list(np.concatenate([b[2] for b in blocks]))
    assert repaired.features_training.shape[0] == sum(len(b[0]) for b in blocks)
    pd.testing.assert_frame_equal(repaired.features_validation, parent.features_validation)
    assert repaired.name == "ResampleBiasedSegmentsStep" and repaired.target_name == "target"
    assert repaired.protected_name == "group" and repaired.col is parent.col
    assert repaired.history[:-1] == parent.history and len(parent.history) == 1
    assert list(pipeline.store.resampling_indx) == [1, 0]
    assert step.feature_list is pipeline.store.biased_segment_labels
    assert pipeline.store.thresholds == [("ResampleBiasedSegmentsStep", "ratio_resample", 1)]
    assert pipeline.store.tags == ["Repair - Resample biased groups"]
    assert ("INFO", "Biased Segments = [1, 0]") in log_records(caplog)


def test_a_repeated_label_gives_two_identical_blocks_and_an_empty_segment_adds_no_rows():
    pipeline = step_pipeline()
    pipeline.execute(ResampleBiasedSegmentsStep(feature_list=[0, 0, 2]))
    x = pipeline.store.repaired_datasets[0].features_training.to_numpy()
    half = len(x) // 2
    np.testing.assert_array_equal(x[:half], x[half:])
    assert set(pipeline.store.resampling_indx) == {0, 2}


def test_unbiased_step_takes_the_unflagged_labels_once_and_keeps_its_own_list():
    pipeline = step_pipeline(all_segment_labels=[0, 1, 1, 2], biased_segment_labels=[0, 5])
    step = ResampleUnbiasedSegmentsStep()
    pipeline.execute(step)
    assert step.feature_list == [1, 2]
    assert list(pipeline.store.resampling_indx) == [1, 2]
    pipeline.store.biased_segment_labels.append(1)
    pipeline.execute(step)
    assert step.feature_list == [1, 2] and len(pipeline.store.repaired_datasets) == 2
    assert pipeline.store.repaired_datasets[0].name == "ResampleUnbiasedSegmentsStep"


@pytest.mark.parametrize("step, entries, message", [
    (ResampleBiasedSegmentsStep(), {}, "failed to retrieve a list of biased segments from "
     "pipeline.store.biased_segment_labels during step ResampleBiasedSegmentsStep"),
    (ResampleUnbiasedSegmentsStep(), {"biased_segment_labels": [0]},
     "failed to retrieve a list of all segment labels from pipeline.store.all_segment_labels and a list of "
     "biased segments from pipeline.store.biased_segment_labels during step ResampleUnbiasedSegmentsStep"),
])
def test_missing_label_lists_are_logged_and_the_step_returns(caplog, step, entries, message):
    pipeline = step_pipeline(**entries)
    pipeline.execute(step)
    assert ("ERROR", message) in log_records(caplog)
    assert step.feature_list is None
    assert len(pipeline.store.thresholds) == 1 and len(pipeline.store.tags) == 1
    with pytest.raises(AttributeError):
        pipeline.store.repaired_datasets


@pytest.mark.parametrize("step, message", [
    (ResampleBiasedSegmentsStep(feature_list=[0, 1]),
     "Failed to resample segment during" + " " * 20 + "ResampleBiasedSegmentsStep because there is no mask"
     + " " * 20 + "to define it in pipeline.store.segment_masks[seg]"),
    (ResampleUnbiasedSegmentsStep(feature_list=[0, 1]),
     "Failed to resample segment during ResampleUnbiasedSegmentsStep because there is no mask to define it in "
     "pipeline.store.segment_masks[seg]"),
])
def test_without_masks_each_label_is_logged_and_no_dataset_is_added(caplog, step, message):
    pipeline = step_pipeline(repaired_datasets=[])
    del pipeline.store.segment_masks
    pipeline.execute(step)
    records = log_records(caplog)
    assert records.count(("ERROR", message)) == 2
    assert ("WARNING", "No segment to resample during " + type(step).__name__ + ": no repaired dataset is added") \
        in records
    assert pipeline.store.repaired_datasets == []


def test_an_empty_segment_list_adds_no_dataset_and_a_missing_mask_label_fails():
    pipeline = step_pipeline(all_segment_labels=[0], biased_segment_labels=[0], repaired_datasets=[])
    pipeline.execute(ResampleUnbiasedSegmentsStep())
    assert pipeline.store.repaired_datasets == []
    with pytest.raises(KeyError):
        pipeline.execute(ResampleBiasedSegmentsStep(feature_list=[9]))


def test_custom_step_skips_masks_of_another_length(caplog):
    masks = {"short": np.ones(9, dtype=bool), "first": MASKS[0], "long": np.ones(11, dtype=bool)}
    pipeline = step_pipeline()
    pipeline.execute(ResampleCustomSegmentsStep(segment_masks=masks))
    warning = ("WARNING", "Length of mask for segment is shorter than the length of the training dataset")
    assert log_records(caplog).count(warning) == 2
    assert list(pipeline.store.resampling_indx) == ["first"]
    repaired = pipeline.store.repaired_datasets[0]
    assert repaired.name == "ResampleCustomSegmentsStep"
    assert list(repaired.features_training.columns) == ["x"]
    assert pipeline.store.tags == ["Repair - Resample user-defined groups"]
    with pytest.raises(AttributeError):
        pipeline.execute(ResampleCustomSegmentsStep())
    assert len(pipeline.store.thresholds) == 2


def test_a_parent_without_training_rows_is_resampled_from_its_validation_rows():
    valid = training_frame()
    dataset = bias_dataset(valid.iloc[:0], valid=valid)
    pipeline = StepPipeline(dataset=dataset)
    pipeline.execute(ResampleCustomSegmentsStep(segment_masks={"all": np.ones(10, dtype=bool)}))
    repaired = pipeline.store.repaired_datasets[0]
    assert repaired.number_of_training_samples == 2 * 3 + 2 * 3
    assert repaired.number_of_validation_samples == 10


def test_a_pipeline_without_a_seed_fails_at_the_first_segment():
    pipeline = step_pipeline()
    del pipeline.random_seed
    with pytest.raises(AttributeError):
        pipeline.execute(ResampleBiasedSegmentsStep(feature_list=[0]))


def test_id_and_date_columns_of_the_parent_stay_out_of_the_repaired_roles():
    train = training_frame().assign(key=range(10))
    dataset = bias_dataset(train, continuous=("x",), id_features=["key"])
    pipeline = StepPipeline(dataset=dataset, segment_masks=MASKS)
    pipeline.execute(ResampleBiasedSegmentsStep(feature_list=[0]))
    repaired = pipeline.store.repaired_datasets[0]
    assert {role: list(names) for role, names in repaired.col.items()} == {
        "features_col": ["x"], "cat_col": [], "cont_col": ["x"]}
    assert list(repaired.feature_names) == ["x"]
