"""What the root-cause steps share: the sides of a threshold interval they search, the labels of the
segments their trees find, and the recording of one tree's findings."""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from vorq.algorithms.segment_types import SegmentSummary, SegmentSummaryDict
from vorq.pipeline import Pipeline
from vorq.pipeline_output import IssueAggregate
from vorq.pipelines._root_cause.segment_updates import update_segments
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures
from vorq.store import Store

__all__ = ["Side", "label_segments", "record_grown_tree", "record_tree", "root_cause_store", "threshold_sides"]


class Side:
    """One side of a threshold interval that a tree searches beyond."""

    def __init__(self, maximize: bool):
        self.maximize = maximize
        self.index = 1 if maximize else 0
        self.word = "above" if maximize else "below"
        self.suffix = self.word + "_threshold"


def threshold_sides(ignore_lower: Any, ignore_upper: Any) -> List[Side]:
    """The sides to search, the lower one (a minimising tree) first."""
    sides = []
    if not ignore_lower:
        sides.append(Side(maximize=False))
    if not ignore_upper:
        sides.append(Side(maximize=True))
    return sides


def label_segments(all_segments: SegmentSummaryDict, existing: Dict[str, int],
                   keep_labelled: bool = True) -> Tuple[Dict[int, SegmentSummary], Dict[int, str]]:
    """Integer labels of a tree's segments, continuing those of the run's earlier trees in `existing`
    (rule text -> label, extended here): a rule met before keeps its label. With `keep_labelled` false
    a rule met before is left out of the tree's maps."""
    masks: Dict[int, SegmentSummary] = {}
    rules: Dict[int, str] = {}
    for rule, summary in all_segments.items():
        label = existing.get(rule)
        if label is None:
            label = existing[rule] = len(existing)
        elif not keep_labelled:
            continue
        masks[label] = summary
        rules[label] = rule
    return masks, rules


def record_tree(tree: Any, pipeline: Pipeline, existing: Dict[str, int], aggregate: IssueAggregate,
                issue_name: str, interval: Sequence[float], keep_labelled: bool = True,
                feature: Optional[str] = None, metric: Optional[Callable[..., Any]] = None,
                measure: Optional[Callable[..., Any]] = None,
                uncomputed: Optional[UncomputedMeasures] = None) -> None:
    """Grow a root-cause tree and hand every segment it found to `update_segments`."""
    tree.build_decision_tree()
    record_grown_tree(tree, pipeline, existing, aggregate, issue_name, interval, keep_labelled, feature, metric,
                      measure, uncomputed)


def record_grown_tree(tree: Any, pipeline: Pipeline, existing: Dict[str, int], aggregate: IssueAggregate,
                      issue_name: str, interval: Sequence[float], keep_labelled: bool = True,
                      feature: Optional[str] = None, metric: Optional[Callable[..., Any]] = None,
                      measure: Optional[Callable[..., Any]] = None,
                      uncomputed: Optional[UncomputedMeasures] = None) -> None:
    """Hand every segment a grown root-cause tree found to `update_segments`."""
    critical = tree.get_segments()
    every = tree.get_all_segments(include_segments_below_min=True)
    masks, rules = label_segments(every, existing, keep_labelled)
    update_segments(segment_masks=masks, segment_business_rules=rules, all_segments=every,
                    critical_segments=critical, pipeline=pipeline, issue_name=issue_name,
                    athreshold_interval=interval, feature=feature, metric=metric, measure=measure,
                    issue_aggregate=aggregate, uncomputed=uncomputed)


def root_cause_store(store: Optional[Store], pipeline: Optional[Pipeline]) -> Store:
    """A given store as it is; else a new one, reading through to the parent pipeline's when there is one."""
    if store is not None:
        return store
    if pipeline is not None:
        return Store(parent_store=pipeline.store)
    return Store()
