"""Root-cause concept drift: where in the data the target's dependence on a feature changed between a
base and a comparison dataset, one concept-drift tree per feature, measure and threshold side."""
from __future__ import annotations

import logging
from logging import Logger
from functools import partial
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq._trees.core_drift_measures import core_measure
from vorq._trees.tree_rules import DEFAULT_SEGMENT_SHARE
from vorq.algorithms.concept_drift_decision_tree import ColumnCodes, VorqConceptDriftDecisionTree
from vorq.algorithms.segment_types import SegmentSummary
from vorq.datasets import AbstractDataset
from vorq.datasets.utils import infinite_as_missing
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines._shared.feature_kinds import feature_kinds
from vorq.pipelines._shared.keyword_settings import KeywordSettings, keyword_settings
from vorq.pipelines._root_cause.planned_trees import TreePlan, failed_plan, record_in_order, tree_workers
from vorq.pipelines._root_cause.segment_updates import update_segments
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.store import Store

__all__ = ["IdentifyConceptDriftIssuesRCA", "RCAConceptDriftSegmentsStep"]

# The trees grow on at most this many threads: their Python work holds the interpreter lock, and
# past two threads they wait on it more than their compiled work gains.
_MAX_TREE_WORKERS = 2

# (issue name suffix, tree maximises, word in the log) of the two threshold sides.
_SIDES = {False: ("below_threshold", False, "below"), True: ("above_threshold", True, "above")}


def _feature_frame(dataset: AbstractDataset, target_name: Any) -> pd.DataFrame:
    """The dataset's features over all rows, with its target as the column `target_name`."""
    frame = dataset.features.copy()
    frame[target_name] = np.asarray(dataset.target)
    return frame


class _InfiniteColumns:
    """Whether each column of a frame holds an infinite value, looked at once per column: a scan
    asks of the same columns for every feature."""

    def __init__(self, frame: pd.DataFrame):
        self.frame = frame
        self._held: Dict[Any, bool] = {}

    def hold(self, columns: List[Any]) -> bool:
        """Whether one of `columns` holds an infinite value, or is not a column of the frame."""
        return any(self._holds(column) for column in columns)

    def _holds(self, column: Any) -> bool:
        if column not in self._held:
            if column not in self.frame.columns:
                return True
            values = self.frame[column]
            kind = values.dtype.kind if isinstance(values, pd.Series) else "O"
            # Integers and truth values hold none; floats are tested as numbers, anything else as
            # `infinite_as_missing` tests it.
            self._held[column] = kind not in "iub" and bool(
                np.isinf(values.to_numpy()).any() if kind == "f" else np.asarray(values.isin([np.inf, -np.inf])).any())
        return self._held[column]


