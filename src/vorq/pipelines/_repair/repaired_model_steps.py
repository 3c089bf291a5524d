"""The model after a repair: refitted on a repaired dataset, measured on its validation part and
compared, prediction by prediction, with the model of a baseline pipeline."""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, List, Optional

from vorq.metrics import predictions_changed
from vorq.pipeline import Pipeline, Step
from vorq.pipelines._shared.metric_forms import metric_forms
from vorq.pipelines._shared.model_fitting import fit_on_training, validation_predictions

__all__ = ["CalculatePipelineChangeStatsStep", "CalculateRepairedMetricsStep", "FitRepairedModelStep"]


def chosen_repaired_dataset(repaired_datasets: List[Any], index: Any, dataset_id: Any) -> Any:
    """The repaired dataset a step works on: the one whose id is `dataset_id` when that is set, else
    the one at position `index` when that is set, else the newest. An empty setting (none, 0, an empty
    text) counts as not set. Raises IndexError when there is no such dataset."""
    if dataset_id:
        for dataset in repaired_datasets:
            if dataset.id == dataset_id:
                return dataset
        raise IndexError("no repaired dataset has the id " + str(dataset_id))
    if index:
        return repaired_datasets[index]
    return repaired_datasets[-1]


class FitRepairedModelStep(Step):
    """Fit the model to a repaired dataset in the pipeline store."""

    def __init__(self, repaired_dataset_index: Optional[int] = None, repaired_dataset_id: Any = None,
                 refit: bool = True) -> None:
        self.repaired_dataset_index = repaired_dataset_index
        self.repaired_dataset_id = repaired_dataset_id
        self.refit = refit

    def execute(self, log: Logger, pipeline: Any, **kwargs: Any) -> None:
        try:
            repaired_datasets = pipeline.store.repaired_datasets
        except AttributeError:
            log.error(
                "No repaired datasets are available in the                pipeline store for the FitRepairedModelStep",
                exc_info=True,
            )
            return
        selected = self.repaired_dataset_index or self.repaired_dataset_id
        dataset = None
        if not selected:
            dataset = self._dataset(log, repaired_datasets)
            if dataset is None:
                return
        model = pipeline.get_model()
        if model.model_fitted is not None and not self.refit:
            return
        if selected:
            # A chosen dataset is looked up only once it is needed for a fit.
            dataset = self._dataset(log, repaired_datasets)
            if dataset is None:
                return
        log.info("Fitting model" if model.model_fitted is None else "Refitting model")
        fit_on_training(model, dataset)

    def _dataset(self, log: Logger, repaired_datasets: List[Any]) -> Optional[Any]:
        try:
            return chosen_repaired_dataset(repaired_datasets, self.repaired_dataset_index, self.repaired_dataset_id)
        except IndexError:
            log.error("There were no repaired datasets available", exc_info=True)
            return None


class CalculateRepairedMetricsStep(Step):
    """The pipeline's metrics on the validation part of a repaired dataset, filed under the pipeline's name."""

    def __init__(self, repaired_dataset_index: Optional[int] = None, repaired_dataset_id: Any = None, pred: Any = None,
                 step_metrics: Optional[List[Callable]] = None) -> None:
        self.repaired_dataset_index = repaired_dataset_index
        self.repaired_dataset_id = repaired_dataset_id
        self.pred = pred
        self.step_metrics = step_metrics

    def execute(self, log: Logger, pipeline: Any, **kwargs: Any) -> None:
        store = pipeline.store
        try:
            dataset = chosen_repaired_dataset(
                store.repaired_datasets, self.repaired_dataset_index, self.repaired_dataset_id)
        except (AttributeError, IndexError):
            log.error(" There is no repaired dataset available for CalculateRepairedMetricsStep", exc_info=True)
            return
        if self.pred is None:
            self.pred = pipeline.model.predict(dataset.features_validation)
        metrics = pipeline.metrics
        if self.step_metrics:
            metrics = list(dict.fromkeys(list(metrics) + list(self.step_metrics)))
        overall, per_group, differences = metric_forms(
            metrics, pred=self.pred, label=dataset.target_validation, protected=dataset.protected_validation,
            data=dataset.features_validation, bias_params=store.bias_params,
        )
        store.computed_metrics[pipeline.name] = overall
        store.diff_metrics[pipeline.name] = differences
        store.protected_metrics[pipeline.name] = per_group
        log.info("Computed metrics for the repaired dataset")


class CalculatePipelineChangeStatsStep(Step):
    """How the validation predictions moved from a baseline pipeline's model to this pipeline's."""

    def __init__(self, baseline_pipeline: Optional[Pipeline] = None, metrics: Optional[List[Callable]] = None) -> None:
        self.metrics = metrics if metrics else [predictions_changed]
        # Read inside the guard that reports a missing baseline, None included.
        self.baseline_pipeline: Any = baseline_pipeline

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        store = pipeline.store
        try:
            datasetf = store.repaired_datasets[-1]
        except IndexError:
            log.error("There are no repaired datasets to compare to the initial dataset", exc_info=True)
            return
        predf = validation_predictions(log, pipeline, datasetf, "Fitting model on the repaired dataset",
                                       "The pipeline does not have an available model")
        if predf is None:
            return
        try:
            dataseti = self.baseline_pipeline.store.dataset
        except AttributeError:
            log.error("There is no dataset available for the baseline pipeline", exc_info=True)
            return
        # The baseline's own predictions, made before a repair refitted the model that both pipelines
        # share; the model's predictions now would be those of the refitted model.
        predi = self.baseline_pipeline.store.get("baseline_predictions", None)
        if predi is None:
            predi = validation_predictions(log, self.baseline_pipeline, dataseti,
                                           "Fitting model on the baseline pipeline dataset",
                                           "There is no model available for the baseline pipeline")
            if predi is None:
                return
        if len(predi) != len(predf):
            raise IndexError(
                "The length of the array with model predictions for the baseline pipeline validation dataset "
                "is different than the length of the array with model predictions for the pipeline validation "
                "dataset. The two arrays with predictions cannot be compared"
            )
        for compare in self.metrics:
            store.compared_pred_metrics = compare(
                predi=predi,
                predf=predf,
                positive_outcome_label=store.bias_params.positive_outcome_label,
                negative_outcome_label=store.bias_params.negative_outcome_label,
            )
            log.info("Compare pipeline predictions")
