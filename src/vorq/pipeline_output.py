from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Set, Tuple, Union

import numpy as np

@dataclass(frozen=True)
class Issue:
    name: str
    feature: Optional[str]
    segment: str
    measure: Optional[Callable[[List[float], List[float]], float]] = None
    measure_value: float = np.nan
    metric: Optional[Union[Callable[..., float], str]] = None
    metric_value: float = np.nan
    threshold: Optional[Tuple[float, float]] = None
    value: Any = None
    record: Any = None

    def __post_init__(self) -> None:
        if not self.name or self.name == "":
            raise ValueError("The issue must have an non-empty name.")
        if not self.threshold:
            raise ValueError("The issue must have a threshold.")
        if self.threshold[0] > self.threshold[1]:
            raise ValueError("The lower threshold cannot be greater than the upper threshold.")


@dataclass
class IssueAggregate:
    name: str
    metric: Optional[Union[Callable[..., float], str]] = None
    measure: Optional[Union[Callable[..., Any], str]] = None
    features: set = field(default_factory=set)
    segments: set = field(default_factory=set)
    total_issues_tested: int = 0
    issues_found: int = 0
    threshold: Tuple[float, float] = (0.0, 1.0)

    def add_issue_found(self, aIssue: Issue) -> None:
        if aIssue.name != self.name:
            return
        self.metric = aIssue.metric
        self.measure = aIssue.measure
        self.total_issues_tested += 1
        self.issues_found += 1
        if aIssue.feature is not None:
            self.features.add(aIssue.feature)
        if aIssue.segment is not None:
            self.segments.add(aIssue.segment)

    def add_issues_found(self, aIssue: Issue, count: int) -> None:
        """Count `count` issues like `aIssue` at once, as that many calls of `add_issue_found` would."""
        if count <= 0 or aIssue.name != self.name:
            return
        self.add_issue_found(aIssue)
        self.total_issues_tested += count - 1
        self.issues_found += count - 1

    def add_issue_tested(self) -> None:
        self.total_issues_tested += 1

    # Aggregates are mutable counters yet kept in sets and as keys, so they hash by name alone.
    def __hash__(self) -> int:
        return hash(self.name)


