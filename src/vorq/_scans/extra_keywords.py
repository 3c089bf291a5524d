"""The further keyword arguments a scan hands on to its pipeline.

The pipelines, their steps and trees take any keyword and pass over those they do not read, so a
misspelt argument of a scan (`feature=` for `features=`) would be swallowed and the scan would run
on everything; and a keyword that the scan fills itself, or that the pipeline fills on the way to its
trees, would make a call fail with a keyword given twice once the scan record is open. A scan hands
over its pipeline's keyword settings (`keyword_settings` of the pipeline class) and the keywords it
fills itself; a further keyword that is not one a user may set is refused before the scan record
opens, naming the scan's own argument where one is meant, else the nearest name the scan knows.
"""
from __future__ import annotations

import difflib
import inspect
from typing import Any, Callable, Collection, Dict, List, Mapping, Tuple

from vorq.pipelines._shared.keyword_settings import KeywordSettings

__all__ = ["require_known_keywords"]

# Pipeline keywords a scan never lets a caller set: it runs its pipeline alone, on a store of its own,
# under the pipeline's own name and recorded with the scan.
_KEPT_BY_THE_SCAN = ("pipeline", "parent_pipeline", "store", "inherit_store", "steps", "name", "record_to_db")

# The pipelines' and trees' names of what a scan fills from one of its own arguments, each with the
# arguments that may be meant (the first the scan has is named).
_SCAN_ARGUMENT: Dict[str, Tuple[str, ...]] = {
    "ignore_lower": ("ignore_lower_threshold",),
    "ignore_upper": ("ignore_upper_threshold",),
    "threshold_lower": ("thresholds",),
    "threshold_upper": ("thresholds",),
    "threshold_lookup": ("thresholds",),
    "threshold": ("thresholds",),
    "min_segment_size": ("minimum_segment_size",),
    "min_samples": ("minimum_segment_size",),
    "drift_measures": ("drift_measures", "concept_drift_measures"),
    "drift_measures_list": ("drift_measures", "concept_drift_measures"),
    "measure": ("drift_measures", "concept_drift_measures"),
    "score_feature": ("features",),
}
# What the scans read from the snapshot.
_FROM_THE_SNAPSHOT = ("datasets", "base_dataset", "comparison_dataset")


def require_known_keywords(extras: Mapping[str, Any], scan: Callable, settings: KeywordSettings,
                           filled: Collection[str]) -> None:
    """Refuse a further keyword of `scan` that is not one of the pipeline's `settings` a user may set:
    one the scan `filled` itself or keeps to itself, one filled on the way to the trees, and, unless a
    measure takes any keyword, one that nothing reads."""
    if not extras:
        return
    own = [name for name in inspect.signature(scan).parameters if name not in ("self", "kwargs")]
    refused = set(filled) | set(_KEPT_BY_THE_SCAN) | set(settings.filled)
    open_names = [name for name in settings.settings if name not in refused]
    for name, value in extras.items():
        if name in refused:
            raise TypeError(_filled_keyword(scan.__name__, name, value, own))
        if name not in open_names and not settings.open_to_any:
            candidates = [argument for argument in own if argument not in extras] + open_names
            raise TypeError(_unknown_keyword(scan.__name__, name, value, candidates))


def _filled_keyword(scan_name: str, name: str, value: Any, own: List[str]) -> str:
    given = scan_name + " got the keyword argument " + name + "=" + repr(value) + ", which the scan sets itself"
    meant = [argument for argument in _SCAN_ARGUMENT.get(name, ()) if argument in own]
    if meant:
        return given + " from its own argument " + meant[0] + ": give " + meant[0] + " instead."
    if name in _FROM_THE_SNAPSHOT:
        return given + " from the snapshot's datasets: leave it out."
    return given + ": leave it out."


def _unknown_keyword(scan_name: str, name: str, value: Any, candidates: List[str]) -> str:
    nearest = difflib.get_close_matches(name, candidates, n=1)
    remedy = ("did you mean " + nearest[0] + "=" + repr(value) + "?") if nearest else (
        "leave it out, or give one of " + ", ".join(candidates) + ".")
    return (scan_name + " got the keyword argument " + name + "=" + repr(value) + ", which neither the scan nor "
            "its pipeline reads: " + remedy)
