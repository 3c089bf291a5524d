"""Business KPIs of a bias analysis: how many good customers of the unprivileged group a model turns
down beyond the privileged group's rate, before a repair (data pipeline) and after it (debias
pipeline), and how much a repair reduced them."""
from __future__ import annotations

import math
from logging import Logger
from typing import Any, Dict, Iterable, Union

import numpy as np

from vorq.pipeline import Pipeline, Step
from vorq.pipelines._shared.log_text import plain_value
from vorq.pipelines._shared.model_fitting import validation_predictions
from vorq.store import Store

__all__ = ["DataPipelineKPIsStep", "DebiasPipelineKPIsStep", "false_negative_kpis"]

Number = Union[int, float]

# The figures a debias run is measured against, and the names of their decreases.
_BASELINE_DECREASES = (
    ("diff_priv_unpriv_due_mislabel", "decrease_in_diff_priv_unpriv_due_mislabel"),
    ("nr_customers_mislabeled_due_bias", "decrease_in_nr_customers_mislabeled_due_bias"),
    ("additional_good_customers_potential_gain", "percentage_capture_additional_good_customers"),
)


def _percentage(log: Logger, part: int, whole: int, kpi: str, group: str) -> float:
    """100 x part / whole; NaN with a warning when the group has no actual positives to divide by."""
    if whole == 0:
        log.warning(kpi + " is NaN: the " + group + " group has no actual positives in the validation data")
        return math.nan
    return (100 * part) / whole


def _not_negative(value: Number) -> Number:
    return 0 if value < 0 else value


def false_negative_kpis(log: Logger, predictions: Any, target: Any, protected: Any, bias_params: Any) -> Dict[str, Number]:
    """The five false-negative KPIs of the protected groups over the validation rows, in the order
    they are reported."""
    actual_positive = np.asarray(target) == bias_params.positive_outcome_label
    predicted_negative = np.asarray(predictions) == bias_params.negative_outcome_label
    privileged = np.isin(protected, bias_params.privileged)
    unprivileged = np.isin(protected, bias_params.unprivileged)
    mislabeled_privileged_fn = int((predicted_negative & actual_positive & privileged).sum())
    actual_positive_privileged = int((actual_positive & privileged).sum())
    mislabeled_unprivileged_fn = int((predicted_negative & actual_positive & unprivileged).sum())
    actual_positive_unprivileged = int((actual_positive & unprivileged).sum())

    percentage_fn_privileged = _percentage(
        log, mislabeled_privileged_fn, actual_positive_privileged, "percentage_fn_privileged", "privileged")
    percentage_fn_unprivileged = _percentage(
        log, mislabeled_unprivileged_fn, actual_positive_unprivileged, "percentage_fn_unprivileged", "unprivileged")
    diff_priv_unpriv_due_mislabel = percentage_fn_unprivileged - percentage_fn_privileged
    nr_customers_mislabeled_due_bias = (mislabeled_unprivileged_fn * diff_priv_unpriv_due_mislabel) / 100
    # Without unprivileged actual positives the percentage above is NaN already and has been warned about.
    additional_good_customers_potential_gain = (
        (100 * nr_customers_mislabeled_due_bias) / actual_positive_unprivileged if actual_positive_unprivileged
        else math.nan
    )
    return {
        "percentage_fn_privileged": percentage_fn_privileged,
        "percentage_fn_unprivileged": percentage_fn_unprivileged,
        "diff_priv_unpriv_due_mislabel": _not_negative(diff_priv_unpriv_due_mislabel),
        "nr_customers_mislabeled_due_bias": _not_negative(nr_customers_mislabeled_due_bias),
        "additional_good_customers_potential_gain": _not_negative(additional_good_customers_potential_gain),
    }


def _distinct_tags(tags: Iterable[str]) -> list:
    return list(dict.fromkeys(tags))


def _validation_kpis(log: Logger, predictions: Any, dataset: Any, bias_params: Any) -> Dict[str, Number]:
    return false_negative_kpis(log, predictions, dataset.target_validation, dataset._protected_valid, bias_params)


class DataPipelineKPIsStep(Step):
    """The baseline KPIs of the data pipeline's model on the validation part."""

    def __init__(self) -> None:
        self.type = "data pipeline"

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        store = pipeline.store
        tags = store.tags
        kpis = store.kpis
        kpis["nr_pipelines_run"] = 1
        kpis["types_pipeline_run"] = _distinct_tags(tags)
        try:
            dataset = store.dataset
        except AttributeError:
            log.error("There is no dataset available for the baseline pipeline", exc_info=True)
            return
        predictions = validation_predictions(log, pipeline, dataset, "Fitting model on the baseline pipeline dataset",
                                             "There is no model available for the baseline pipeline")
        if predictions is None:
            return
        kpis.update(_validation_kpis(log, predictions, dataset, store.bias_params))
        for _, decrease in _BASELINE_DECREASES:
            kpis[decrease] = 0
        # A debias run refits this very model; it measures itself against these figures and predictions,
        # whatever is written into `kpis` and done to the model later.
        store.baseline_kpis = dict(kpis)
        store.baseline_predictions = predictions


def _decrease(baseline: Number, figure: Number) -> Number:
    """How much `figure` lies below `baseline`, in percent of the baseline; 0 for a baseline of 0."""
    if baseline == 0:
        return 0
    return (100 * (baseline - figure)) / baseline


class DebiasPipelineKPIsStep(Step):
    """The debias pipeline's issue counts and KPIs, and their decrease against the data pipeline's."""

    def __init__(self) -> None:
        self.type = "debias pipeline"

    def execute(self, log: Logger, pipeline: Any, **kwargs: Any) -> None:
        store = pipeline.store
        try:
            issues_summary = store.issues_summary
        except AttributeError:
            return
        nr_issues_found = sum(len(segments) for segments in issues_summary["segments"])
        nr_issues_tested = plain_value(store.nr_issues_tested) * len(pipeline.get_identify_segment_all_labels())
        kpis = store.kpis
        kpis["nr_issues_found"] = nr_issues_found
        kpis["nr_issues_tested"] = nr_issues_tested
        kpis["nr_pipelines_run"] = 0
        kpis["types_pipeline_run"] = _distinct_tags(store.tags)
        repaired_datasets = store.repaired_datasets
        dataset = repaired_datasets[-1] if repaired_datasets else store.dataset
        predictions = validation_predictions(log, pipeline, dataset, "Fitting model on the repaired dataset",
                                             "The pipeline does not have an available model")
        if predictions is None:
            return
        baseline = _baseline_kpis(pipeline.data_pipeline.store)
        baselines = [baseline[name] for name, _ in _BASELINE_DECREASES]
        figures = _validation_kpis(log, predictions, dataset, store.bias_params)
        kpis.update(figures)
        for value, (name, decrease) in zip(baselines, _BASELINE_DECREASES):
            kpis[decrease] = _decrease(value, figures[name])


def _baseline_kpis(data_store: Store) -> Dict[str, Any]:
    """The data pipeline's KPIs as its KPI step left them: the copy it made, or, for a data pipeline
    without that step, a copy of its `kpis` made on the first debias run."""
    data_store.set_default("baseline_kpis", dict(data_store.kpis))
    return data_store.baseline_kpis
