"""The bias thresholds that the identification steps used, each with what it means."""
from __future__ import annotations

from typing import Iterable, Tuple

import pandas as pd

__all__ = ["THRESHOLD_DEFINITIONS", "thresholds_table"]

THRESHOLD_DEFINITIONS = (
    ("index_threshold",
     "%, used in profiler method: if a group indexes for a feature above this threshold relative to the average, "
     "then it is highlighted as such"),
    ("limited_features_threshold",
     "ratio, used in IdentifyBiasSources pipeline: if the true positive rate for unprivileged class is lower than "
     "that for the privileged class by more than this threshold, then issue detected"),
    ("group_threshold",
     "integer, used in IdentifyBiasSources pipeline: if the group volume is lower than this threshold, then any "
     "findings for this group are inconclusive"),
    ("low_priv_sample_threshold",
     "ratio, used in IdentifyBiasSources pipeline: if the % volume of privileged class in this group is outside "
     "this threshold then issue found"),
    ("low_unpriv_sample_threshold",
     "ratio, used in IdentifyBiasSources pipeline: if the % volume of unprivileged class in this group is outside "
     "this threshold then issue found"),
    ("priv_skew_threshold",
     "ratio, Used in IdentifyBiasSources pipeline: if the % volume positive unprivileged out of total "
     "unprivileged vs. its privileged equivalent is outside this threshold of difference then issue found"),
    ("unpriv_skew_threshold",
     "ratio, Used in IdentifyBiasSources pipeline: if the % volume positive privileged out of total privileged "
     "vs. its unprivileged equivalent is outside this threshold of difference then issue found"),
    ("correlation_threshold",
     "ratio, Used in IdentifyBiasSources pipeline: if correlation between feature and target for unprivileged "
     "group vs. privileged group outside this threshold then issue identified, see docs"),
    ("proxy_threshold",
     "ratio, Used in IdentifyBiasSources pipeline: if correlation between feature and demographic outside this "
     "threshold then feature possible proxy for demographic, see docs"),
)

# The steps whose settings the table shows.
_IDENTIFICATION_STEPS = ("ProfilerStep", "ProtectedStatsStep")


def thresholds_table(rows: Iterable[Tuple[str, str, object]]) -> pd.DataFrame:
    """One row (threshold, value, definition) per distinct pair of threshold name and value that the
    identification steps recorded."""
    defined = {name for name, _ in THRESHOLD_DEFINITIONS}
    pairs = set()
    # Wide enough for the definitions to be read whole.
    pd.set_option("max_colwidth", 200)
    for step_name, threshold_name, value in rows:
        if step_name in _IDENTIFICATION_STEPS and threshold_name in defined:
            pairs.add((threshold_name, value))
    used = pd.DataFrame(list(pairs), columns=["threshold", "value"])
    definitions = pd.DataFrame(list(THRESHOLD_DEFINITIONS), columns=["threshold", "definition"])
    return used.merge(definitions, how="left", left_on="threshold", right_on="threshold")
