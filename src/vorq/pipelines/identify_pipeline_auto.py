"""The identification of bias sources on segments found automatically: issue trees look for proxies
of the protected attribute, differing correlations with the target and skewed outcomes; the model is
then scored per segment, the biased segments flagged, every segment profiled and tested."""
from __future__ import annotations

from typing import Any, Callable, List, Optional

import numpy as np

from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial
from vorq.model import BaseModel
from vorq.pipeline import Pipeline
from vorq.pipelines._bias_source_pipeline import BiasSourcePipeline
from vorq.pipelines._bias.profiler_step import ProfilerStep
from vorq.pipelines._bias.protected_stats_step import ProtectedStatsStep
from vorq.pipelines._bias.segment_fit_step import FitSegmentStep
from vorq.pipelines.steps import GetTreeSegmentLabelStep, RankBiasedSegmentsStep
from vorq.store import Store

# The automatic feature-leak pipeline stands beside the automatic bias-source one.
from vorq.pipelines._leakage_pipelines import IdentifyFeatureLeakPipelineAuto as IdentifyFeatureLeakPipelineAuto

__all__ = ["IdentifyBiasSourcesAuto"]


class IdentifyBiasSourcesAuto(BiasSourcePipeline):
    """Automatically segments the training dataset and evaluates each segment for bias."""

    def __init__(self, pipeline: Optional[Pipeline] = None, identify_model: Optional[BaseModel] = None,
                 train_model_segment: bool = False, steps: Optional[List[Any]] = None, store: Optional[Store] = None,
                 fit_metrics: Optional[List[Callable]] = None, bias_metric: Optional[Callable] = None,
                 cutoff: float = 0.4, random_seed: int = 4, min_cluster_size: int = 1000,
                 continuous_continuous_measure: Callable[..., Any] = pearsons,
                 categorical_categorical_measure: Callable[..., Any] = cramersv,
                 binary_continuous_measure: Callable[..., Any] = pointbiserial,
                 categorical_continuous_measure: Callable[..., Any] = rankbiserial,
                 **kwargs: Any):
        self.continuous_continuous_measure = continuous_continuous_measure
        self.categorical_continuous_measure = categorical_continuous_measure
        self.binary_continuous_measure = binary_continuous_measure
        self.categorical_categorical_measure = categorical_categorical_measure
        self._set_model_and_metrics(identify_model, fit_metrics, bias_metric, random_seed)
        assert self.model is not None  # just set by `_set_model_and_metrics`
        if not steps:
            steps = [
                GetTreeSegmentLabelStep(
                    proxy_threshold=0.5, skew_threshold=0.2, correlation_threshold=0.2,
                    group_threshold=min_cluster_size, max_tree_depth=5,
                    continuous_continuous_measure=continuous_continuous_measure,
                    categorical_categorical_measure=categorical_categorical_measure,
                    categorical_continuous_measure=categorical_continuous_measure,
                    binary_continuous_measure=binary_continuous_measure),
                FitSegmentStep(model=self.model, fit_metrics=self.fit_metrics, bias_metric=self.bias_metric,
                               train_model_segment=train_model_segment),
                RankBiasedSegmentsStep(cutoff=cutoff),
                ProfilerStep(descriptive_metric=np.mean, index_threshold=20, limited_features_threshold=0.2,
                             group_threshold=min_cluster_size),
                # Its measures stay its defaults: per feature it prefers the measure the trees recorded.
                ProtectedStatsStep(
                    low_priv_sample_threshold=0.8, low_unpriv_sample_threshold=0.8, priv_skew_threshold=0.2,
                    unpriv_skew_threshold=0.2, limited_features_threshold=0.2, correlation_threshold=0.2,
                    proxy_threshold=0.5, group_threshold=min_cluster_size),
            ]
        self._finish_construction(pipeline, steps, store, **kwargs)
