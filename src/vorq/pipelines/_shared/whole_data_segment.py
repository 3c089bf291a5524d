"""The segment "all" (the whole data) in a pipeline store's segment entries, for the steps that report
their results on the whole data."""
from __future__ import annotations

import numpy as np

from vorq.pipeline import Pipeline
from vorq.pipeline_output import SegmentBuilder
from vorq.store import Store

__all__ = ["seed_segment_all", "add_segment_all"]


def seed_segment_all(store: Store) -> bool:
    """Make sure the store's segment entries hold "all"; True when it is added by this call.

    The mask of "all" is empty: the segment stands for every row without listing them.
    """
    if not hasattr(store, "segment_masks"):
        store.segment_masks = {}
        store.segment_business_rules = {}
    if "all" in store.segment_masks:
        return False
    store.segment_masks["all"] = np.array([])
    store.segment_business_rules["all"] = "all"
    return True


def add_segment_all(pipeline: Pipeline, number_of_samples: int = 0) -> None:
    """Seed "all" in the pipeline's store and add the global segment built from the stored rule and mask.

    The mask sets the segment's sample count, so the empty mask of a seeded "all" counts 0 samples
    whatever `number_of_samples` says.
    """
    store = pipeline.store
    seed_segment_all(store)
    segment = (
        SegmentBuilder()
        .reset()
        .add_name("all")
        .add_business_rule(store.segment_business_rules["all"])
        .add_global_tag(True)
        .add_number_of_samples(number_of_samples)
        .add_mask(store.segment_masks["all"])
        .build()
    )
    pipeline.add_segment(segment)
