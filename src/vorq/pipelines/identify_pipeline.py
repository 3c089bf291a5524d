"""The identification of bias sources behind the bias-source scan: the training rows segmented by
clusters, user labels or feature levels, the model scored per segment, the biased segments flagged,
every segment profiled and its protected attribute tested."""
from __future__ import annotations

from typing import Any, Callable, List, Optional

import numpy as np

from vorq.measures import cramersv, pearsons, pointbiserial, rankbiserial
from vorq.model import BaseModel
from vorq.pipeline import Pipeline
from vorq.pipelines._bias_source_pipeline import BiasSourcePipeline
from vorq.pipelines._shared.group_label_step import GetGroupLabelStep
from vorq.pipelines._bias.profiler_step import ProfilerStep
from vorq.pipelines._bias.protected_stats_step import ProtectedStatsStep
from vorq.pipelines._bias.segment_fit_step import FitSegmentStep
from vorq.pipelines.steps import RankBiasedSegmentsStep
from vorq.store import Store

# The feature-leakage identification pipelines stand beside the bias-source one.
from vorq.pipelines._leakage_pipelines import IdentifyDemographicLeakagePipeline as IdentifyDemographicLeakagePipeline
from vorq.pipelines._leakage_pipelines import IdentifyLeakagePipeline as IdentifyLeakagePipeline
from vorq.pipelines._leakage_pipelines import IdentifyTargetLeakagePipeline as IdentifyTargetLeakagePipeline

__all__ = ["IdentifyBiasSources"]


class IdentifyBiasSources(BiasSourcePipeline):
    """Segments the training dataset and evaluates each segment for bias."""

    def __init__(self, pipeline: Optional[Pipeline] = None, identify_model: Optional[BaseModel] = None,
                 train_model_segment: bool = False, nr_groups: Optional[int] = None, cluster_labels: Any = None,
                 group_def: Optional[List[str]] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, fit_metrics: Optional[List[Callable]] = None,
                 bias_metric: Optional[Callable] = None, cutoff: float = 0.4, random_seed: int = 4,
                 continuous_continuous_measure: Callable[..., Any] = pearsons,
                 categorical_categorical_measure: Callable[..., Any] = cramersv,
                 binary_continuous_measure: Callable[..., Any] = pointbiserial,
                 categorical_continuous_measure: Callable[..., Any] = rankbiserial,
                 min_cluster_size: int = 1000, **kwargs: Any):
        self._set_model_and_metrics(identify_model, fit_metrics, bias_metric, random_seed)
        self.continuous_continuous_measure = continuous_continuous_measure
        self.categorical_categorical_measure = categorical_categorical_measure
        self.binary_continuous_measure = binary_continuous_measure
        self.categorical_continuous_measure = categorical_continuous_measure
        assert self.model is not None  # just set by `_set_model_and_metrics`
        if not steps:
            steps = [
                GetGroupLabelStep(
                    group_def=group_def if group_def is not None else ["unsupervised", "feature_level"],
                    nr_groups=nr_groups, cluster_labels=cluster_labels),
                FitSegmentStep(model=self.model, fit_metrics=self.fit_metrics, bias_metric=self.bias_metric,
                               train_model_segment=train_model_segment),
                RankBiasedSegmentsStep(cutoff=cutoff),
                ProfilerStep(descriptive_metric=np.mean, index_threshold=20, limited_features_threshold=0.2,
                             group_threshold=1000),
                # The pipeline's measures reach the protected statistics, so that the measures a scan
                # chooses are the ones its tests use.
                ProtectedStatsStep(
                    low_priv_sample_threshold=0.8, low_unpriv_sample_threshold=0.8, priv_skew_threshold=0.2,
                    unpriv_skew_threshold=0.2, limited_features_threshold=0.2, correlation_threshold=0.2,
                    proxy_threshold=0.5, group_threshold=min_cluster_size,
                    continuous_continuous_measure=continuous_continuous_measure,
                    categorical_categorical_measure=categorical_categorical_measure,
                    binary_continuous_measure=binary_continuous_measure,
                    categorical_continuous_measure=categorical_continuous_measure),
            ]
        self._finish_construction(pipeline, steps, store, **kwargs)

    def get_algorithm_class_name(self) -> Optional[str]:
        """The pipeline's own model serves the segment fitting; the model named is its parent's."""
        return self._parent_algorithm_class_name()
