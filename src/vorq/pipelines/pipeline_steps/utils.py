"""Segments, issues and aggregate counts of a running pipeline from what one segment tree found."""
from vorq.pipelines._root_cause.segment_updates import update_segments

__all__ = ["update_segments"]