def _without_infinite(frame: pd.DataFrame, columns: List[Any], infinite: _InfiniteColumns) -> pd.DataFrame:
    """The frame with the infinite values of `columns` missing (itself when they hold none): the
    tree bins the scored feature and the target by quantile, and a bin has no edge at infinity.
    Neither column is split on in its own tree, so the splits see the values unchanged. A column
    the frame lacks fails as a lookup."""
    if not infinite.hold(columns):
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
        uncomputed = UncomputedMeasures(log)
        plans = self._plans(base_data, comparison_data, target_name, continuous, categorical, sides)
        workers = tree_workers([logging.getLogger(VorqConceptDriftDecisionTree.__name__)],
                               all(core_measure(measure) is not None for measure in self.measures_list or []),
                               _MAX_TREE_WORKERS)
        record_in_order(plans, workers, log, partial(_record, pipeline, labels, aggregates, uncomputed))

    def _plans(self, base_data: pd.DataFrame, comparison_data: pd.DataFrame, target_name: Any,
               continuous: List[Any], categorical: List[Any], sides: List[bool]) -> Iterator[TreePlan]:
        """The step's trees in the order their results are recorded, each with the log lines that
        come before it; the last one carries the failure of making a tree's arguments, if any, after
        the log lines that came before it."""
        messages: List[str] = []
        codes: Optional[ColumnCodes] = None
        try:
            infinite = [_InfiniteColumns(frame) for frame in (base_data, comparison_data)]
            for feature in self.features:
                messages.append("RCA concept drift scan for feature " + str(feature))
                binned = [column for column in (feature, target_name) if column not in categorical]
                base_rows, comparison_rows = (_without_infinite(frame, binned, held)
                                              for frame, held in zip((base_data, comparison_data), infinite))
                # The trees on the very same rows share their classes and category codes.
                if codes is None or not codes.serves(base_rows, comparison_rows):
                    codes = ColumnCodes(base_rows, comparison_rows)
                for measure in self.measures_list:  # type: ignore[union-attr] # the pipeline always hands them over
                    messages.append("Measure = " + str(measure.__name__))
                    interval = self._interval(measure.__name__)
                    for side in sides:
                        maximize, word = _SIDES[side][1:]
                        tree_threshold = interval[1] if side else interval[0]
                        tree_arguments: Dict[str, Any] = dict(
                            x=base_rows, y=comparison_rows, categorical=categorical, continuous=continuous,
                            score_feature=feature, target_feature=target_name, threshold=tree_threshold,
                            min_samples=self.group_threshold, measure=measure, maximize=maximize,
                            find_most_granular=self.find_most_granular, column_codes=codes,
                        )
                        if self.encoders is not None:
                            tree_arguments["encoders"] = self.encoders
                        messages.append("Searching for segments " + word + " the threshold " + str(tree_threshold))
                        yield TreePlan(messages, (feature, measure, interval, side),
                                       partial(_grown, tree_arguments, self.kwargs))
                        messages = []
        except Exception as error:  # noqa: BLE001 - raised by the step in its place, after the lines before it
            yield failed_plan(messages, error)

    def _interval(self, name: str) -> Any:
        if self.threshold_lookup is not None and name in self.threshold_lookup:
            return self.threshold_lookup[name]
        return self.threshold_interval


def _grown(arguments: Dict[str, Any], options: Dict[str, Any]) -> VorqConceptDriftDecisionTree:
    """A tree of the step's own arguments, then the further ones it was given, grown."""
    tree = VorqConceptDriftDecisionTree(**arguments, **options)
    tree.build_decision_tree()
    return tree


def _record(pipeline: Pipeline, labels: Dict[str, int], aggregates: Dict[Tuple[str, bool], IssueAggregate],
            uncomputed: UncomputedMeasures, plan: TreePlan, grown: Callable[[], VorqConceptDriftDecisionTree]) -> None:
    """Record the segments and issues of a plan's tree, on the aggregate of its measure and side."""
    feature, measure, interval, side = plan.record
    tree = grown()
    critical = tree.get_segments()
    every = tree.get_all_segments(include_segments_below_min=True)
    segment_masks, segment_rules = _labelled(every, labels)
    issue_name = "concept_drift_RCA_" + _SIDES[side][0]
    aggregate = aggregates.get((measure.__name__, side))
    if aggregate is None:
        # One aggregate per measure and side, so each counts the issues of its own side.
        aggregate = IssueAggregate(name=issue_name, measure=measure.__name__)
        aggregate.threshold = interval
        aggregates[(measure.__name__, side)] = aggregate
        pipeline.add_aggregate_issue(aggregate)
    update_segments(
        segment_masks=segment_masks, segment_business_rules=segment_rules, all_segments=every,
        critical_segments=critical, pipeline=pipeline, issue_name=issue_name, feature=feature,
        athreshold_interval=interval, measure=measure, issue_aggregate=aggregate, uncomputed=uncomputed,
    )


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


# What a caller of the pipeline never sets: the step's flags and measures, which the pipeline hands over
# under the step's names; each tree's rows, columns, measure, side, threshold, smallest segment, roles and
# codes, which the step fills; and the disjoint masks the concept-drift trees always keep.
_FILLED_FOR_THE_TREES = (
    "ignore_upper", "ignore_lower", "drift_measures_list", "x", "y", "score_feature", "target_feature", "measure",
    "maximize", "threshold", "min_samples", "continuous", "categorical", "column_codes", "disjoint_mask",
)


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

    @classmethod
    def keyword_settings(cls) -> KeywordSettings:
        """The keywords the pipeline reads for a caller: its own and the rest, which go through the step
        to every tree; less what is filled on the way."""
        return keyword_settings([cls.__init__, RCAConceptDriftSegmentsStep, VorqConceptDriftDecisionTree],
                                filled=_FILLED_FOR_THE_TREES)
