import math

import numpy as np
import pytest

from vorq import metrics
from vorq.pipelines import steps
from vorq.pipelines.steps import CalculateMetricsStep, FitModelStep, RankBiasedSegmentsStep


# ---------------------------------------------------------------- FitModelStep


@pytest.mark.parametrize(
    "fitted, refit, line, fits",
    [
        (None, False, "Fitting model", True),
        (None, True, "Fitting model", True),
        ("fitted", False, None, False),
        ("fitted", True, "Refitting model", True),
    ],
)
def test_fit_model_decision_table(fake_model, store_pipeline, messages, fitted, refit, line, fits):
    model = fake_model(fitted=fitted)
    x, y = object(), object()
    store_pipeline([FitModelStep(x, y, refit=refit)], model=model).run()
    assert model.fit_calls == ([(x, y)] if fits else [])
    fit_lines = [text for text in messages() if text.endswith("itting model")]
    assert fit_lines == ([line] if line else [])


def test_fit_model_refits_at_every_run(fake_model, store_pipeline):
    model = fake_model(fitted="fitted")
    pipeline = store_pipeline([FitModelStep("x", "y")], model=model)
    pipeline.run()
    pipeline.run()
    assert model.fit_calls == [("x", "y"), ("x", "y")]


def test_fit_model_error_fails_the_pipeline(store_pipeline):
    pipeline = store_pipeline([FitModelStep("x", "y")], model=None)
    with pytest.raises(AttributeError):
        pipeline.run()
    assert pipeline.state.name == "FAILED"


# ---------------------------------------------------------------- CalculateMetricsStep


def _metric_entries():
    return dict(computed_metrics={}, protected_metrics={}, diff_metrics={})


def _names(results):
    return [next(iter(result)) for result in results]


@pytest.mark.parametrize(
    "metric_list, overall, per_group, difference",
    [
        ([metrics.true_pos_rate], ["true_pos_rate"], ["true_pos_rate"], []),
        ([metrics.equal_opportunity], [], ["equal_opportunity"], ["equal_opportunity"]),
        ([metrics.individual_fairness_cf], ["individual_fairness_cf"], [], []),
        ([metrics.demographic_parity], ["demographic_parity"], ["demographic_parity"], ["demographic_parity"]),
        ([metrics.accuracy, metrics.accuracy], ["accuracy", "accuracy"], ["accuracy", "accuracy"], []),
        ([], [], [], []),
    ],
)
def test_calculate_metrics_forms_by_name(store_pipeline, bias_params, messages, metric_list, overall, per_group,
                                         difference):
    pred = np.array([1, 0, 1, 1, 0, 1])
    label = np.array([1, 0, 0, 1, 1, 1])
    protected = np.array(["male", "male", "male", "female", "female", "female"])
    x = np.arange(12.0).reshape(6, 2)
    step = CalculateMetricsStep(x=x, pred=pred, label=label, protected=protected, bias_params=bias_params,
                                metrics=metric_list)
    pipeline = store_pipeline([step], name="p1", **_metric_entries())
    pipeline.run()
    store = pipeline.store
    assert _names(store.computed_metrics["p1"]) == overall
    assert _names(store.protected_metrics["p1"]) == per_group
    assert _names(store.diff_metrics["p1"]) == difference
    assert "Computed metrics for the initial dataset" in messages()


def test_calculate_metrics_values_and_default_list(store_pipeline, bias_params):
    pred = np.array([1, 0, 1, 1, 0, 0])
    label = np.array([1, 1, 1, 1, 1, 0])
    protected = np.array(["male", "male", "male", "female", "female", "female"])
    step = CalculateMetricsStep(pred=pred, label=label, protected=protected, bias_params=bias_params)
    assert step.metrics == [metrics.true_pos_rate]
    assert step.metrics is CalculateMetricsStep(x=None).metrics
    pipeline = store_pipeline([step], name="p1", **_metric_entries())
    pipeline.run()
    (overall,) = pipeline.store.computed_metrics["p1"]
    (per_group,) = pipeline.store.protected_metrics["p1"]
    assert overall["true_pos_rate"] == pytest.approx(3 / 5)
    assert per_group["true_pos_rate"][0] == "privileged"
    assert per_group["true_pos_rate"][1] == pytest.approx(2 / 3)
    assert per_group["true_pos_rate"][2] == "unprivileged"
    assert per_group["true_pos_rate"][3] == pytest.approx(1 / 2)


