"""What the metric scans warn of, run the way a user runs them: datasets from a frame without naming its
categorical columns, a model that the first scan fits."""
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import vorq

LEAK = "Warning: potential data leak."
REMOVED = "Vorq removed the column encoding the protected attribute"


def frame(rows=120, seed=0, classes=2):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame({"x1": rng.normal(size=rows), "x2": rng.normal(size=rows),
                         "gender": rng.choice(["male", "female"], size=rows)})
    data["y"] = np.arange(rows) % classes
    return data


def simple(data):
    return vorq.SimpleDatasetBuilder.dataset(features=data.drop(columns=["gender"]), label="y")


@pytest.fixture
def warnings_of(caplog):
    """The texts of the warnings logged by the scans' pipelines, from here on."""
    caplog.set_level(logging.WARNING)
    caplog.clear()
    return lambda: [record.getMessage() for record in caplog.records if record.levelno == logging.WARNING]


def count(texts, start):
    return sum(text.startswith(start) for text in texts)


def test_a_model_the_first_scan_fitted_draws_no_leak_and_no_removed_column_warning(snapshot_of, stored, warnings_of):
    snapshot = snapshot_of(dataset=simple(frame()), model=vorq.Model(model_architecture=LogisticRegression()))
    for _ in range(3):
        snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.5, 1.0)})
    assert snapshot.model.model_fitted is not None
    assert count(warnings_of(), LEAK) == count(warnings_of(), REMOVED) == 0


def test_a_model_passed_fitted_or_fitted_on_other_rows_draws_the_leak_warning(snapshot_of, stored, warnings_of):
    data = frame()
    given = vorq.Model(model_fitted=LogisticRegression().fit(data[["x1", "x2"]], data["y"]))
    snapshot_of(dataset=simple(data), model=given).scan_accuracy_metrics(thresholds={})
    assert count(warnings_of(), LEAK) == 1
    # Fitted here, but on the training rows of another dataset: they may be this one's validation rows.
    model = vorq.Model(model_architecture=LogisticRegression())
    snapshot_of(name="first", dataset=simple(frame(seed=1)), model=model).scan_accuracy_metrics(thresholds={})
    assert count(warnings_of(), LEAK) == 1
    snapshot_of(name="other", dataset=simple(frame(seed=2)), model=model).scan_accuracy_metrics(thresholds={})
    assert count(warnings_of(), LEAK) == 2


def test_a_bias_dataset_scanned_for_accuracy_still_says_its_protected_column_was_removed(snapshot_of, stored,
                                                                                         warnings_of):
    params = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                 positive_outcome_label=1, negative_outcome_label=0)
    dataset = vorq.BiasDatasetBuilder.dataset(features=frame(), label="y", bias_params=params)
    snapshot = snapshot_of(dataset=dataset, model=vorq.Model(model_architecture=LogisticRegression()))
    snapshot.scan_accuracy_metrics(thresholds={})
    assert count(warnings_of(), REMOVED) == 1


# The outcome-label arguments of each scan, the root-cause one naming them classes.
LABEL_ARGUMENTS = {"scan_accuracy_metrics": ("positive_outcome_label", "negative_outcome_label"),
                   "scan_accuracy_metrics_rca": ("positive_outcome_class", "negative_outcome_class")}


@pytest.mark.parametrize("classes, labels, left_out", [
    (3, (1, 0), "(0, 1, 2): the rates of the binary metrics count only the positive outcome label 1 and the "
                "negative outcome label 0, and leave out the class 2."),
    (4, (3, 0), "(0, 1, 2, 3): the rates of the binary metrics count only the positive outcome label 3 and the "
                "negative outcome label 0, and leave out the classes 1, 2."),
])
@pytest.mark.parametrize("scan", sorted(LABEL_ARGUMENTS))
def test_a_target_of_more_than_two_classes_is_warned_of_once_naming_the_classes_left_out(
        snapshot_of, stored, warnings_of, classes, labels, left_out, scan):
    snapshot = snapshot_of(dataset=simple(frame(classes=classes)),
                           model=vorq.Model(model_architecture=LogisticRegression()))
    # The root-cause scan evaluates a fitted model: a first scan fits it.
    snapshot.scan_accuracy_metrics(thresholds={})
    earlier = len(warnings_of())
    getattr(snapshot, scan)(thresholds={}, **dict(zip(LABEL_ARGUMENTS[scan], labels)))
    assert warnings_of()[earlier:] == ["The target 'y' holds " + str(classes) + " classes " + left_out]


def test_a_two_class_target_draws_no_class_warning(snapshot_of, stored, warnings_of):
    snapshot = snapshot_of(dataset=simple(frame()), model=vorq.Model(model_architecture=LogisticRegression()))
    snapshot.scan_accuracy_metrics(thresholds={})
    assert not any(text.startswith("The target") for text in warnings_of())
