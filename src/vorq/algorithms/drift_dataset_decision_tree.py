"""The query-engine drift tree: segments whose drift of one column between a base and a
comparison dataset lies beyond the threshold.

One rule text selects a segment's rows in both datasets; a node's score is the drift measure of
the score feature between the base rows and the comparison rows that meet its rule, over all
parts of both.
"""
from __future__ import annotations

from typing import Any, Callable, Optional, Sequence

from vorq.algorithms.abstract_dataset_decision_tree import (
    Dataset,
    SplitMode,
    SplitResult,
    TreeNode,
    VorqBaseDecisionTree,
)
from vorq.algorithms._dataset_split_scoring import score_split_sides
from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.drift_measures import psi

__all__ = ["VorqDriftDecisionTree"]


class VorqDriftDecisionTree(VorqBaseDecisionTree):
    """Grows segments whose drift of `score_feature` lies beyond the threshold."""

    def __init__(
        self,
        base_dataset: Dataset,
        comparison_dataset: Dataset,
        score_feature: str,
        measure: Callable[..., Any] = psi,
        maximize: bool = True,
        threshold: float = 0.5,
        stop_min_threshold: Optional[float] = None,
        stop_max_threshold: Optional[float] = None,
        min_samples: int = 2,
        max_depth: int = -1,
        find_most_granular: bool = False,
        split_on_features: Optional[Sequence[str]] = None,
        **kwargs: Any,
    ):
        super().__init__(
            x=base_dataset,
            y=comparison_dataset,
            threshold=threshold,
            stop_min_threshold=stop_min_threshold,
            stop_max_threshold=stop_max_threshold,
            min_samples=min_samples,
            max_depth=max_depth,
            maximize=maximize,
            find_most_granular=find_most_granular,
            disjoint_mask=True,
            dataset_segment=DatasetSegment.ALL,
            cont_split_mode=SplitMode.PERCENTILES,
            split_on_features=split_on_features,
            **kwargs,
        )
        self.base_dataset = base_dataset
        self.comparison_dataset = comparison_dataset
        self.score_feature = score_feature
        self.drift_measure = measure
        # The further options (bin edges, the feature's kind, encoders) reach every measure call.
        self.kwargs = kwargs
        if self.x.number_of_samples == 0:
            raise ValueError("The dataset has no data to use for drift calculation.")

    def is_split_feature(self, acolumn: str) -> bool:
        return super().is_split_feature(acolumn) and acolumn != self.score_feature

    def calculate_score(self, anode: TreeNode) -> Any:
        return self.score_condition(anode.x_mask)

    def score_split(self, anode: TreeNode, split_value: Any, split_feature: str, split_symbol: str) -> SplitResult:
        return score_split_sides(
            self, anode, split_value, split_feature, split_symbol, self.dataset_segment, self.score_condition,
            log_rules=True,
        )

    def score_condition(self, condition: str) -> Any:
        """The drift of the score feature between the base and the comparison rows of a rule."""
        base_values = self.base_dataset.get_segment_data(
            name=self.score_feature, mask=condition, dataset_segment=self.dataset_segment
        )
        comparison_values = self.comparison_dataset.get_segment_data(
            name=self.score_feature, mask=condition, dataset_segment=self.dataset_segment
        )
        return self.drift_measure(base_values, comparison_values, **self.kwargs).value

    def get_title(self) -> str:
        return f"Feature [{self.score_feature}] Drift RCA Decision Tree"
