"""FitSegmentStep: the model scored on every segment's validation rows, failures listed per segment."""
import logging
import math

import numpy as np
import pytest

from vorq.metrics import accuracy, equal_opportunity, metric_diff, metric_protected, true_pos_rate
from vorq.pipelines import FitSegmentStep
from vorq.utils import split_dataset

from pipelines.bias_fixtures import Model, StepPipeline, bias_dataset, frame, log_records


def dataset_of(rows=40, seed=0):
    rng = np.random.default_rng(seed)
    return bias_dataset(frame(np.arange(rows, dtype=float), rng.integers(0, 2, size=rows),
                              np.tile(["m", "f"], rows // 2)))


def model_of_rule():
    # Positive exactly where x is odd: the model's predictions depend on the rows it is given.
    return Model(rule=lambda x: (np.asarray(x)[:, 0].astype(int) % 2 == 1).astype(int))


def run(step, dataset, masks, **entries):
    pipeline = StepPipeline(dataset=dataset, segment_masks=masks, **entries)
    pipeline.execute(step)
    return pipeline.store


@pytest.mark.parametrize("fit_metrics, names", [(None, ["accuracy"]), ([], ["accuracy"]),
                                                ([equal_opportunity, accuracy], ["equal_opportunity", "accuracy"])])
def test_fit_metrics_default_to_accuracy(fit_metrics, names):
    step = FitSegmentStep(model=model_of_rule(), fit_metrics=fit_metrics)
    assert [metric.__name__ for metric in step.fit_metrics] == names
    assert step.bias_metric is true_pos_rate and step.train_model_segment is False


def test_each_segment_is_scored_on_its_validation_rows():
    dataset = dataset_of()
    mask = np.arange(40) < 30
    store = run(FitSegmentStep(model=model_of_rule(), fit_metrics=[accuracy]), dataset, {7: mask})
    training, validation, predictions = store.segment_data[7]
    assert (training, validation) == split_dataset(np.zeros((30, 1)), [0.7, 0.3, 0.0], 4)[:2]
    assert len(validation) == 9
    rows = dataset.features_training.to_numpy()[mask][list(validation)]
    label = dataset.target_training.to_numpy()[mask][list(validation)]
    protected = dataset.protected_training.to_numpy()[mask][list(validation)]
    arguments = dict(pred=predictions, label=label, protected=protected, data=rows, positive_outcome_label=1,
                     negative_outcome_label=0, privileged="m", unprivileged="f")
    assert store.segment_fit_metrics[7]["accuracy"] == (
        accuracy(**arguments)["accuracy"], metric_protected(metric=accuracy, **arguments)["accuracy"])
    assert store.segment_bias_metrics == {7: metric_diff(metric=true_pos_rate, **arguments)["true_pos_rate"]}
    assert store.segment_bias_metrics_segment == {7: true_pos_rate(**arguments)["true_pos_rate"]}
    assert store.segment_bias_metrics_protected[7] == metric_protected(metric=true_pos_rate, **arguments)[
        "true_pos_rate"]
    assert not hasattr(store, "failed_fit_segment_labels")


@pytest.mark.parametrize("rows, sizes", [(0, None), (1, None), (2, (1, 1)), (10, (7, 3)), (11, (7, 4))])
def test_segment_sizes_and_too_small_segments(caplog, rows, sizes):
    mask = np.arange(40) < rows
    with caplog.at_level(logging.DEBUG):
        store = run(FitSegmentStep(model=model_of_rule()), dataset_of(), {0: mask, 1: np.ones(40, dtype=bool)})
    if sizes is None:
        assert store.failed_fit_segment_labels == [0]
        assert all(0 not in getattr(store, key) for key in ("segment_data", "segment_fit_metrics",
                                                              "segment_bias_metrics"))
        assert not [record for record in log_records(caplog, logging.WARNING)]
    else:
        training, validation, _ = store.segment_data[0]
        assert (len(training), len(validation)) == sizes


def test_an_unfitted_model_is_fitted_once_on_the_training_part_even_without_segments():
    model = Model(fitted=False, predictions=[])
    store = run(FitSegmentStep(model=model), dataset_of(), {})
    assert len(model.fits) == 1 and model.fits[0][0].shape == (40, 1)
    assert not any(hasattr(store, key) for key in ("segment_data", "segment_fit_metrics", "segment_bias_metrics",
                                                   "failed_fit_segment_labels"))


def test_without_training_rows_the_validation_rows_are_segmented():
    dataset = bias_dataset(frame([], [], []), valid=frame(np.arange(20.0), [0, 1] * 10, ["m", "f"] * 10))
    store = run(FitSegmentStep(model=model_of_rule()), dataset, {0: np.arange(20) < 10})
    assert len(store.segment_data[0][1]) == 3


class RefusingModel(Model):
    """Refuses a refit on a single class, as many classifiers do."""

    def fit(self, x, y):
        if len(set(np.asarray(y).tolist())) < 2:
            raise ValueError("one class")
        return super().fit(x, y)


def test_a_refused_refit_is_listed_and_the_segment_still_scored():
    dataset = bias_dataset(frame(np.arange(20.0), [1] * 10 + [0, 1] * 5, ["m", "f"] * 10))
    model = RefusingModel(rule=lambda x: np.ones(len(x), dtype=int))
    store = run(FitSegmentStep(model=model, train_model_segment=True), dataset,
                {0: np.arange(20) < 10, 1: np.arange(20) >= 10})
    assert store.failed_fit_segment_labels == [0]
    assert set(store.segment_bias_metrics) == {0, 1}
    assert len(model.fits) == 1


def test_a_failed_evaluation_is_logged_and_keeps_what_it_wrote(caplog):
    def failing(**kwargs):
        raise RuntimeError("no metric")

    failing.__name__ = "failing"
    dataset = dataset_of()
    with caplog.at_level(logging.ERROR):
        store = run(FitSegmentStep(model=model_of_rule(), bias_metric=failing), dataset, {3: np.ones(40, dtype=bool)})
    assert store.failed_fit_segment_labels == [3]
    assert set(store.segment_data) == {3} and set(store.segment_fit_metrics[3]) == {"accuracy"}
    assert not hasattr(store, "segment_bias_metrics")
    [record] = [record for record in caplog.records if record.levelno == logging.ERROR]
    assert record.getMessage() == "Failed to calculate failed_fit_segment_labels" and record.exc_info


def test_a_segment_without_unprivileged_rows_gives_nan():
    dataset = bias_dataset(frame(np.arange(20.0), [0, 1] * 10, ["m"] * 20))
    store = run(FitSegmentStep(model=model_of_rule()), dataset, {0: np.ones(20, dtype=bool)})
    assert math.isnan(store.segment_bias_metrics[0])


def test_a_second_run_replaces_what_it_writes_and_keeps_the_rest():
    pipeline = StepPipeline(dataset=dataset_of(), segment_masks={0: np.ones(40, dtype=bool)},
                            failed_fit_segment_labels=["earlier"])
    step = FitSegmentStep(model=model_of_rule())
    pipeline.execute(step)
    first = pipeline.store.segment_bias_metrics
    pipeline.store.segment_masks = {1: np.arange(40) < 20}
    pipeline.execute(step)
    assert set(pipeline.store.segment_bias_metrics) == {1} and first is not pipeline.store.segment_bias_metrics
    assert pipeline.store.failed_fit_segment_labels == ["earlier"]

