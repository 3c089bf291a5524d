"""What the two bias-source identification pipelines share: the model and metrics they fit the segments
with, their store, the take-over of a parent pipeline's model, the rebuild on a repaired dataset and
the accessors of their results."""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Tuple

from vorq.metrics import accuracy, true_pos_rate
from vorq.model import BaseModel, DefaultRandomForestClassifier
from vorq.pipeline import Pipeline
from vorq.pipelines._shared.identify_results import IdentifyResults
from vorq.pipelines._shared.metric_maps import seed_metric_maps
from vorq.pipelines._shared.warning_texts import FITTED_MODEL_WARNING
from vorq.store import Store

__all__ = ["BiasSourcePipeline", "IDENTIFY_THRESHOLDS"]

# The intervals of the protected statistics' default thresholds, mirrored on the pipeline for readers.
IDENTIFY_THRESHOLDS: Dict[str, Tuple[float, float]] = {
    "proxy_issue": (0.0, 0.5),
    "correlation_issue": (0.0, 0.2),
    "skew_threshold": (0.0, 0.2),
    "limited_features_threshold": (0.0, 0.2),
    "sampling_threshold": (0.8, 1.0),
}


class BiasSourcePipeline(IdentifyResults):
    """Base of the bias-source identification pipelines; a subclass sets the attributes with
    `_set_model_and_metrics`, builds its steps and then calls `_finish_construction`."""

    TYPE = "identify"

    def _set_model_and_metrics(self, identify_model: Optional[BaseModel], fit_metrics: Optional[List[Callable]],
                               bias_metric: Optional[Callable], random_seed: int) -> None:
        self.model = identify_model if identify_model is not None else DefaultRandomForestClassifier()
        self.fit_metrics = fit_metrics if fit_metrics else [accuracy]
        self.bias_metric = bias_metric if bias_metric is not None else true_pos_rate
        self.random_seed = random_seed
        self.thresholds = dict(IDENTIFY_THRESHOLDS)

    def _finish_construction(self, pipeline: Optional[Pipeline], steps: Optional[List[Any]], store: Optional[Store],
                             **kwargs: Any) -> None:
        if store is None:
            store = Store(parent_store=pipeline.store) if pipeline is not None else Store()
        seed_metric_maps(store)
        super().__init__(steps=steps, store=store, parent_pipeline=pipeline, **kwargs)
        assert self.model is not None  # set by `_set_model_and_metrics` before the steps are built
        if self.model.model_fitted:
            self.log.warning(FITTED_MODEL_WARNING)

    def run(self) -> None:
        """Under a parent pipeline that has a model, the segments are fitted and scored with that model."""
        parent = self.parent
        if parent is not None and hasattr(parent, "model"):
            self.log.info("Using parent model")
            self.model = parent.model
            for step in self.steps or []:
                if hasattr(step, "model"):
                    step.model = self.model
        super().run()

    @classmethod
    def from_debias_pipeline(cls, debias_pipeline: Any, identify_model: Optional[BaseModel] = None,
                             **kwargs: Any) -> "BiasSourcePipeline":
        """A new pipeline of this class on the repaired dataset that the debias pipeline added last."""
        store = Store(parent_store=debias_pipeline.store)
        store.dataset = debias_pipeline.store.repaired_datasets[-1]
        # A model of its own for every pipeline made here: a shared default would carry one pipeline's
        # fit into the next.
        if identify_model is None:
            identify_model = DefaultRandomForestClassifier()
        # Called on the concrete pipelines, whose constructors take these arguments.
        return cls(pipeline=debias_pipeline.data_pipeline, identify_model=identify_model, store=store, **kwargs)  # type: ignore[call-arg]

    def auto_debias(self) -> None:
        """The identification repairs nothing; the repair pipelines do."""
