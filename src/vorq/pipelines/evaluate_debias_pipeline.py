"""The evaluation of a repair: the bias sources found again on the repaired data, beside those found
before the repair."""
from __future__ import annotations

from typing import Any, List, Optional

from vorq.pipeline import Pipeline
from vorq.pipelines.debias_pipeline import (
    RERUN_METRIC_MAPS,
    RERUN_TABLES,
    DebiasPipeline,
    EvaluateSourcesBiasStep,
    identified_segment_labels,
    identified_segment_rows,
)
from vorq.store import Store

__all__ = ["EvaluateDebiasPipeline"]

# Until a run replaces them, the tables read as empty lists and the maps as empty maps.
_SEEDED_LISTS = ("segment_business_rules",) + RERUN_TABLES
_SEEDED_MAPS = RERUN_METRIC_MAPS + ("compared_pred_metrics",)


class EvaluateDebiasPipeline(Pipeline):
    TYPE = "evaluate-debias"

    def __init__(self, data_pipeline: Optional[Pipeline] = None, debias_pipeline: Optional[DebiasPipeline] = None,
                 identify_pipeline: Optional[Pipeline] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, random_seed: int = 4, **kwargs: Any):
        if debias_pipeline is None:
            raise ValueError("The debias_pipeline parameter cannot be None")
        self.debias_pipeline = debias_pipeline
        self.data_pipeline = data_pipeline if data_pipeline is not None else debias_pipeline.data_pipeline
        self.identify_pipeline = (
            identify_pipeline if identify_pipeline is not None else debias_pipeline.identify_pipeline
        )
        self.random_seed = random_seed
        # The data pipeline of the latest rerun, which holds the repaired dataset and its bias parameters.
        self.rerun_data_pipeline: Optional[Pipeline] = None
        store = store if store is not None else Store()
        steps = steps if steps is not None else [EvaluateSourcesBiasStep()]
        for name in _SEEDED_LISTS:
            store.set_default(name, [])
        for name in _SEEDED_MAPS:
            store.set_default(name, {})
        super().__init__(steps=steps, store=store, parent_pipeline=debias_pipeline, **kwargs)

    def init_steps(self) -> None:
        """The steps are made when the pipeline is built."""

    def auto_debias(self) -> None:
        """The evaluation repairs nothing."""

    def _rerun_data_store(self) -> Store:
        """Where the dataset and the bias parameters of the evaluated data are: the rerun's data
        pipeline once a run has made one, else this pipeline's own store."""
        return self.rerun_data_pipeline.store if self.rerun_data_pipeline is not None else self.store

    def get_debias_params_all(self) -> Any:
        return self._rerun_data_store().bias_params

    def get_dataset(self) -> Any:
        return self._rerun_data_store().dataset

    def get_issues_list_after_repair(self) -> Any:
        return self.store.issues_dataframe_final

    def get_issues_list_before_repair(self) -> Any:
        return self.debias_pipeline.store.issues_dataframe_final

    def get_corr_summary_after_repair(self) -> Any:
        return self.store.corr_dataframe_clean

    def get_corr_summary_before_repair(self) -> Any:
        return self.debias_pipeline.store.corr_dataframe_clean

    def get_proxy_summary_after_repair(self) -> Any:
        return self.store.proxy_dataframe_clean

    def get_proxy_summary_before_repair(self) -> Any:
        return self.debias_pipeline.store.proxy_dataframe_clean

    def get_profiler_after_repair(self) -> Any:
        return self.store.profiler_dataframe_clean

    def get_profiler_before_repair(self) -> Any:
        return self.debias_pipeline.store.profiler_dataframe_clean

    def get_profiler_top5_after_repair(self) -> Any:
        return self.store.profiler_dataframe_top5

    def get_profiler_top5_before_repair(self) -> Any:
        return self.debias_pipeline.store.profiler_dataframe_top5

    def get_issues_summary_after_repair(self) -> Any:
        return self.store.issues_summary

    def get_issues_summary_before_repair(self) -> Any:
        return self.debias_pipeline.store.issues_summary

    def get_identify_segment_labels(self) -> Any:
        return self.store.segment_masks

    def get_identify_segment_all_labels(self) -> list:
        return identified_segment_labels(self.store)

    def get_identify_segment_by_label(self, name: Any) -> Any:
        return identified_segment_rows(self.store, name, self._rerun_data_store())
