"""The repair stage of a debias run: the segments the bias ranking did not flag, resampled into a
repaired copy of the training data."""
from __future__ import annotations

from typing import Any, List, Optional

from vorq.pipeline import Pipeline
from vorq.pipelines._shared.metric_maps import seed_metric_maps
from vorq.pipelines._repair.resampling import ResampleUnbiasedSegmentsStep
from vorq.store import Store

__all__ = ["RepairResamplePipeline"]


class RepairResamplePipeline(Pipeline):
    TYPE = "repair"

    def __init__(self, pipeline: Optional[Pipeline] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, debias_metrics: Any = None, random_seed: int = 4, **kwargs: Any):
        self.debias_metrics = debias_metrics
        self.random_seed = random_seed
        if store is None:
            store = Store(parent_store=pipeline.store) if pipeline is not None else Store()
        seed_metric_maps(store)
        if not steps:
            steps = [ResampleUnbiasedSegmentsStep(ratio_resample=1)]
        super().__init__(steps=steps, store=store, parent_pipeline=pipeline, **kwargs)

    def get_debias_params_all(self) -> list:
        return []

    def get_dataset(self) -> Any:
        return self.store.dataset

    def get_debias_params_by_key(self, key: str) -> None:
        """A repair pipeline holds no bias parameters of its own."""

    def auto_debias(self) -> None:
        """The repair is the pipeline's steps; there is nothing to choose automatically."""
