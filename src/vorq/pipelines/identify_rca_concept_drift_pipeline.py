"""Root-cause concept drift: where in the data the target's dependence on a feature changed between a
base and a comparison dataset, one concept-drift tree per feature, measure and threshold side."""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq._trees.tree_rules import DEFAULT_SEGMENT_SHARE
from vorq.algorithms.concept_drift_decision_tree import VorqConceptDriftDecisionTree
from vorq.algorithms.segment_types import SegmentSummary
from vorq.datasets import AbstractDataset
from vorq.datasets.utils import infinite_as_missing
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines._shared.feature_kinds import feature_kinds
from vorq.pipelines.pipeline_steps.utils import update_segments
from vorq.store import Store

__all__ = ["IdentifyConceptDriftIssuesRCA", "RCAConceptDriftSegmentsStep"]

# (issue name suffix, tree maximises, word in the log) of the two threshold sides.
_SIDES = {False: ("below_threshold", False, "below"), True: ("above_threshold", True, "above")}


def _feature_frame(dataset: AbstractDataset, target_name: Any) -> pd.DataFrame:
    """The dataset's features over all rows, with its target as the column `target_name`."""
    frame = dataset.features.copy()
    frame[target_name] = np.asarray(dataset.target)
    return frame


def _without_infinite(frame: pd.DataFrame, columns: List[Any]) -> pd.DataFrame:
    """The frame with the infinite values of `columns` missing (itself when they hold none): the
    tree bins the scored feature and the target by quantile, and a bin has no edge at infinity.
    Neither column is split on in its own tree, so the splits see the values unchanged."""
    if not columns:
        return frame
    values = frame[columns]
    finite = infinite_as_missing(values)
    if finite is values:
        return frame
    frame = frame.copy()
    frame[columns] = finite
    return frame


class RCAConceptDriftSegmentsStep(Step):
    """Grows the concept-drift trees and records their segments, issues and aggregates."""

    def __init__(self, base_dataset: AbstractDataset, comparison_dataset: AbstractDataset,
                 min_segment_size: Optional[float] = None, max_tree_depth: int = 5, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, threshold_lookup: Optional[Dict[str, Any]] = None,
                 ignore_upper: bool = False, ignore_lower: bool = False, encoders: Optional[Dict[str, Any]] = None,
                 drift_measures_list: Optional[List[Callable]] = None, features: Optional[List[Any]] = None,
                 find_most_granular: bool = False, **kwargs: Any):
        if base_dataset is None or comparison_dataset is None:
            raise ValueError("A " + type(self).__name__ + " object needs base and comparison dataset object to "
                             "read data from.")
        if ignore_upper and ignore_lower:
            raise ValueError("Both thresholds cannot be ignored.")
        self.base_dataset = base_dataset
        self.comparison_dataset = comparison_dataset
        self.group_threshold = min_segment_size
        # Kept for callers that read it; a tree's depth is limited only by a `max_depth` among the
        # further keyword arguments, as every other tree setting.
        self.max_tree_depth = max_tree_depth
        self.threshold_interval = (threshold_lower, threshold_upper)
        self.threshold_lookup = threshold_lookup
        self.ignore_upper = ignore_upper
        self.ignore_lower = ignore_lower
        self.encoders = encoders
        self.measures_list = drift_measures_list
        self.features = base_dataset.feature_names if features is None else features
        self.find_most_granular = find_most_granular
        self.kwargs = kwargs

    def execute(self, log: Logger, pipeline: Pipeline) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        pipeline.add_tag("RCAConceptDriftSegmentsStep - find measures below or below a threshold")
        base = self.base_dataset
        target_name = base.target_name
        base_data = _feature_frame(base, target_name)
        comparison_data = _feature_frame(self.comparison_dataset, target_name)
        continuous, categorical = feature_kinds(base)
        # A class-label target is counted by value, as a categorical column of the tree.
        if base.is_target_categorical() and target_name not in categorical:
            categorical.append(target_name)
        sides = [side for side, ignored in ((False, self.ignore_lower), (True, self.ignore_upper)) if not ignored]
        labels: Dict[str, int] = {}
        aggregates: Dict[Tuple[str, bool], IssueAggregate] = {}
        for feature in self.features:
            log.info("RCA concept drift scan for feature " + str(feature))
            binned = [column for column in (feature, target_name) if column not in categorical]
            base_rows, comparison_rows = (_without_infinite(frame, binned) for frame in (base_data, comparison_data))
            for measure in self.measures_list:  # type: ignore[union-attr] # the pipeline always hands them over
                name = measure.__name__
                log.info("Measure = " + str(name))
                interval = self._interval(name)
                for side in sides:
                    suffix, maximize, word = _SIDES[side]
                    tree_threshold = interval[1] if side else interval[0]
                    tree_arguments: Dict[str, Any] = dict(
                        x=base_rows, y=comparison_rows, categorical=categorical, continuous=continuous,
                        score_feature=feature, target_feature=target_name, threshold=tree_threshold,
                        min_samples=self.group_threshold, measure=measure, maximize=maximize,
                        find_most_granular=self.find_most_granular,
                    )
                    if self.encoders is not None:
                        tree_arguments["encoders"] = self.encoders
                    log.info("Searching for segments " + word + " the threshold " + str(tree_threshold))
                    tree = VorqConceptDriftDecisionTree(**tree_arguments, **self.kwargs)
                    tree.build_decision_tree()
                    critical = tree.get_segments()
                    every = tree.get_all_segments(include_segments_below_min=True)
                    segment_masks, segment_rules = _labelled(every, labels)
                    issue_name = "concept_drift_RCA_" + suffix
                    aggregate = aggregates.get((name, side))
                    if aggregate is None:
                        # One aggregate per measure and side, so each counts the issues of its own side.
                        aggregate = IssueAggregate(name=issue_name, measure=name)
                        aggregate.threshold = interval
                        aggregates[(name, side)] = aggregate
                        pipeline.add_aggregate_issue(aggregate)
                    update_segments(
                        segment_masks=segment_masks, segment_business_rules=segment_rules, all_segments=every,
                        critical_segments=critical, pipeline=pipeline, issue_name=issue_name, feature=feature,
                        athreshold_interval=interval, measure=measure, issue_aggregate=aggregate,
                    )

    def _interval(self, name: str) -> Any:
        if self.threshold_lookup is not None and name in self.threshold_lookup:
            return self.threshold_lookup[name]
        return self.threshold_interval


