"""The segment entries of a pipeline store, as the segment-labelling steps publish them.

`segment_masks` (label -> row mask) and `segment_business_rules` (label -> rule text) hold the same
labels in the same order, and `all_segment_labels` lists them; labels are consecutive integers, a
run's first one following the last label the store lists. Presence tests and reads go through to a
parent store; writes go to the pipeline's own store, so a parent's entries stay as they were.
"""
from __future__ import annotations

from typing import Any, Dict, List

from vorq.store import Store

__all__ = ["first_segment_label", "publish_segments"]


def first_segment_label(store: Store) -> int:
    """One more than the last label the store lists, or 0 when it lists none."""
    labels = store.get("all_segment_labels", None)
    return int(labels[-1]) + 1 if labels else 0


def publish_segments(store: Store, masks: Dict[int, Any], rules: Dict[int, str], labels: List[int]) -> None:
    """Adds a run's segments after the store's: a new label of an equal value replaces the stored
    one in its place. A store with masks but without rules fails on the rules, masks already written."""
    if masks:
        if hasattr(store, "segment_masks"):
            store.segment_masks = {**store.segment_masks, **masks}
            store.segment_business_rules = {**store.segment_business_rules, **rules}
        else:
            store.segment_masks = masks
            store.segment_business_rules = rules
    if labels:
        store.all_segment_labels = list(store.all_segment_labels) + labels if hasattr(store, "all_segment_labels") else labels