def test_calculate_metrics_predicts_once_and_only_without_predictions(store_pipeline, fake_model, bias_params,
                                                                      frame):
    model = fake_model(fitted="fitted")
    step = CalculateMetricsStep(x=frame, label=frame["approved"], protected=frame["gender"], bias_params=bias_params)
    pipeline = store_pipeline([step], model=model, **_metric_entries())
    pipeline.run()
    pipeline.run()
    assert len(model.predict_calls) == 1
    assert step.pred is not None

    given = fake_model(fitted="fitted")
    step = CalculateMetricsStep(x=frame, pred=np.array([]), label=frame["approved"], bias_params=bias_params,
                                metrics=[])
    store_pipeline([step], model=given, **_metric_entries()).run()
    assert given.predict_calls == []


def test_calculate_metrics_keeps_other_pipelines_and_needs_the_outer_maps(store_pipeline, bias_params):
    entries = _metric_entries()
    entries["computed_metrics"]["other"] = ["kept"]
    step = CalculateMetricsStep(pred=np.array([1]), label=np.array([1]), protected=np.array(["male"]),
                                bias_params=bias_params, metrics=[])
    pipeline = store_pipeline([step], name="mine", **entries)
    pipeline.run()
    assert pipeline.store.computed_metrics == {"other": ["kept"], "mine": []}

    pipeline = store_pipeline([step], name="mine", computed_metrics={}, protected_metrics={})
    with pytest.raises(AttributeError, match="diff_metrics"):
        pipeline.run()
    assert pipeline.store.protected_metrics == {"mine": []}


# ---------------------------------------------------------------- RankBiasedSegmentsStep


@pytest.mark.parametrize(
    "gaps, cutoff, flagged",
    [
        ([5, 4, 3, 2, 1, 0, -1, -2, -3, -4], 0.4, [0, 1, 2, 3]),
        ([2, 1, 0, -1, -2, -3, -4, -5, -6, -7], 0.4, [0, 1]),
        ([3, 9], 0.4, []),
        ([math.nan, math.nan, math.nan, 7, 6], 0.4, []),
        ([1, -1, 2, 0], 1.0, [2, 0]),
        ([1, 2], 0, []),
        ([3, 5, 3, 1, 0], 0.6, [1, 0, 2]),
    ],
)
def test_rank_biased_segments(store_pipeline, gaps, cutoff, flagged):
    pipeline = store_pipeline([RankBiasedSegmentsStep(cutoff)],
                              segment_bias_metrics={label: gap for label, gap in enumerate(gaps)})
    pipeline.run()
    assert pipeline.store.biased_segment_labels == flagged
    assert pipeline.store.thresholds == [("RankBiasedSegmentsStep", "cutoff", cutoff)]


def test_rank_without_segment_metrics_logs_and_goes_on(store_pipeline, caplog):
    pipeline = store_pipeline([RankBiasedSegmentsStep(), RankBiasedSegmentsStep()])
    pipeline.run()
    assert pipeline.state.name == "COMPLETE"
    assert not hasattr(pipeline.store, "biased_segment_labels")
    assert pipeline.store.thresholds == [("RankBiasedSegmentsStep", "cutoff", 0.4)] * 2
    errors = [record for record in caplog.records if record.levelname == "ERROR"]
    assert [record.getMessage() for record in errors] == [
        "There is no segment_bias_metrics in pipeline.store during the execution of the RankBiasedSegmentsStep"
    ] * 2
    assert errors[0].exc_info is not None


def test_step_execute_signatures(store_pipeline):
    # The three steps accept (and ignore) further keyword arguments after the logger and the pipeline.
    pipeline = store_pipeline([], segment_bias_metrics={})
    RankBiasedSegmentsStep().execute(pipeline.log, pipeline, extra=1)
    assert steps.FitModelStep.__doc__ == "Step for training the model"
    with pytest.raises(TypeError):
        FitModelStep("x")