class IssueBuilder:
    """Fluent builder of issues; it keeps its values between builds, so each chain starts with `reset`."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> "IssueBuilder":
        self.issue_name = None
        self.feature_name = None
        self.segment = None
        self.measure = None
        self.measure_value = np.nan
        self.metric = None
        self.metric_value = np.nan
        self.threshold = (0.0, 1.0)
        self.value = None
        self.record = None
        return self

    def add_issue_name(self, issue_name: str) -> "IssueBuilder":
        self.issue_name = issue_name
        return self

    def add_feature_name(self, issue_name: str) -> "IssueBuilder":
        self.feature_name = issue_name
        return self

    def add_measure(self, measure: Callable[[List[float], List[float]], float], value: float) -> "IssueBuilder":
        self.measure = measure
        self.measure_value = value
        return self

    def add_metric(self, metric: Callable[..., float], value: float) -> "IssueBuilder":
        self.metric = metric
        self.metric_value = value
        return self

    def add_segment(self, asegment_name: str) -> "IssueBuilder":
        self.segment = asegment_name
        return self

    def add_threshold(self, athreshold: Tuple[float, float]) -> "IssueBuilder":
        self.threshold = athreshold
        return self

    def add_upper_threshold(self, athreshold_upper: float) -> "IssueBuilder":
        self.threshold = (self.threshold[0], athreshold_upper)
        return self

    def add_lower_threshold(self, athreshold_lower: float) -> "IssueBuilder":
        self.threshold = (athreshold_lower, self.threshold[1])
        return self

    def add_value(self, avalue: Any) -> "IssueBuilder":
        self.value = avalue
        return self

    def add_record(self, arecord: Any) -> "IssueBuilder":
        self.record = arecord
        return self

    def build(self) -> Issue:
        return Issue(
            name=self.issue_name,
            feature=self.feature_name,
            segment=self.segment,
            measure=self.measure,
            measure_value=self.measure_value,
            metric=self.metric,
            metric_value=self.metric_value,
            threshold=self.threshold,
            value=self.value,
            record=self.record,
        )

    @classmethod
    def from_issue(cls, aissue: Issue) -> "IssueBuilder":
        # The value and the record belong to the finding itself and are not carried over.
        return (
            cls()
            .add_issue_name(aissue.name)
            .add_feature_name(aissue.feature)
            .add_metric(aissue.metric, aissue.metric_value)
            .add_measure(aissue.measure, aissue.measure_value)
            .add_threshold(aissue.threshold)
            .add_segment(aissue.segment)
        )


def _count(mask: Any) -> Any:
    # Masks of large frames arrive as NumPy arrays: count them in one pass rather than element by element;
    # a boolean mask's sum is the number of its true entries, counted without widening each to an integer.
    if isinstance(mask, np.ndarray):
        return int(np.count_nonzero(mask)) if mask.dtype == np.bool_ else mask.sum().item()
    return sum(mask)


@dataclass(frozen=True)
class Segment:
    name: str
    business_rule: str
    mask: Union[List[bool], str]
    tags: Set[str]
    is_global: bool = False
    number_of_samples: int = 0
    total_number_of_samples: int = 0
    raw_business_rule: str = ""
    parent_segment_business_rule: Optional[str] = None

    @property
    def volume(self) -> int:
        if isinstance(self.mask, str) or self.is_global or self.mask is None:
            return self.number_of_samples
        return _count(self.mask)

    @property
    def volume_percent_total(self) -> float:
        if isinstance(self.mask, str) or self.mask is None:
            # Undefined without a total; the scan-finished handler reads this for every segment, so it is
            # NaN rather than an error.
            if self.total_number_of_samples == 0:
                return float("nan")
            return self.number_of_samples / self.total_number_of_samples
        if not self.is_global and len(self.mask) > 0:
            return _count(self.mask) / len(self.mask)
        return 1.0 if self.is_global else 0.0


def _hashable(value: Any) -> bool:
    try:
        hash(value)
    except TypeError:
        return False
    return True


class SegmentList(list):
    """A list of segments that answers first-match look-ups by one attribute from a dictionary.

    A scan can register tens of thousands of segments, and each registration and each parent look-up
    asks for the first segment with a given rule: walking the list every time would be quadratic. Each
    index is brought up to date from the entries appended since its last use; any other change to the
    list drops the indexes, which are rebuilt on the next look-up.
    """

    def __init__(self, iterable: Iterable[Any] = ()):
        super().__init__(iterable)
        # attribute name -> [number of list entries indexed, {attribute value: first segment with it}]
        self._indexes: Dict[str, list] = {}

    def first_by(self, attribute: str, value: Any) -> Optional[Segment]:
        """The first segment whose `attribute` equals `value`, or None."""
        if not _hashable(value):
            return next((segment for segment in self if getattr(segment, attribute) == value), None)
        entry = self._indexes.setdefault(attribute, [0, {}])
        index = entry[1]
        while entry[0] < len(self):
            segment = self[entry[0]]
            key = getattr(segment, attribute)
            if _hashable(key):
                index.setdefault(key, segment)
            # An unhashable key equals no hashable value, so it cannot be the first match of a look-up.
            entry[0] += 1
        return index.get(value)

    def _changed(self) -> None:
        self._indexes.clear()

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        self._changed()

    def __delitem__(self, key):
        super().__delitem__(key)
        self._changed()

    def __imul__(self, count):
        result = super().__imul__(count)
        self._changed()
        return result

    def insert(self, position, value):
        super().insert(position, value)
        self._changed()

    def pop(self, *args):
        value = super().pop(*args)
        self._changed()
        return value

    def remove(self, value):
        super().remove(value)
        self._changed()

    def clear(self):
        super().clear()
        self._changed()

    def sort(self, *args, **kwargs):
        super().sort(*args, **kwargs)
        self._changed()

    def reverse(self):
        super().reverse()
        self._changed()

    def __reduce_ex__(self, protocol):
        # Copies and pickles carry the segments only; the indexes are rebuilt on demand.
        return (self.__class__, (list(self),))


class SegmentBuilder:
    """Fluent builder of segments; it keeps its values between builds, so each chain starts with `reset`."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> "SegmentBuilder":
        self.name = None
        self.business_rule = None
        self.raw_business_rule = None
        self.mask = []
        self.tags = set()
        self.is_global = False
        self.number_of_samples = 0
        self.total_number_of_samples = 0
        self.parent_business_rule = None
        return self

    def add_name(self, segment_name: str) -> "SegmentBuilder":
        self.name = segment_name
        return self

    def add_business_rule(self, business_rule: str) -> "SegmentBuilder":
        self.business_rule = business_rule
        return self

    def add_raw_business_rule(self, business_rule: str) -> "SegmentBuilder":
        self.raw_business_rule = business_rule
        return self

    def add_parent_business_rule(self, business_rule: Optional[str]) -> "SegmentBuilder":
        self.parent_business_rule = business_rule
        return self

    def add_mask(self, mask: Optional[Sequence[bool]]) -> "SegmentBuilder":
        # The query-engine trees hold no row masks: their segments come with None and keep the
        # count given by `add_number_of_samples`.
        if mask is not None:
            if isinstance(mask, np.ndarray) and mask.dtype == np.bool_:
                # Counting the true values of a boolean mask is many times faster than adding it up,
                # and gives the default NumPy integer that adding it up gives.
                count = np.int_(np.count_nonzero(mask))
            else:
                count = np.sum(mask)
            # An empty mask (the whole-data segment) still counts as an integer: its NumPy sum is 0.0.
            self.number_of_samples = count if len(mask) else np.int64(0)
        self.mask = mask
        return self

    def add_counted_mask(self, mask: Optional[Sequence[bool]], number_of_samples: int) -> "SegmentBuilder":
        """The segment's rows with the count the caller has of them: a long mask is not counted again,
        which would hand the interpreter lock to other threads and wait to get it back."""
        self.mask = mask
        self.number_of_samples = number_of_samples
        return self

    def add_tag(self, tag: Set[str]) -> "SegmentBuilder":
        self.tags = tag
        return self

    def add_global_tag(self, global_tag: bool) -> "SegmentBuilder":
        self.is_global = global_tag
        return self

    def add_number_of_samples(self, number_of_samples: int) -> "SegmentBuilder":
        self.number_of_samples = number_of_samples
        return self

    def add_total_number_of_samples(self, total_number_of_samples: int) -> "SegmentBuilder":
        self.total_number_of_samples = total_number_of_samples
        return self

    def build(self) -> Segment:
        return Segment(
            name=self.name,
            business_rule=self.business_rule,
            raw_business_rule=self.raw_business_rule,
            parent_segment_business_rule=self.parent_business_rule,
            mask=self.mask,
            tags=self.tags,
            is_global=self.is_global,
            number_of_samples=self.number_of_samples,
            total_number_of_samples=self.total_number_of_samples,
        )


def find_segment_parent(asegment: Segment, segment_list: List[Segment]) -> Optional[Segment]:
    """The first segment of the list whose raw rule is the segment's parent rule, or None.

    Given a `SegmentList` (as a pipeline's segments are), the look-up is served by its index.
    """
    parent_rule = asegment.parent_segment_business_rule
    if parent_rule is None:
        return None
    if isinstance(segment_list, SegmentList):
        return segment_list.first_by("raw_business_rule", parent_rule)
    return next((candidate for candidate in segment_list if candidate.raw_business_rule == parent_rule), None)
