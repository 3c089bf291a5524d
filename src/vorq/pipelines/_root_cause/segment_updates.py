"""Segments, issues and aggregate counts of a running pipeline from what one segment tree found."""
from __future__ import annotations

from typing import Any, Callable, Mapping, Optional, Sequence, Tuple, cast

from vorq.algorithms.segment_types import SegmentSummary, SegmentSummaryDict
from vorq.pipeline import Pipeline
from vorq.pipeline_output import IssueAggregate, IssueBuilder, Segment
from vorq.pipelines._shared.uncomputed_measures import UncomputedMeasures, is_uncomputed

__all__ = ["update_segments"]


def update_segments(
    segment_masks: Mapping[int, SegmentSummary],
    segment_business_rules: Mapping[int, str],
    all_segments: SegmentSummaryDict,
    critical_segments: SegmentSummaryDict,
    pipeline: Pipeline,
    issue_name: str,
    athreshold_interval: Sequence[float],
    feature: Optional[str] = None,
    metric: Optional[Callable[..., Any]] = None,
    measure: Optional[Callable[..., Any]] = None,
    issue_aggregate: Optional[IssueAggregate] = None,
    uncomputed: Optional[UncomputedMeasures] = None,
) -> None:
    """Add a segment for every label of `segment_masks` and an issue for each label whose rule is
    critical; count each label on the aggregate as found or as tested, except a label whose score could
    not be computed, which is neither. When no segment of the tree has a score, `uncomputed` names the
    feature and the measure.

    Every per-segment value comes from the tree's summary of the label's rule in `all_segments`; the
    values of `segment_masks` are not read.
    """
    issue_builder = IssueBuilder()
    scored = metric if metric is not None else measure
    tag = scored.__name__ if scored is not None else None
    if uncomputed is not None and tag is not None and all_segments:
        scores = [summary.score for summary in all_segments.values()]
        if all(is_uncomputed(score) for score in scores):
            uncomputed.left_out(feature, tag, scores[0], segments=len(scores))
    for label in segment_masks:
        rule = segment_business_rules[label]
        summary = all_segments[rule]
        # A tree's whole-number label is its segment's name; the tree counted the rows of its mask. Made
        # as a builder makes it, with a tag set of its own, at the cost of one call for thousands of them.
        segment = Segment(
            name=label, business_rule=rule, mask=summary.business_rule_or_mask,  # type: ignore[arg-type]
            tags=set() if tag is None else {tag}, number_of_samples=summary.number_of_samples,
            total_number_of_samples=summary.total_number_of_samples, raw_business_rule=summary.raw_business_rule,
            parent_segment_business_rule=summary.parent_business_rule,
        )
        segment_name = pipeline.add_segment(segment)
        if rule not in critical_segments:
            if issue_aggregate is not None and not is_uncomputed(summary.score):
                issue_aggregate.add_issue_tested()
            continue
        issue_builder.reset().add_issue_name(issue_name).add_segment(segment_name).add_threshold(cast(Tuple[float, float], athreshold_interval))
        if metric is not None:
            issue_builder.add_metric(metric, summary.score)
        if measure is not None:
            issue_builder.add_measure(measure, summary.score)
        if feature is not None:
            issue_builder.add_feature_name(feature)
        issue = issue_builder.build()
        pipeline.add_issue(issue)
        if issue_aggregate is not None:
            issue_aggregate.add_issue_found(issue)
