"""A target handed over apart from the features is paired with them row by row, never by an outer
join: frames and series by index label (the same labels on both sides, in any order), arrays and
lists by position. Anything else is refused before a dataset is made, naming what differs."""
import numpy as np
import pandas as pd
import pytest

from vorq import BiasDatasetBuilder, SimpleDatasetBuilder

BUILDERS = [SimpleDatasetBuilder, BiasDatasetBuilder]
ROWS = 200


def features(labels):
    """Features whose column `key` tells which target value each row must carry: `key % 3`."""
    labels = list(labels)
    return pd.DataFrame({"key": [label * 7 for label in labels], "noise": np.linspace(0, 1, len(labels))},
                        index=labels)


def target_for(frame, index=None):
    """The target that belongs to each row of `frame`, labelled like it unless `index` is given."""
    values = (frame["key"] % 3).to_numpy()
    return pd.Series(values, index=frame.index if index is None else index, name="y")


def rows_of(dataset):
    """Every row of every part: (key, target)."""
    return dataset.features["key"].to_numpy(), dataset.target.to_numpy()


def build_whole(builder_class, frame, target):
    return builder_class.dataset(frame, target, label="y", cat_col=[], register_creation=False)


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize(
    "target_labels, message",
    [
        # Features on 100..299 and a target on 0..199: an outer join would make 300 rows.
        (range(0, ROWS), r"100 labels of the features are not in the target \(200, 201, 202, \.\.\.\) and 100 labels "
                         r"of the target are not in the features \(0, 1, 2, \.\.\.\)\. Joining them would add rows "
                         r"without a target value and rows without features\. Call reset_index\(drop=True\) on both"),
        # A target of fewer rows, all among the features' labels.
        (range(100, 250), r"50 labels of the features are not in the target \(250, 251, 252, \.\.\.\) and every label "
                          r"of the target is in the features\. Joining them would add rows without a target value\. "
                          r"The features have 200 rows and the target 150: take the same rows of both, then call "
                          r"reset_index\(drop=True\) on both"),
        # One label each side lacks, which the examples show in full.
        ([*range(100, 299), 7], r"1 label of the features is not in the target \(299\) and 1 label of the target is "
                                r"not in the features \(7\)\."),
    ],
)
def test_dataset_refuses_a_target_whose_index_holds_other_labels(builder_class, created, target_labels, message):
    frame = features(range(100, 100 + ROWS))
    target = pd.Series(np.zeros(len(target_labels), dtype=np.int64), index=list(target_labels), name="y")
    with pytest.raises(ValueError, match=r"^The features and the target are paired by their index labels, and "
                                         r"their indexes do not hold the same labels: " + message):
        builder_class.dataset(frame, target, label="y")
    with pytest.raises(ValueError, match=r"^The features and the target are paired by their index labels"):
        builder_class.dataset(frame, target.to_frame(), label="y")
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("part", ["training", "validation", "testing"])
def test_datasets_names_the_part_whose_target_holds_other_labels(builder_class, created, part):
    arguments = {}
    for name in ("training", "validation", "testing"):
        frame = features(range(100, 140))
        arguments[name + "_features"], arguments[name + "_target"] = frame, target_for(frame)
    arguments[part + "_target"] = target_for(arguments[part + "_features"], index=range(40))
    with pytest.raises(ValueError, match=rf"^The {part} features and the {part} target are paired by their index "
                                         rf"labels, and their indexes do not hold the same labels: 40 labels of the "
                                         rf"{part} features are not in the {part} target \(100, 101, 102, \.\.\.\)"):
        builder_class.datasets(**arguments, label="y")
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_labels_in_another_order_still_pair_by_label(builder_class):
    frame = features(range(100, 100 + ROWS))
    shuffled = frame.sample(frac=1.0, random_state=3)
    dataset = build_whole(builder_class, frame, target_for(shuffled))
    keys, targets = rows_of(dataset)
    assert len(keys) == ROWS
    np.testing.assert_array_equal(targets, keys % 3)
    # The same pairing as with the target in the features' own order, row for row.
    same_order = build_whole(builder_class, frame, target_for(frame))
    pd.testing.assert_frame_equal(dataset.features, same_order.features)
    pd.testing.assert_series_equal(dataset.target, same_order.target)

    split = builder_class.datasets(training_features=frame, training_target=target_for(shuffled),
                                   validation_features=shuffled, validation_target=target_for(frame),
                                   label="y", cat_col=[], register_creation=False)
    keys, targets = rows_of(split)
    assert len(keys) == 2 * ROWS
    np.testing.assert_array_equal(targets, keys % 3)


