"""The segment "all" (the whole data) in a pipeline store's segment entries, for the steps that report
their results on the whole data."""
from __future__ import annotations

import numpy as np

from vorq.store import Store

__all__ = ["seed_segment_all"]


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
