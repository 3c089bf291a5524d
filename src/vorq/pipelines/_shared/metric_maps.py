"""The maps of computed, protected and difference metrics that the bias-source, leakage, data and
repair pipelines keep in their stores."""
from __future__ import annotations

from vorq.store import Store

__all__ = ["seed_metric_maps"]


def seed_metric_maps(store: Store) -> None:
    """Give the store the three metric maps, unless it can read them already."""
    for name in ("computed_metrics", "protected_metrics", "diff_metrics"):
        store.set_default(name, {})