def _labelled(segments: Dict[str, SegmentSummary], labels: Dict[str, int]) -> Tuple[Dict[int, SegmentSummary],
                                                                                  Dict[int, str]]:
    """The tree's segments under integer labels: a rule labelled by an earlier tree of the run keeps
    its label, a new one takes the next number."""
    segment_masks: Dict[int, SegmentSummary] = {}
    segment_rules: Dict[int, str] = {}
    for rule, summary in segments.items():
        label = labels.setdefault(rule, len(labels))
        segment_masks[label] = summary
        segment_rules[label] = rule
    return segment_masks, segment_rules


class IdentifyConceptDriftIssuesRCA(Pipeline):
    """Pipeline automatically finds segments in the data where there is concept drift"""

    TYPE = "identify-concept-drift"

    def __init__(self, pipeline: Pipeline = None, store: Store = None, base_dataset: AbstractDataset = None,
                 comparison_dataset: AbstractDataset = None, threshold_lower: float = 0.5,
                 threshold_upper: float = 1.0, ignore_lower_threshold: bool = False,
                 ignore_upper_threshold: bool = True, threshold_lookup: Dict[str, Sequence[float]] = None,
                 min_segment_size: int = None, drift_measures: List[Callable] = None, features: List[str] = None,
                 encoders: Dict[str, Any] = None, find_most_granular: bool = False, **kwargs: Any):
        if min_segment_size is None:
            if base_dataset is None:
                raise ValueError("An IdentifyConceptDriftIssuesRCA object needs a base dataset to size its "
                                 "segments from.")
            min_segment_size = np.ceil(DEFAULT_SEGMENT_SHARE * len(base_dataset.features))
        self.min_segment_size = min_segment_size
        step = RCAConceptDriftSegmentsStep(
            # The step refuses a missing dataset with its own message.
            base_dataset=base_dataset, comparison_dataset=comparison_dataset, min_segment_size=min_segment_size,  # type: ignore[arg-type]
            threshold_lower=threshold_lower, threshold_upper=threshold_upper, threshold_lookup=threshold_lookup,
            ignore_upper=ignore_upper_threshold, ignore_lower=ignore_lower_threshold, encoders=encoders,
            drift_measures_list=drift_measures, features=features, find_most_granular=find_most_granular, **kwargs,
        )
        if store is None:
            store = Store(parent_store=pipeline.store) if pipeline is not None else Store()
        super().__init__(steps=[step], store=store, parent_pipeline=pipeline)
