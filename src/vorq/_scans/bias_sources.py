"""The bias-source scan operation of a snapshot.

A method of `vorq.snapshots.Snapshot` (its first argument is the snapshot), filled from the
configuration section named after it. It chains a data pipeline (the model fitted, the baseline
metrics), an identification pipeline and a debias pipeline that runs the identification as its child,
and returns the identification's segments, issues and aggregated issues.
"""
from __future__ import annotations

from typing import Any, Dict, Optional

import pandas as pd

from vorq._scans.fit_inputs import require_model_inputs, require_training_labels
from vorq._scans.frame import (
    ScanResult,
    ScanSnapshot,
    close_scan,
    open_scan,
    pipeline_result,
    require_bias_dataset,
    require_bias_inputs,
    require_dataset,
    require_pandas_backend,
)
from vorq._kernel_inputs import python_scalar
from vorq._scans.measure_choice import measure_named, minimum_segment_rows, registered_measure_names
from vorq.config import use_config_for_missing_args
from vorq.db.models.scan import ScanType_
from vorq.metrics import accuracy, equal_opportunity
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline
from vorq.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, IdentifyBiasSourcesAuto
from vorq.datasets.continuous_text import require_no_text_in_continuous
from vorq.pipelines.data_pipeline import require_default_model_fits

__all__ = ["scan_bias_sources"]


def _require_two_classes(dataset: Any) -> None:
    """The trees of the automatic scan tell the positive from the negative outcome among the
    training rows: a target with one class there has nothing to tell apart."""
    classes = pd.unique(pd.Series(dataset.target_training).dropna())
    if len(classes) == 1:
        raise ValueError(
            "The target '" + str(dataset.target_name) + "' holds the single class " + repr(python_scalar(classes[0]))
            + " in the training data; the automatic bias-source scan needs two classes."
        )


def _require_rows_for_groups(dataset: Any, nr_groups: Optional[int]) -> None:
    """The unsupervised scan clusters the training rows into `nr_groups` groups: it needs at least one
    group, and a row for each; as many groups as rows would leave every group one row, which its
    per-segment split cannot divide."""
    if nr_groups is None:
        return
    rows = int(dataset.number_of_training_samples)
    if not 1 <= nr_groups < rows:
        one_each = nr_groups == rows
        raise ValueError(
            "nr_groups is " + repr(python_scalar(nr_groups)) + ", but the scan clusters the " + str(rows) + " training row"
            + ("" if rows == 1 else "s") + " into nr_groups groups: give nr_groups from 1 to " + str(rows - 1)
            + ", or auto=True to find the segments by trees."
            + (" With as many groups as rows every group holds one row, which its per-segment split cannot divide."
               if one_each else "")
        )


@use_config_for_missing_args
def scan_bias_sources(
    self: ScanSnapshot,
    auto: bool = False,
    nr_groups: int = 20,
    minimum_segment_size: Optional[int] = None,
    continuous_continuous_measure: str = "pearsons",
    categorical_categorical_measure: str = "cramersv",
    categorical_continuous_measure: str = "rankbiserial",
    binary_continuous_measure: str = "pointbiserial",
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Run the internal pipelines

    that look for the sources of bias in the training rows: groups of rows (clusters, or with ``auto``
    the segments of a tree) where the model treats the protected groups differently, and the
    features that stand in for the protected attribute there (proxies), correlate with it or are
    skewed between the groups. Needs a bias dataset.

    Parameters
    ----------
    auto : bool, default False
        Find the segments with a tree over the proxy, skew and correlation issues instead of clustering.
    nr_groups : int, default 20
        The number of clusters; fewer than the training rows. Not used with ``auto``.
    minimum_segment_size : int, optional
        The fewest rows a segment may hold; None takes 2% of the training rows.
    {correlation_measures}
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_bias_sources(nr_groups=5)
    """
    require_dataset(self)
    require_pandas_backend(self, "scan_bias_sources")
    require_bias_dataset(self)
    dataset = self.dataset
    if len(dataset.features_training) == 0:
        raise ValueError("The snapshot contains no training data to scan for bias sources.")
    if auto:
        _require_two_classes(dataset)
    else:
        _require_rows_for_groups(dataset, nr_groups)
    require_bias_inputs(self)
    require_no_text_in_continuous(dataset)
    require_default_model_fits(dataset, self.model)
    # The data pipeline fits the model (the default one without) unless it holds a fitted estimator.
    fits = self.model is None or self.model.model_fitted is None
    if fits:
        require_training_labels(self.dataset)
    require_model_inputs(self.dataset, self.model, fits)
    scan_record = open_scan(self, ScanType_.BIAS_SOURCES)
    metrics = [accuracy, equal_opportunity]
    data_pipeline = DataPipeline(dataset=dataset, model=self.model, bias_params=self.bias_params, metrics=metrics,
                                 issue_storage_limit=issue_storage_limit)
    data_pipeline.run()
    names = registered_measure_names()
    measures: Dict[str, Any] = dict(
        continuous_continuous_measure=measure_named(
            names, continuous_continuous_measure, "Unable to find continuous/continuous correlation  measure "),
        categorical_categorical_measure=measure_named(
            names, categorical_categorical_measure, "Unable to find categorical/categorical correlation measure "),
        categorical_continuous_measure=measure_named(
            names, categorical_continuous_measure, "Unable to find categorical/continuous correlation measure "),
        binary_continuous_measure=measure_named(
            names, binary_continuous_measure, "Unable to find binary/continuous correlation measure "),
    )
    minimum_segment_size = minimum_segment_rows(dataset, minimum_segment_size)
    identify_pipeline: Pipeline
    if auto:
        identify_pipeline = IdentifyBiasSourcesAuto(
            train_model_segment=False, fit_metrics=metrics, min_cluster_size=minimum_segment_size,
            issue_storage_limit=issue_storage_limit, **measures)
    else:
        identify_pipeline = IdentifyBiasSources(
            nr_groups=nr_groups, train_model_segment=False, group_def=["unsupervised"], fit_metrics=metrics,
            min_cluster_size=minimum_segment_size, issue_storage_limit=issue_storage_limit, **measures)
    debias_pipeline = DebiasPipeline(data_pipeline=data_pipeline, metrics=metrics, identify_pipeline=identify_pipeline,
                                     issue_storage_limit=issue_storage_limit)
    debias_pipeline.run()
    close_scan(self, scan_record, [data_pipeline, identify_pipeline, debias_pipeline], "scan_bias_sources")
    return pipeline_result(identify_pipeline)
