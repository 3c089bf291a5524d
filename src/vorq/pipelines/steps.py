from __future__ import annotations

from logging import Logger
from typing import Callable, List

from vorq.metrics import metric_diff, metric_protected, true_pos_rate
from vorq.pipeline import Step

# The tree segment labelling step lives in a module of its own and is offered here, beside the other steps.
from vorq.pipelines.tree_segment_label_step import GetTreeSegmentLabelStep as GetTreeSegmentLabelStep
from vorq.utils import flag_biased_groups

# Metric names decide which of the three forms `CalculateMetricsStep` computes: the group-only metrics
# have no meaning over all rows, the plain rates and the counterfactual metric no group difference.
_NO_OVERALL_FORM = ("equal_opportunity", "equal_odds_tpr", "equal_odds_tnr")
_NO_GROUP_FORM = ("individual_fairness_cf",)
_NO_DIFFERENCE_FORM = ("accuracy", "true_pos_rate", "true_neg_rate", "individual_fairness_cf")


class FitModelStep(Step):
    """Step for training the model"""

    def __init__(self, x, y, refit=True):
        self.x = x
        self.y = y
        self.refit = refit

    def execute(self, log, pipeline, **kwargs):
        model = pipeline.get_model()
        if model.model_fitted and not self.refit:
            return
        if not model.model_fitted:
            log.info("Fitting model")
        else:
            log.info("Refitting model")
        model.fit(self.x, self.y)


class CalculateMetricsStep(Step):
    def __init__(self, x=None, pred=None, label=None, protected=None, bias_params=None,
                 metrics: List[Callable] = [true_pos_rate]):  # noqa: B006 - one shared default, only read
        self.x = x
        self.pred = pred
        self.label = label
        self.protected = protected
        self.bias_params = bias_params
        self.metrics = metrics

    def execute(self, log, pipeline, **kwargs):
        if self.pred is None:
            self.pred = pipeline.model.predict(self.x)
        overall, per_group, differences = [], [], []
        for metric in self.metrics:
            if metric.__name__ not in _NO_OVERALL_FORM:
                overall.append(metric(
                    pred=self.pred,
                    label=self.label,
                    protected=self.protected,
                    data=self.x,
                    positive_outcome_label=self.bias_params.positive_outcome_label,
                    negative_outcome_label=self.bias_params.negative_outcome_label,
                    privileged=self.bias_params.privileged,
                    unprivileged=self.bias_params.unprivileged,
                ))
            if metric.__name__ not in _NO_GROUP_FORM:
                per_group.append(metric_protected(**self._group_arguments(metric)))
            if metric.__name__ not in _NO_DIFFERENCE_FORM:
                differences.append(metric_diff(**self._group_arguments(metric)))
        name = pipeline.name
        pipeline.store.computed_metrics[name] = overall
        pipeline.store.protected_metrics[name] = per_group
        pipeline.store.diff_metrics[name] = differences
        log.info("Computed metrics for the initial dataset")

    def _group_arguments(self, metric):
        return dict(
            metric=metric,
            pred=self.pred,
            label=self.label,
            data=self.x,
            protected=self.protected,
            positive_outcome_label=self.bias_params.positive_outcome_label,
            negative_outcome_label=self.bias_params.negative_outcome_label,
            privileged=self.bias_params.privileged,
            unprivileged=self.bias_params.unprivileged,
        )


class RankBiasedSegmentsStep(Step):
    def __init__(self, cutoff=0.4):
        self.cutoff = cutoff

    def execute(self, log: Logger, pipeline, **kwargs) -> None:
        pipeline.store.set_default("thresholds", [])
        pipeline.store.thresholds.append(("RankBiasedSegmentsStep", "cutoff", self.cutoff))
        try:
            segment_bias_metrics = pipeline.store.segment_bias_metrics
        except AttributeError:
            log.error(
                "There is no segment_bias_metrics in pipeline.store during the execution of the "
                "RankBiasedSegmentsStep",
                exc_info=True,
            )
            return
        pipeline.store.biased_segment_labels = flag_biased_groups(segment_bias_metrics, self.cutoff)

