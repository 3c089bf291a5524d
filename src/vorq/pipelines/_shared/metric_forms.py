"""A model's metrics in the three forms the metric steps report: over all rows, per protected group,
and as the difference between the groups."""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Sequence, Tuple

from vorq.metrics import metric_diff, metric_protected

__all__ = ["metric_forms"]

# Metric names decide which forms are computed: the group-only metrics have no meaning over all
# rows, the plain rates and the counterfactual metric no group difference.
_NO_OVERALL_FORM = ("equal_opportunity", "equal_odds_tpr", "equal_odds_tnr")
_NO_GROUP_FORM = ("individual_fairness_cf",)
_NO_DIFFERENCE_FORM = ("accuracy", "true_pos_rate", "true_neg_rate", "individual_fairness_cf")

Results = List[Dict[str, Any]]


def metric_forms(metrics: Sequence[Callable], pred: Any, label: Any, protected: Any, data: Any,
                 bias_params: Any) -> Tuple[Results, Results, Results]:
    """(overall, per group, differences): one result per metric in each list whose form it has."""
    arguments = dict(
        pred=pred,
        label=label,
        protected=protected,
        data=data,
        positive_outcome_label=bias_params.positive_outcome_label,
        negative_outcome_label=bias_params.negative_outcome_label,
        privileged=bias_params.privileged,
        unprivileged=bias_params.unprivileged,
    )
    overall: Results = []
    per_group: Results = []
    differences: Results = []
    for metric in metrics:
        name = metric.__name__
        if name not in _NO_OVERALL_FORM:
            overall.append(metric(**arguments))
        if name not in _NO_DIFFERENCE_FORM:
            differences.append(metric_diff(metric=metric, **arguments))
        if name not in _NO_GROUP_FORM:
            per_group.append(metric_protected(metric=metric, **arguments))
    return overall, per_group, differences
