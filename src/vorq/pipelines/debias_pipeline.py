"""Bias work on top of a data pipeline: an identification of bias sources, a repair, or both, then the
model refitted and measured again, with views of what the run found; and the re-evaluation of the bias
sources on a repaired dataset."""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, List, Optional, Tuple

import pandas as pd

from vorq.metrics import true_pos_rate
from vorq.model import BaseModel
from vorq.pipeline import Pipeline, Step
from vorq.pipelines._repair.bias_thresholds import thresholds_table
from vorq.pipelines.data_pipeline import DataPipeline
from vorq.pipelines._repair.kpi_steps import DebiasPipelineKPIsStep
from vorq.pipelines._repair.repaired_model_steps import (
    CalculatePipelineChangeStatsStep,
    CalculateRepairedMetricsStep,
    FitRepairedModelStep,
)
from vorq.pipelines._shared.model_fitting import fitted_by_caller
from vorq.pipelines.steps import CalculateMetricsStep, FitModelStep
from vorq.pipelines._shared.warning_texts import FITTED_MODEL_WARNING
from vorq.store import Store

__all__ = [
    "RERUN_METRIC_MAPS",
    "RERUN_TABLES",
    "DebiasPipeline",
    "EvaluateSourcesBiasStep",
    "identified_segment_labels",
    "identified_segment_rows",
]


def identified_segment_labels(store: Store) -> list:
    """The labels of the segments that the identification defined."""
    try:
        return store.all_segment_labels
    except AttributeError as error:
        raise AttributeError("there is no mask available for the segment") from error


def identified_segment_rows(store: Store, name: Any, dataset_store: Store) -> Tuple[Any, Any, Any]:
    """The training features, target and protected values of the segment labelled `name`, selected by
    its mask from the dataset of `dataset_store`."""
    if name not in store.all_segment_labels:
        raise ValueError(str(name) + " not in the segments definedby the identify method")
    try:
        mask = store.segment_masks[name]
        dataset = dataset_store.dataset
        return dataset.features_training[mask], dataset.target_training[mask], dataset.protected_training[mask]
    except AttributeError as error:
        raise AttributeError("There is no mask available for the segment") from error


class DebiasPipeline(Pipeline):
    """ The DebiasPipeline calculates metrics on the Repaired datasets"""

    TYPE = "debias"
    # The data pipeline's model, which its constructor always sets.
    model: BaseModel

    def __init__(self, data_pipeline: Optional[DataPipeline] = None, metrics: Optional[List[Callable]] = None,
                 store: Optional[Store] = None, steps: Optional[List[Any]] = None,
                 identify_pipeline: Optional[Pipeline] = None, repair_pipeline: Optional[Pipeline] = None,
                 random_seed: int = 4, refit: bool = False, **kwargs: Any):
        self.metrics = metrics if metrics else [true_pos_rate]
        if data_pipeline is None:
            raise ValueError("The DebiasPipeline needs a DataPipeline object that stores the dataset to be evaluated")
        self.model = data_pipeline.get_model()
        self.random_seed = random_seed
        self.data_pipeline = data_pipeline
        self.identify_pipeline = identify_pipeline
        self.repair_pipeline = repair_pipeline
        store = store if store is not None else Store(parent_store=data_pipeline.store)
        steps = self._steps(store, steps, refit)
        for name in ("repaired_datasets", "thresholds"):
            store.set_default(name, [])
        for name in ("computed_metrics", "protected_metrics", "diff_metrics", "compared_pred_metrics"):
            store.set_default(name, {})
        data_store = data_pipeline.store
        if store is not data_store and store.get("kpis", None) is data_store.get("kpis", None):
            # The run's KPIs go into a map of its own: the data pipeline keeps its baseline figures.
            store.kpis = {}
        super().__init__(steps=steps, store=store, parent_pipeline=data_pipeline, **kwargs)
        for child in (identify_pipeline, repair_pipeline):
            if isinstance(child, Pipeline) and not child.parent_id:
                child.parent_id = self.id
        self.add_tag("debias pipeline")
        if fitted_by_caller(self.model, data_pipeline.store.dataset):
            self.log.warning(FITTED_MODEL_WARNING)

    def _steps(self, store: Store, steps: Optional[List[Any]], refit: bool) -> Optional[List[Any]]:
        identify, repair = self.identify_pipeline, self.repair_pipeline
        if repair is not None:
            repaired: List[Any] = [
                repair,
                FitRepairedModelStep(),
                CalculateRepairedMetricsStep(),
                CalculatePipelineChangeStatsStep(baseline_pipeline=self.data_pipeline),
            ]
            return [identify] + repaired + [DebiasPipelineKPIsStep()] if identify is not None else repaired
        if identify is not None:
            dataset = store.dataset
            return [
                identify,
                FitModelStep(dataset.features_training, dataset.target_training, refit=refit),
                CalculateMetricsStep(
                    x=dataset.features_validation,
                    pred=None,
                    label=dataset.target_validation,
                    protected=dataset.protected_validation,
                    bias_params=store.bias_params,
                    metrics=self.metrics,
                ),
                DebiasPipelineKPIsStep(),
            ]
        return steps

    def init_steps(self) -> None:
        """The steps are made when the pipeline is built."""

    def get_debias_params_all(self) -> Any:
        """used to return all bias params artefacts in project"""
        return self.store.bias_params

    def get_dataset(self) -> Any:
        return self.store.dataset

    def get_repaired_dataset(self) -> Any:
        return self.store.repaired_datasets[0]

    def get_model(self) -> BaseModel:
        """Get the model from the pipeline"""
        return self.model

    def get_model_architecture(self) -> Any:
        """Return the model's architecture"""
        return self.model.model_architecture

    def get_model_fit(self) -> Any:
        """Return the model's fit"""
        return self.model.model_fitted

    def get_debias_params_by_key(self, key: str) -> None:
        """used to return bias params artefacts logged by Name"""

    def auto_debias(self) -> None:
        """The identification and repair are the pipeline's own child pipelines; nothing is chosen here."""

    # Thresholds table

    def get_thresholds(self) -> pd.DataFrame:
        """Returns a user friendly dataframe"""
        return thresholds_table(self.store.thresholds)

    def get_thresholds_json(self) -> str:
        return self.get_thresholds().to_json(orient="split")

    # Result views

    def get_profiler(self) -> Any:
        return self.store.profiler_dataframe_clean

    def get_profiler_top5(self) -> Any:
        return self.store.profiler_dataframe_top5

    def get_issues_summary(self) -> Any:
        return self.store.issues_summary

    def get_issues_list(self) -> Any:
        return self.store.issues_dataframe_final

    def get_sampling_summary(self) -> Any:
        return self.store.sampling_dataframe_clean

    def get_proxy_summary(self) -> Any:
        return self.store.proxy_dataframe_clean

    def get_corr_summary(self) -> Any:
        return self.store.corr_dataframe_clean

    def get_kpis(self) -> Any:
        return self.store.kpis

    def get_identify_segment_all_labels(self) -> list:
        return identified_segment_labels(self.store)

    def get_identify_segment_by_label(self, name: Any) -> Any:
        """The rows of the training data that the identification method flagged as the segment `name`."""
        return identified_segment_rows(self.store, name, self.store)


