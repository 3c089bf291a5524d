"""The leakage scan operations of a snapshot: features that give the target or the protected
attribute away, segment by segment.

Each is a method of `vorq.snapshots.Snapshot` (its first argument is the snapshot), filled from the
configuration section named after it. `scan_leakage` chains a data pipeline and a debias pipeline
whose one step is the leakage identification; the target and demographic twins run their
identification pipeline alone, on the snapshot's dataset, with measures chosen by name.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, Optional, Tuple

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
from vorq._scans.measure_choice import measure_named, minimum_segment_rows, registered_measure_names
from vorq.config import use_config_for_missing_args
from vorq.db.models.scan import ScanType_
from vorq.metrics import accuracy, equal_opportunity
from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline
from vorq.pipelines import (
    DataPipeline,
    DebiasPipeline,
    IdentifyDemographicLeakagePipeline,
    IdentifyLeakagePipeline,
    IdentifyTargetLeakagePipeline,
)
from vorq.datasets.continuous_text import require_no_text_in_continuous
from vorq.pipelines.data_pipeline import require_default_model_fits

__all__ = ["scan_demographic_leakage", "scan_leakage", "scan_target_leakage"]

# The messages of an unknown measure name, per measure keyword of the pipelines, in the order the
# names are looked up; the two twins word two of them differently.
_TARGET_MESSAGES: Tuple[Tuple[str, str], ...] = (
    ("cont_cont_measure", "Unable to find continuous/continuous correlation measure "),
    ("cat_cat_measure", "Unable to find categorical/categorical correlation measure "),
    ("cat_cont_measure", "Unable to find categorical/continuous correlation measure "),
    ("binary_cont_measure", "Unable to find binary/continuous correlation measure "),
)
_DEMOGRAPHIC_MESSAGES: Tuple[Tuple[str, str], ...] = (
    ("cont_cont_measure", "Unable to find continuous/continuous correlation measure "),
    ("cat_cat_measure", "Unable to find categorical/categorical correlation  measure "),
    ("cat_cont_measure", "Unable to find categorical/continuous correlation  measure "),
    ("binary_cont_measure", "Unable to find binary/continuous correlation measure "),
)


@use_config_for_missing_args
def scan_leakage(
    self: ScanSnapshot,
    leakage_threshold: float = 0.9,
    issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
) -> ScanResult:
    """Find features that leak the target or the protected attribute.

    A feature whose correlation with the target, or with the protected attribute of a bias dataset,
    exceeds ``leakage_threshold`` is an issue: a model would learn the answer, or the group, from it.

    Parameters
    ----------
    leakage_threshold : float, default 0.9
        The correlation above which a feature leaks.
    {issue_storage_limit}

    {returns_and_example}
    >>> segments, issues, aggregated_issues = snapshot.scan_leakage(leakage_threshold=0.8)
    """
    require_dataset(self)
    require_pandas_backend(self, "scan_leakage")
    require_bias_dataset(self)
    require_bias_inputs(self)
    require_no_text_in_continuous(self.dataset)
    require_default_model_fits(self.dataset, self.model)
    # The data pipeline fits the model (the default one without) unless it holds a fitted estimator.
    fits = self.model is None or self.model.model_fitted is None
    if fits:
        require_training_labels(self.dataset)
    require_model_inputs(self.dataset, self.model, fits)
    scan_record = open_scan(self, ScanType_.LEAKAGE_SOURCES)
    metrics = [accuracy, equal_opportunity]
    data_pipeline = DataPipeline(dataset=self.dataset, model=self.model, bias_params=self.bias_params,
                                 metrics=metrics)
    data_pipeline.run()
    leakage_pipeline = IdentifyLeakagePipeline(nr_groups=1, group_def=["unsupervised"],
                                               issue_threshold=leakage_threshold,
                                               issue_storage_limit=issue_storage_limit)
    debias_pipeline = DebiasPipeline(data_pipeline, metrics=metrics, steps=[leakage_pipeline],
                                     issue_storage_limit=issue_storage_limit)
    debias_pipeline.run()
    close_scan(self, scan_record, [data_pipeline, leakage_pipeline, debias_pipeline], "scan_leakage")
    return pipeline_result(leakage_pipeline)


# The help of both twins after its first line, which names what the twin finds leaked.
_TWIN_HELP = """

Parameters
----------
leakage_threshold : float, default 0.9
    The association above which a feature leaks.
minimum_segment_size : int, optional
    The fewest rows a segment may hold; None takes 2% of the training rows.
{correlation_measures}
{issue_storage_limit}

{returns_and_example}
>>> segments, issues, aggregated_issues = snapshot.SCAN()
"""


def _leakage_twin(scan_function: str, pipeline_class: type, threshold_keyword: str,
                  messages: Tuple[Tuple[str, str], ...], bias_dataset_only: bool, summary: str
                  ) -> Callable[..., ScanResult]:
    """One of the two twins: the same arguments, checks in the same order, one identification pipeline
    run on the snapshot's dataset; the twin's name is its configuration section, `summary` the first
    line of its help."""

    def scan(
        self: ScanSnapshot,
        leakage_threshold: float = 0.9,
        minimum_segment_size: Optional[int] = None,
        continuous_continuous_measure: str = "pearsons",
        categorical_categorical_measure: str = "cramersv",
        categorical_continuous_measure: str = "rankbiserial",
        binary_continuous_measure: str = "pointbiserial",
        issue_storage_limit: int = DEFAULT_ISSUE_LIMIT,
    ) -> ScanResult:
        require_dataset(self)
        require_pandas_backend(self, scan_function)
        if bias_dataset_only:
            require_bias_dataset(self)
        names = registered_measure_names()
        given = (continuous_continuous_measure, categorical_categorical_measure, categorical_continuous_measure,
                 binary_continuous_measure)
        measures: Dict[str, Any] = {
            keyword: measure_named(names, name, message) for (keyword, message), name in zip(messages, given)
        }
        require_no_text_in_continuous(self.dataset)
        scan_record = open_scan(self, ScanType_.LEAKAGE_SOURCES)
        group_threshold = minimum_segment_rows(self.dataset, minimum_segment_size)
        pipeline: Pipeline = pipeline_class(
            **{threshold_keyword: leakage_threshold}, nr_groups=1, group_def=["unsupervised"],
            group_threshold=group_threshold, **measures, issue_storage_limit=issue_storage_limit,
        )
        pipeline.store.dataset = self.dataset
        pipeline.run()
        close_scan(self, scan_record, [pipeline], scan_function)
        return pipeline_result(pipeline)

    scan.__name__ = scan.__qualname__ = scan_function
    scan.__doc__ = summary + _TWIN_HELP.replace("SCAN", scan_function)
    return use_config_for_missing_args(scan)


scan_target_leakage = _leakage_twin("scan_target_leakage", IdentifyTargetLeakagePipeline, "leak_threshold",
                                    _TARGET_MESSAGES, bias_dataset_only=False,
                                    summary="Find features whose association with the target is so strong that "
                                            "they leak it.")
scan_demographic_leakage = _leakage_twin("scan_demographic_leakage", IdentifyDemographicLeakagePipeline,
                                         "issue_threshold", _DEMOGRAPHIC_MESSAGES, bias_dataset_only=True,
                                         summary="Find features that leak the protected attribute of a bias "
                                                 "dataset.")