@pytest.mark.parametrize("builder_class", BUILDERS)
@pytest.mark.parametrize("kind", ["array", "column array", "list"])
def test_a_target_without_an_index_pairs_by_position(builder_class, kind):
    # Features filtered from a bigger frame keep their labels; the target is a fresh array.
    frame = features(range(0, 2 * ROWS, 2))
    values = (frame["key"] % 3).to_numpy()
    target = {"array": values, "column array": values.reshape(-1, 1), "list": values.tolist()}[kind]
    dataset = build_whole(builder_class, frame, target)
    assert dataset.target_name == "y"
    keys, targets = rows_of(dataset)
    assert len(keys) == ROWS
    np.testing.assert_array_equal(targets, keys % 3)

    split = builder_class.datasets(training_features=frame, training_target=target, label="y", cat_col=[],
                                   register_creation=False)
    np.testing.assert_array_equal(split.target_training.to_numpy(), values)


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_an_unnamed_series_takes_the_label_as_its_name(builder_class):
    frame = features(range(ROWS)).sample(frac=1.0, random_state=5)
    target = pd.Series((frame["key"] % 3).to_numpy(), index=frame.index)
    dataset = build_whole(builder_class, frame.sort_index(), target)
    assert dataset.target_name == "y" and target.name is None
    keys, targets = rows_of(dataset)
    np.testing.assert_array_equal(targets, keys % 3)


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_a_target_without_an_index_refuses_another_number_of_rows(builder_class, created):
    frame = features(range(ROWS))
    with pytest.raises(ValueError, match=r"^The target has 150 values and no index to pair them by, but the features "
                                         r"have 200 rows: give one value for each row\.$"):
        builder_class.dataset(frame, np.zeros(150, dtype=np.int64), label="y")
    with pytest.raises(ValueError, match=r"^The testing target has 199 values and no index to pair them by, but the "
                                         r"testing features have 200 rows"):
        builder_class.datasets(training_features=frame, training_target=target_for(frame), testing_features=frame,
                               testing_target=[0] * 199, label="y")
    with pytest.raises(ValueError, match=r"^The target has no index and is not one value per row"):
        builder_class.dataset(frame, np.zeros((ROWS, 2)), label="y")
    assert created == []


@pytest.mark.parametrize("builder_class", BUILDERS)
def test_repeated_labels_pair_only_under_the_very_same_index(builder_class, created):
    labels = [0, 0, *range(1, ROWS - 1)]
    frame = features(labels)
    dataset = build_whole(builder_class, frame, target_for(frame))
    keys, targets = rows_of(dataset)
    assert len(keys) == ROWS
    np.testing.assert_array_equal(targets, keys % 3)

    other = [0, *range(1, ROWS - 1), ROWS - 2]
    with pytest.raises(ValueError, match=r"^The features and the target are paired by their index labels, and the "
                                         r"features repeat labels \(0\) under an index that is not the same as the "
                                         r"other's: which rows pair is ambiguous\. Call reset_index\(drop=True\)"):
        builder_class.dataset(frame, target_for(frame, index=other), label="y")
    with pytest.raises(ValueError, match=r"^The training features and the training target are paired by their index "
                                         r"labels, and the training target repeats labels \(0\) under an index"):
        builder_class.datasets(training_features=features(range(ROWS - 1)), training_target=target_for(frame),
                               label="y")
    assert created == []


def test_the_remedy_pairs_by_position(created):
    frame = features(range(100, 100 + ROWS))
    target = pd.Series((frame["key"] % 3).to_numpy(), name="y")
    dataset = build_whole(SimpleDatasetBuilder, frame.reset_index(drop=True), target.reset_index(drop=True))
    keys, targets = rows_of(dataset)
    np.testing.assert_array_equal(targets, keys % 3)