# What a re-evaluation hands back from the rerun: the identification's tables, and the metric maps.
RERUN_TABLES = (
    "segment_masks",
    "all_segment_labels",
    "repaired_datasets",
    "profiler_dataframe_clean",
    "profiler_dataframe_top5",
    "sampling_dataframe_clean",
    "proxy_dataframe_clean",
    "corr_dataframe_clean",
    "issues_dataframe_final",
    "issues_summary",
)
RERUN_METRIC_MAPS = ("computed_metrics", "diff_metrics", "protected_metrics")

_ABSENT = object()


class EvaluateSourcesBiasStep(Step):
    """Reruns the identification of bias sources on the first repaired dataset of a debias pipeline."""

    def execute(self, log: Logger, pipeline: Any, **kwargs: Any) -> None:
        debias_pipeline, data_pipeline = pipeline.debias_pipeline, pipeline.data_pipeline
        repaired_dataset = debias_pipeline.store.repaired_datasets[0]
        new_data_pipeline = DataPipeline(
            dataset=repaired_dataset,
            bias_params=data_pipeline.store.bias_params,
            model=data_pipeline.model,
            metrics=data_pipeline.metrics,
            encoder=data_pipeline.encoder,
            record_to_db=False,
        )
        new_data_pipeline.run()
        new_debias_pipeline = DebiasPipeline(
            data_pipeline=new_data_pipeline,
            metrics=debias_pipeline.metrics,
            identify_pipeline=pipeline.identify_pipeline,
            record_to_db=False,
        )
        encoder = debias_pipeline.store.get("encoder", _ABSENT)
        if encoder is not _ABSENT:
            new_debias_pipeline.store.encoder = encoder
        new_debias_pipeline.run()
        ps = pipeline.store
        for key in RERUN_TABLES + RERUN_METRIC_MAPS:
            setattr(ps, key, getattr(new_debias_pipeline.store, key))
        for metrics in (getattr(ps, key) for key in RERUN_METRIC_MAPS):
            metrics[pipeline.name] = metrics[new_debias_pipeline.name]
            del metrics[new_debias_pipeline.name]
        # The rerun's dataset and bias parameters stay reachable where they are: in its data pipeline.
        pipeline.rerun_data_pipeline = new_data_pipeline
