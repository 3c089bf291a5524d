"""Segments of a dataset part by k-means clusters, by labels the user gives, or by the levels of the
categorical features, published in the pipeline store's segment entries."""
from __future__ import annotations

from logging import Logger
from typing import Any, Dict, List, Optional, Sequence

import numpy as np
import pandas as pd
from sklearn.cluster import KMeans

from vorq.pipeline import Step
from vorq.pipelines._shared.missing_numbers import fill_unplaceable_numbers
from vorq.pipelines._shared.segment_entries import first_segment_label, publish_segments
from vorq.rule_text import format_clause
from vorq._object_codes import factorize, holds_objects

__all__ = ["GetGroupLabelStep", "generate_cluster_labels", "segmented_part"]

_DEFAULT_CLUSTERS = 10
# scikit-learn's own default number of runs, given explicitly so that the labels do not change with
# the library's default.
_KMEANS_RUNS = 10


def segmented_part(dataset: Any) -> str:
    """The part whose rows the segment masks index: training when it has rows, else validation."""
    return "training" if dataset.number_of_training_samples > 0 else "validation"


def generate_cluster_labels(data: Any, seed: Optional[int] = 2, **kwargs: Any) -> np.ndarray:
    """The k-means cluster (0 to clusters - 1) of every row of `data`; `nr_groups` clusters, 10 when
    absent or None."""
    nr_groups = kwargs.get("nr_groups")
    clusters = KMeans(n_clusters=_DEFAULT_CLUSTERS if nr_groups is None else nr_groups, random_state=seed,
                      n_init=_KMEANS_RUNS)
    clusters.fit(data)
    return np.asarray(clusters.labels_)


def _clustering_input(features: pd.DataFrame, log: Logger) -> np.ndarray:
    """The feature rows as numbers: numeric columns as they are, any other column by the sorted codes
    of its values (a missing value -1), so that text categories can be clustered like encoded ones.
    A missing or infinite number counts as its column's median (`fill_unplaceable_numbers`)."""
    numbers: Dict[str, np.ndarray] = {}
    columns: Dict[str, np.ndarray] = {}
    for name, column in features.items():
        if pd.api.types.is_numeric_dtype(column) or pd.api.types.is_bool_dtype(column):
            numbers[name] = column.to_numpy(dtype=float, na_value=np.nan)
        else:
            values = column.to_numpy() if holds_objects(column.dtype) else column
            columns[name] = factorize(values, sort=True)[0].astype(float)
    columns.update(fill_unplaceable_numbers(numbers, log))
    stacked = [columns[name] for name in features.columns]
    return np.column_stack(stacked) if stacked else np.empty((len(features), 0))


def _levels(column: np.ndarray) -> List[Any]:
    """The distinct values of a column in ascending order, one missing value last when there is one."""
    return pd.Series(column).drop_duplicates().sort_values(kind="stable").tolist()


class GetGroupLabelStep(Step):
    """Step for generating cluster labels"""

    def __init__(self, nr_groups: Optional[int] = None, cluster_labels: Any = None,
                 group_def: Optional[Sequence[str]] = None) -> None:
        self.nr_groups = nr_groups
        self.cluster_labels = cluster_labels
        self.group_def = group_def

    def execute(self, log: Logger, pipeline: Any) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        # Without groupings this fails with a TypeError, before anything is changed.
        unsupervised = "unsupervised" in self.group_def  # type: ignore[operator]
        feature_level = "feature_level" in self.group_def  # type: ignore[operator]
        if unsupervised:
            pipeline.add_tag("IdentifyBiasSources - groups by unsupervised labels")
        if feature_level:
            pipeline.add_tag("IdentifyBiasSources - groups by feature levels")
        masks: Dict[int, Any] = {}
        rules: Dict[int, str] = {}
        labels: List[int] = []
        store = pipeline.store
        dataset = store.dataset
        label = first_segment_label(store)
        encoder = store.get("encoder", None)
        frame = getattr(dataset, "features_" + segmented_part(dataset))
        if unsupervised:
            if self.cluster_labels is None:
                data = _clustering_input(frame, log)
                if self.nr_groups is None:
                    cluster_labels = generate_cluster_labels(data=data, seed=pipeline.random_seed)
                else:
                    cluster_labels = generate_cluster_labels(data=data, seed=pipeline.random_seed,
                                                             nr_groups=self.nr_groups)
                store.segmentation_function = "kmeans"
            else:
                cluster_labels = np.asarray(self.cluster_labels)
                store.segmentation_function = "user_provided"
            for value in np.unique(cluster_labels):
                masks[label] = cluster_labels == value
                rules[label] = store.segmentation_function + " segment " + str(value)
                labels.append(label)
                label += 1
        if feature_level:
            features = frame.to_numpy()
            names = list(dataset.feature_names)
            for name in dataset.categorical_features:
                column = features[:, names.index(name)]
                for level in _levels(column):
                    labels.append(label)
                    masks[label] = column == level
                    rules[label] = self._level_rule(name, level, encoder)
                    label += 1
        publish_segments(store, masks, rules, labels)

    @staticmethod
    def _level_rule(name: str, level: Any, encoder: Any) -> str:
        if encoder and name in encoder:
            # The level is the code the encoder gave; a frame with a float column holds it as a float.
            level = str(encoder[name].inverse_transform([int(level)])[0])
        return format_clause(name, "==", level)
