"""The feature-leakage identification pipelines: a labelling step segments the data, leakage steps
measure, per segment and feature, the association with the target and with the protected attribute,
and every labelled segment becomes a segment of the pipeline.

`IdentifyLeakagePipeline` checks both kinds with one association function (NumPy's `corrcoef` by
default); `IdentifyTargetLeakagePipeline` and `IdentifyDemographicLeakagePipeline` each check one
kind with the measure that fits the kinds of the columns. `IdentifyFeatureLeakPipelineAuto` finds
its segments by the tree search of the bias-source issue trees.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Set

import numpy as np

from vorq.measures import MeasureCallback, cramersv, pearsons, pointbiserial, rankbiserial
from vorq.pipeline import Pipeline
from vorq.pipeline_output import SegmentBuilder
from vorq.pipelines._leakage.correlation_leakage_steps import DemographicLeakageStep, TargetLeakageStep
from vorq.pipelines._shared.group_label_step import GetGroupLabelStep
from vorq.pipelines._shared.identify_results import IdentifyResults
from vorq.pipelines._shared.metric_maps import seed_metric_maps
from vorq.pipelines._shared.tree_segment_label_step import GetTreeSegmentLabelStep
from vorq.pipelines.pipeline_steps.leakage_steps import (
    AbstractCustomMetricLeakageStep,
    DemographicCustomMetricLeakageStep,
    TargetCustomMetricLeakageStep,
)
from vorq.store import Store

__all__ = [
    "IdentifyDemographicLeakagePipeline",
    "IdentifyFeatureLeakPipelineAuto",
    "IdentifyLeakagePipeline",
    "IdentifyTargetLeakagePipeline",
]

_DEFAULT_GROUPS = ("cluster_level", "feature_level")


def _leakage_store(pipeline: Optional[Pipeline], store: Optional[Store]) -> Store:
    if not store:
        store = Store(parent_store=pipeline.store) if pipeline else Store()
    seed_metric_maps(store)
    return store


def _label_step(group_def: Optional[List[str]], nr_groups: Any, cluster_labels: Any) -> GetGroupLabelStep:
    return GetGroupLabelStep(
        group_def=list(_DEFAULT_GROUPS) if group_def is None else group_def,
        nr_groups=nr_groups,
        cluster_labels=cluster_labels,
    )


class _LabelledLeakagePipeline(IdentifyResults):
    """Evaluates the training dataset for feature leakage: the target leaking into a feature used by
    the model, and demographics leaked into a feature used by the model; the user may segment the
    data before the check."""

    TYPE = "identify-feature-leak"
    # The measure-based pipelines' own leakage step, whose measure tags the segments.
    leakage_step: AbstractCustomMetricLeakageStep

    def _finish(self, pipeline: Optional[Pipeline], steps: List[Any], store: Optional[Store], **kwargs: Any) -> None:
        super().__init__(steps=steps, store=_leakage_store(pipeline, store), parent_pipeline=pipeline, **kwargs)
        self.add_tag("IdentifyDataLeakage")

    def _segment_tags(self) -> Set[str]:
        measure = self.leakage_step.issue_measure_used
        return set() if measure is None else {measure.__name__}

    def run(self) -> None:
        parent = self.parent
        if parent is not None and hasattr(parent, "model"):
            self.log.info("Using parent model")
            self.model = parent.model
            assert self.steps is not None  # built by the constructor
            for step in self.steps:
                if hasattr(step, "model"):
                    step.model = self.model
        super().run()
        self.save_segments()

    def save_segments(self) -> None:
        builder = SegmentBuilder()
        store = self.store
        for label in store.segment_masks:
            segment = (
                builder.reset()
                .add_name(label)
                .add_tag(self._segment_tags())
                .add_business_rule(store.segment_business_rules[label])
                .add_mask(store.segment_masks[label])
                .build()
            )
            self.add_segment(segment)


class IdentifyLeakagePipeline(_LabelledLeakagePipeline):
    def __init__(self, pipeline: Optional[Pipeline] = None, nr_groups: Optional[int] = None, cluster_labels: Any = None,
                 group_def: Optional[List[str]] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, issue_metric: Optional[Callable] = None, random_seed: int = 4,
                 issue_threshold: float = 0.9, group_threshold: int = 1000, **kwargs: Any):
        self.issue_metric = issue_metric if issue_metric else np.corrcoef
        self.random_seed = random_seed
        self.issue_threshold = issue_threshold
        self.group_threshold = group_threshold
        if not steps:
            thresholds: Dict[str, Any] = dict(issue_metric=self.issue_metric, issue_threshold=issue_threshold,
                              group_threshold=group_threshold)
            steps = [
                _label_step(group_def, nr_groups, cluster_labels),
                TargetLeakageStep(**thresholds),
                DemographicLeakageStep(**thresholds),
            ]
        self._finish(pipeline, steps, store, **kwargs)

    def _segment_tags(self) -> Set[str]:
        return {self.issue_metric.__name__}

    def get_issues_all(self) -> Any:
        return self.store.target_leakage_data, self.store.demographic_leakage_data


class _MeasureLeakagePipeline(_LabelledLeakagePipeline):
    LEAKAGE_STEP: type = TargetCustomMetricLeakageStep

    def _build(self, pipeline: Optional[Pipeline], nr_groups: Any, cluster_labels: Any,
               group_def: Optional[List[str]], steps: Optional[List[Any]], store: Optional[Store],
               measures: dict, random_seed: int, issue_threshold: float, group_threshold: int, **kwargs: Any) -> None:
        self.random_seed = random_seed
        self.issue_threshold = issue_threshold
        self.group_threshold = group_threshold
        if not steps:
            self.label_step = _label_step(group_def, nr_groups, cluster_labels)
            self.leakage_step = self.LEAKAGE_STEP(
                **measures, issue_threshold=issue_threshold, group_threshold=group_threshold
            )
            steps = [self.label_step, self.leakage_step]
        self._finish(pipeline, steps, store, **kwargs)


class IdentifyTargetLeakagePipeline(_MeasureLeakagePipeline):
    LEAKAGE_STEP = TargetCustomMetricLeakageStep

    def __init__(self, pipeline: Optional[Pipeline] = None, nr_groups: Optional[int] = None, cluster_labels: Any = None,
                 group_def: Optional[List[str]] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, cont_cont_measure: MeasureCallback = pearsons,
                 cat_cat_measure: MeasureCallback = cramersv, cat_cont_measure: MeasureCallback = rankbiserial,
                 binary_cont_measure: MeasureCallback = pointbiserial, random_seed: int = 4,
                 leak_threshold: float = 0.9, group_threshold: int = 1000, **kwargs: Any):
        measures = dict(cont_cont_measure=cont_cont_measure, cat_cat_measure=cat_cat_measure,
                        cat_cont_measure=cat_cont_measure, binary_cont_measure=binary_cont_measure)
        self._build(pipeline, nr_groups, cluster_labels, group_def, steps, store, measures, random_seed,
                    leak_threshold, group_threshold, **kwargs)

    def get_issues_all(self) -> Any:
        return self.store.target_leakage_data


class IdentifyDemographicLeakagePipeline(_MeasureLeakagePipeline):
    LEAKAGE_STEP = DemographicCustomMetricLeakageStep

    def __init__(self, pipeline: Optional[Pipeline] = None, nr_groups: Optional[int] = None, cluster_labels: Any = None,
                 group_def: Optional[List[str]] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, cont_cont_measure: MeasureCallback = pearsons,
                 cat_cat_measure: MeasureCallback = cramersv, cat_cont_measure: MeasureCallback = rankbiserial,
                 binary_cont_measure: MeasureCallback = pointbiserial, random_seed: int = 4,
                 issue_threshold: float = 0.9, group_threshold: int = 1000, **kwargs: Any):
        measures = dict(cont_cont_measure=cont_cont_measure, cat_cat_measure=cat_cat_measure,
                        cat_cont_measure=cat_cont_measure, binary_cont_measure=binary_cont_measure)
        self._build(pipeline, nr_groups, cluster_labels, group_def, steps, store, measures, random_seed,
                    issue_threshold, group_threshold, **kwargs)

    def get_issues_all(self) -> Any:
        return self.store.demographic_leakage_data


class IdentifyFeatureLeakPipelineAuto(IdentifyResults):
    """Pipeline evaluates the training dataset for feature leakage:
    - the target leaking into a feature used by the model;
    - demographics leaked into a feature used by the model.
    The data is segmented automatically using tree search."""

    TYPE = "identify-feature-leak-auto"

    def __init__(self, pipeline: Optional[Pipeline] = None, steps: Optional[List[Any]] = None,
                 store: Optional[Store] = None, issue_metric: Optional[Callable] = None, random_seed: int = 4,
                 **kwargs: Any):
        """
        :param pipeline: A pipeline with a dataset in the store
        :param issue_metric: The metric used to define the issue
        """
        self.issue_metric = issue_metric if issue_metric else np.corrcoef
        self.random_seed = random_seed
        if not steps:
            thresholds: Dict[str, Any] = dict(issue_metric=self.issue_metric, issue_threshold=0.9, group_threshold=1000)
            steps = [
                GetTreeSegmentLabelStep(proxy_threshold=0.6, skew_threshold=0.2, correlation_threshold=0.2,
                                        group_threshold=1000, max_tree_depth=5),
                TargetLeakageStep(**thresholds),
                DemographicLeakageStep(**thresholds),
            ]
        # A store is always handed over, so an `inherit_store` argument has nothing left to do.
        kwargs.pop("inherit_store", None)
        super().__init__(steps=steps, parent_pipeline=pipeline, store=_leakage_store(pipeline, store), **kwargs)
        self.add_tag("IdentifyDataLeakageAuto")

    def get_issues_all(self) -> Any:
        return self.store.target_leakage_data, self.store.demographic_leakage_data
