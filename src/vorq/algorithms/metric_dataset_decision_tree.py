"""The query-engine metric tree: segments of a dataset's validation part scored by a model metric.

A node's score is the metric (or, with `use_metric_diff`, its privileged-minus-unprivileged
difference) on the validation rows that meet the node's rule. The model predicts once, on the
whole validation part, when the tree is made; the predictions go to the dataset's prediction
cache, from which every rule's rows are read back, so growing the tree never calls the model.
"""
from __future__ import annotations

import uuid
from typing import Any, Callable, Optional, Sequence

import numpy as np

from vorq.algorithms.abstract_dataset_decision_tree import (
    Dataset,
    SplitMode,
    SplitResult,
    TreeNode,
    VorqBaseDecisionTree,
)
from vorq.algorithms._dataset_split_scoring import score_split_sides
from vorq.biasparams import BiasParams
from vorq.calculation_handlers import get_calculation_handler
from vorq.datasets.abstract_dataset import DatasetSegment, PredictionCache
from vorq.datasets.bias_dataset import BiasDataset
from vorq.metrics import accuracy, metric_diff

__all__ = ["VorqMetricDecisionTree"]


class VorqMetricDecisionTree(VorqBaseDecisionTree):
    """Grows segments of the validation part whose metric lies beyond the threshold."""

    def __init__(
        self,
        x: Dataset,
        model: Any,
        metric: Callable[..., Any] = accuracy,
        maximize: bool = True,
        threshold: float = 0.5,
        min_samples: int = 2,
        max_depth: int = -1,
        use_metric_diff: bool = False,
        find_most_granular: bool = False,
        split_on_features: Optional[Sequence[str]] = None,
        bias_params: Optional[BiasParams] = None,
        **kwargs: Any,
    ):
        super().__init__(
            x=x,
            threshold=threshold,
            min_samples=min_samples,
            max_depth=max_depth,
            maximize=maximize,
            find_most_granular=find_most_granular,
            split_on_features=split_on_features,
            dataset_segment=DatasetSegment.VALIDATION,
            cont_split_mode=SplitMode.PERCENTILES,
            **kwargs,
        )
        self.x = x
        self.metric = metric
        self.model = model
        self.use_metric_diff = use_metric_diff
        self.bias_params = bias_params
        self.positive_outcome_label = None if bias_params is None else bias_params.positive_outcome_label
        self.negative_outcome_label = None if bias_params is None else bias_params.negative_outcome_label
        self.privileged = None if bias_params is None else bias_params.privileged
        self.unprivileged = None if bias_params is None else bias_params.unprivileged
        self.protected = x.get_protected_metric_calculation_params() if isinstance(x, BiasDataset) else None
        if x.number_of_validation_samples == 0:
            raise ValueError("The dataset has no validation data.")
        features, predictions, target, exclude_labels = x.get_metric_calculation_params()
        self.handler = get_calculation_handler("predictions", type(x.features_validation))
        self.pred_label = "prediction_" + str(uuid.uuid4())
        if self.handler is not None:
            if model is not None:
                self.pred_data, self.pred_label = self.handler(
                    model, features, prediction_label=self.pred_label, target_label=target,
                    exclude_labels=exclude_labels,
                )
            elif x.has_predictions:
                # The dataset's own predictions, under the tree's new prediction column.
                self.pred_data = self._prediction_table(features, target, predictions)
            else:
                raise ValueError("The tree needs a model or a dataset with predictions.")
        else:
            if model is None:
                raise ValueError("The tree needs a model to predict the validation data.")
            self.pred_data = self._prediction_table(features, target, model.predict(x.features_validation))
        x.cache_predictions(self.pred_data, self.pred_label, "")

    def _prediction_table(self, features: Any, target: Any, predictions: Any) -> Any:
        """The validation features (a copy), then the target, the predictions and, on a bias
        dataset, the protected values: the rows the prediction cache answers rules from."""
        table = features.copy()
        table[self.x.target_name] = target
        table[self.pred_label] = np.asarray(predictions)
        if isinstance(self.x, BiasDataset):
            table[self.x.protected_name] = self.protected
        return table

    def calculate_score(self, anode: TreeNode) -> Any:
        return self.score_condition(anode.x_mask)

    def score_split(self, anode: TreeNode, split_value: Any, split_feature: str, split_symbol: str) -> SplitResult:
        return score_split_sides(
            self, anode, split_value, split_feature, split_symbol, DatasetSegment.VALIDATION, self.score_condition,
            log_rules=False,
        )

    def score_from_cache(self, predictions_cache: PredictionCache[Any, Any], condition: str = "") -> Any:
        """The score of a rule's validation rows, their predictions read from the cache."""
        if self.handler is not None:
            data = predictions_cache.get_data(condition=condition)
        else:
            data = self.x.get_metric_calculation_params(mask=condition)[0]
        pred = predictions_cache.get_predicted(condition)
        label = predictions_cache.get_target(condition)
        protected = predictions_cache.get_protected(condition)
        return self._metric_value(data, pred, label, protected)

    def score_condition(self, condition: str) -> Any:
        """The score of the validation rows that meet a rule (all of them for the empty rule)."""
        predictions_cache = self.x.get_predictions_cache()
        if predictions_cache is not None:
            return self.score_from_cache(predictions_cache, condition)
        protected = self.x.get_protected_metric_calculation_params(condition) if isinstance(self.x, BiasDataset) else None
        if self.handler is not None:
            validation_data, _, target, exclude_features = self.x.get_metric_calculation_params(condition)
            data, pred = self.handler(
                self.model, validation_data, prediction_label=self.pred_label, target_label=target,
                exclude_labels=exclude_features,
            )
        else:
            data, _, target, _ = self.x.get_metric_calculation_params(condition)
            pred = self.model.predict(data)
        return self._metric_value(data, pred, target, protected)

    def _metric_value(self, data: Any, pred: Any, label: Any, protected: Any) -> Any:
        arguments = dict(
            data=data,
            pred=pred,
            label=label,
            positive_outcome_label=self.positive_outcome_label,
            negative_outcome_label=self.negative_outcome_label,
            protected=protected,
            privileged=self.privileged,
            unprivileged=self.unprivileged,
        )
        if self.use_metric_diff:
            return metric_diff(metric=self.metric, **arguments)[self.metric.__name__]
        return self.metric(**arguments)[self.metric.__name__]

    def get_title(self) -> str:
        return self.metric.__name__ + " metric RCA Decision Tree"
