"""The lists of features a scan reads, checked before the scan record opens: the `features` of the
feature-wise drift scans, and the features the root-cause trees may split on (`rca_search_features`
of the metric scans, `split_on_features` handed on to the drift trees).

A text in place of the list would be read letter by letter, an empty list would scan nothing and be
stored as a completed scan, and a name the data lacks would fail deep in the pipeline after the
record opened, or, where the pipeline passes absent names over, be dropped without a word: a tree
given no feature to split on reports the whole data as its one segment, and finds no issue there.
"""
from __future__ import annotations

import difflib
import warnings
from typing import Any, List, Optional, Sequence

from vorq._scans.frame import require_some_names
from vorq.pipelines.identify_drift_pipeline import no_listed_feature_message

__all__ = ["require_listed_features", "require_measured_features", "require_search_features"]

# The frames between a warning of the checks below and the user's call of the scan (the check, the scan
# body, the configuration wrapper, the scan frame and its use of the store), so that the warning is
# told at the user's line.
_CALLER = 6


def _require_list(features: Optional[Sequence[Any]], argument: str = "features") -> None:
    if isinstance(features, (str, bytes)):
        raise TypeError(
            argument + " is a list of feature names, as in " + argument + "=[" + repr(features) + "], not the text "
            + repr(features) + "."
        )
    require_some_names(features, argument, "feature")


def require_listed_features(dataset: Any, features: Optional[Sequence[Any]]) -> None:
    """The root-cause scans grow their trees for each listed feature of the dataset: every name must
    be one of them."""
    if features is None:
        return
    _require_list(features)
    known = list(dataset.feature_names)
    unknown = [name for name in features if name not in known]
    if unknown:
        raise ValueError(
            "Unknown feature" + ("s " if len(unknown) > 1 else " ") + ", ".join(repr(name) for name in unknown)
            + " in features: the dataset's features are " + ", ".join(str(name) for name in known)
            + ". Name features of the dataset, or leave features out to scan every one."
        )


def require_search_features(dataset: Any, names: Optional[Sequence[Any]], argument: str = "rca_search_features") -> None:
    """A root-cause tree splits the rows on the listed names among the dataset's features and on nothing
    else: refuse a list with a name that is none of them, saying why the target, the predictions or the
    protected column are no features to split on."""
    if names is None:
        return
    _require_list(names, argument)
    known = list(dataset.feature_names)
    unknown = [name for name in names if name not in known]
    if unknown:
        raise ValueError(
            argument + " names " + "; ".join(_not_a_feature(dataset, name, known) for name in unknown)
            + ": the segment trees split the rows on the dataset's features only, which are "
            + ", ".join(str(name) for name in known) + ". Name features of the dataset, or leave " + argument
            + " out to search every one."
        )


def _not_a_feature(dataset: Any, name: Any, known: List[Any]) -> str:
    """Why `name`, which is none of the dataset's features, cannot be split on."""
    if name == dataset.target_name:
        return (repr(name) + ", the target, which no segment may be chosen by (one chosen by its value would hold "
                "one outcome alone)")
    if name == dataset.prediction_name:
        return repr(name) + ", the model's predictions, which the scan tests rather than splits on"
    if name == getattr(dataset, "protected_name", None):
        return (repr(name) + ", the protected column, which the dataset keeps out of its features (the bias "
                "metrics compare its groups within each segment, and a segment of one group has no other to "
                "compare with)")
    nearest = difflib.get_close_matches(str(name), [str(feature) for feature in known], n=1)
    return repr(name) + ", which is no feature of the dataset" + (
        " (did you mean " + repr(nearest[0]) + "?)" if nearest else "")


def require_measured_features(dataset: Any, comparison_dataset: Any, features: Optional[Sequence[Any]],
                              measured: Optional[Sequence[Any]] = None) -> None:
    """The feature drift scan measures the listed features that both datasets hold and passes the
    others over: refuse a list of which it would measure none, and say which names it passes over.
    Without a list it measures `measured` (the snapshot's significant features), else every feature of
    the dataset: say which of them the comparison dataset lacks, and so goes unmeasured."""
    present = set(comparison_dataset.feature_names)
    if features is None:
        _warn_of_unmatched_features(list(dataset.feature_names) if measured is None else list(measured), present)
        return
    _require_list(features)
    common = {name for name in dataset.feature_names if name in present}
    absent: List[Any] = [name for name in features if name not in common]
    if len(absent) == len(features):
        raise ValueError(no_listed_feature_message(features))
    if absent:
        warnings.warn(
            "features names " + ", ".join(repr(name) for name in absent) + ", which the datasets do not both hold: "
            "the scan passes " + ("them" if len(absent) > 1 else "it") + " over and measures the others.",
            stacklevel=_CALLER,
        )


def _warn_of_unmatched_features(measured: List[Any], present: Any) -> None:
    absent = [name for name in measured if name not in present]
    # With none in common the pipeline refuses the scan: no warning stands before its error.
    if absent and len(absent) < len(measured):
        warnings.warn(
            "The comparison dataset lacks the feature" + ("s " if len(absent) > 1 else " ")
            + ", ".join(repr(name) for name in absent) + " of the dataset: the scan passes "
            + ("them" if len(absent) > 1 else "it") + " over and measures the others.",
            stacklevel=_CALLER + 1,
        )
