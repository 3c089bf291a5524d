"""Target and demographic leakage, segment by segment, with the correlation measure that fits the
kinds of the feature and of the compared column (the target, or the protected attribute).

| feature     | compared column | further test                     | measure               |
|-------------|-----------------|----------------------------------|-----------------------|
| categorical | categorical     |                                  | `cat_cat_measure`     |
| categorical | continuous      | feature two-valued (all rows)    | `binary_cont_measure` |
| categorical | continuous      | otherwise                        | `cat_cont_measure`    |
| continuous  | categorical     | compared column two-valued       | `binary_cont_measure` |
| continuous  | categorical     | otherwise                        | `cat_cont_measure`    |
| continuous  | continuous      |                                  | `cont_cont_measure`   |

The categorical or two-valued side is the measure's first argument. The demographic step judges the
kind of the protected attribute itself, not the target's. The measures that need numbers (the
point-biserial and the continuous pair) get a text column as its sorted category codes. A measure runs
on the rows of the segment where both columns hold a value.
"""
from __future__ import annotations

from abc import abstractmethod
from logging import Logger
from typing import Any, Dict, List, NamedTuple, Optional, Set, Tuple

import numpy as np
import pandas as pd

from vorq.datasets import AbstractDataset, BiasDataset
from vorq.measures import MeasureCallback, cramersv, pearsons, pointbiserial, present_pairs, rankbiserial
from vorq.pipeline import Pipeline, Step
from vorq.pipeline_output import IssueAggregate, IssueBuilder
from vorq.pipelines._leakage.leakage_rows import (
    leakage_issue,
    leakage_verdict,
    part_suffix,
    record_thresholds,
    scanned_part,
    uncomputed_values,
)
from vorq._segment_correlation import comparable_column
from vorq._object_codes import holds_objects

__all__ = [
    "AbstractCustomMetricLeakageStep",
    "DemographicCustomMetricLeakageStep",
    "LeakageIssueParams",
    "TargetCustomMetricLeakageStep",
]

_NUMBER_KINDS = "biuf"


class LeakageIssueParams(NamedTuple):
    segment_label: Any
    feature_name: str
    issue_measure_value: Any
    issue_name: str
    group_volume: int
    group_volume_issue: str


class _ScannedColumns(NamedTuple):
    """The columns a leakage step compares, typed once for all segments."""
    names: List[str]
    categorical: Set[str]
    binary: Dict[str, bool]
    features: List[np.ndarray]
    compared: np.ndarray
    compared_categorical: bool
    compared_binary: bool


def _two_valued(values: Any) -> bool:
    # Missing values are no value of their own.
    return pd.Series(np.asarray(values)).nunique(dropna=True) == 2


def _typed(column: np.ndarray) -> np.ndarray:
    """A column of a general-object array back in a number type when it holds only numbers, so that
    the measures compute on numbers rather than on objects."""
    if holds_objects(column.dtype) and pd.api.types.infer_dtype(column, skipna=True) in ("integer", "floating",
                                                                                     "mixed-integer-float"):
        return comparable_column(column)
    return column


def _numeric(column: np.ndarray) -> np.ndarray:
    return column if column.dtype.kind in _NUMBER_KINDS else comparable_column(column)


class AbstractCustomMetricLeakageStep(Step):
    def __init__(
        self,
        cont_cont_measure: MeasureCallback = pearsons,
        cat_cat_measure: MeasureCallback = cramersv,
        cat_cont_measure: MeasureCallback = rankbiserial,
        binary_cont_measure: MeasureCallback = pointbiserial,
        issue_threshold: float = 0.9,
        group_threshold: int = 1000,
    ):
        self.group_threshold = group_threshold
        self.issue_threshold = issue_threshold
        self.cont_cont_measure = cont_cont_measure
        self.cat_cat_measure = cat_cat_measure
        self.cat_cont_measure = cat_cont_measure
        self.binary_cont_measure = binary_cont_measure
        self.issue_measure_used: Optional[MeasureCallback] = None

    @abstractmethod
    def get_step_name(self) -> str:
        return "CustomMetricStep"

    @abstractmethod
    def get_step_tag(self) -> str:
        return "Identify Data Leakage - Unknown leakage"

    @abstractmethod
    def get_issue_name(self) -> str:
        return "leakage"

    @abstractmethod
    def verify_dataset(self, pipeline: Pipeline) -> bool:
        return hasattr(pipeline.store, "dataset")

    @abstractmethod
    def get_data(self, adataset: Any) -> Tuple[np.ndarray, np.ndarray]:
        """(features, compared column) of the part the step reads, as arrays."""

    @abstractmethod
    def is_target_binary(self, dataset: Any) -> bool:
        """Whether the compared column holds exactly two values."""

    @abstractmethod
    def is_compared_categorical(self, dataset: Any) -> bool:
        """Whether the compared column is categorical."""

    def _measure_for(self, categorical_feature: bool, binary_feature: bool, compared_categorical: bool,
                     compared_binary: bool) -> MeasureCallback:
        if categorical_feature:
            if compared_categorical:
                return self.cat_cat_measure
            return self.binary_cont_measure if binary_feature else self.cat_cont_measure
        if compared_categorical:
            return self.binary_cont_measure if compared_binary else self.cat_cont_measure
        return self.cont_cont_measure

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        step_name = self.get_step_name()
        store = pipeline.store
        record_thresholds(
            store, step_name, self.group_threshold, self.issue_threshold,
            [self.cat_cat_measure, self.cat_cont_measure, self.binary_cont_measure, self.cont_cont_measure],
        )
        leakage_issue_name = self.get_issue_name() + "_issue"
        pipeline.add_tag(self.get_step_tag())
        leakage_data: List[LeakageIssueParams] = []
        issue_aggregate: Dict[str, IssueAggregate] = {}
        builder = IssueBuilder()
        uncomputed = uncomputed_values(log, self.get_issue_name())
        if not self.verify_dataset(pipeline):
            raise ValueError('Unable to run "' + self.get_step_name() + '" analysis on pipeline dataset.')
        scanned = self._scanned_columns(store.dataset)
        for label in store.segment_masks:
            mask = np.asarray(store.segment_masks[label], dtype=bool)
            group_volume = int(np.count_nonzero(mask))
            for i, name in enumerate(scanned.names):
                categorical = name in scanned.categorical
                measure = self._measure_for(categorical, scanned.binary[name], scanned.compared_categorical,
                                            scanned.compared_binary)
                self.issue_measure_used = measure
                result = self._measured(measure, categorical, scanned.features[i][mask], scanned.compared[mask])
                measure_name, value = result.name, result.value
                if measure_name not in issue_aggregate:
                    issue_aggregate[measure_name] = IssueAggregate(
                        name=leakage_issue_name, threshold=(0, self.issue_threshold), measure=measure
                    )
                    pipeline.add_aggregate_issue(issue_aggregate[measure_name])
                issue_name, volume_issue, raised = leakage_verdict(
                    value, group_volume, leakage_issue_name, self.issue_threshold, self.group_threshold
                )
                if raised:
                    issue = leakage_issue(builder, leakage_issue_name, name, label, self.issue_threshold, measure, value)
                    issue_aggregate[measure_name].add_issue_found(issue)
                    pipeline.add_issue(issue)
                elif not uncomputed.left_out(name, measure_name, value):
                    issue_aggregate[measure_name].add_issue_tested()
                leakage_data.append(LeakageIssueParams(label, name, value, issue_name, group_volume, volume_issue))
        self._publish(store, leakage_data, leakage_issue_name)

    def _scanned_columns(self, dataset: Any) -> _ScannedColumns:
        # Each feature's kind, its two-values test over all rows and its typed column are made once,
        # not once per segment.
        segment_data, segment_target = self.get_data(adataset=dataset)
        compared_binary = self.is_target_binary(dataset=dataset)
        compared_categorical = self.is_compared_categorical(dataset)
        names = dataset.feature_names
        categorical = set(dataset.categorical_features)
        binary = {name: name in categorical and _two_valued(dataset.feature(name)) for name in names}
        features = [_typed(segment_data[:, i]) for i in range(len(names))]
        compared = _typed(np.asarray(segment_target))
        return _ScannedColumns(names, categorical, binary, features, compared, compared_categorical, compared_binary)

    def _measured(self, measure: MeasureCallback, categorical_feature: bool, feature_values: Any,
                  compared_values: Any) -> Any:
        # The measures are handed arrays, which their declared sequence arguments do not name.
        if measure is self.binary_cont_measure or measure is self.cont_cont_measure:
            feature_values, compared_values = _numeric(feature_values), _numeric(compared_values)
        feature_values, compared_values = present_pairs(feature_values, compared_values)
        # The categorical or two-valued side goes first.
        if categorical_feature:
            return measure(feature_values, compared_values)
        return measure(compared_values, feature_values)

    def _publish(self, store: Any, leakage_data: List[LeakageIssueParams], leakage_issue_name: str) -> None:
        # The step's rows join those an earlier step of the same run left in the summary.
        leakage_issues = [row for row in leakage_data if row.issue_name == leakage_issue_name]
        setattr(store, self.get_issue_name() + "_data", leakage_data)
        setattr(store, self.get_issue_name() + "_issues", leakage_issues)
        summary = store.get("issues_summary", None)
        if summary is None:
            store.issues_summary = leakage_issues
        else:
            summary.extend(leakage_issues)
            store.issues_summary = summary


class TargetCustomMetricLeakageStep(AbstractCustomMetricLeakageStep):
    def get_step_name(self) -> str:
        return "TargetLeakageStep"

    def get_step_tag(self) -> str:
        return "Identify Data Leakage - Target leakage"

    def get_issue_name(self) -> str:
        return "target_leakage"

    def verify_dataset(self, pipeline: Pipeline) -> bool:
        return isinstance(pipeline.store.dataset, AbstractDataset)

    def get_data(self, adataset: Any) -> Tuple[np.ndarray, np.ndarray]:
        features, target = scanned_part(adataset, "target")
        return features.to_numpy(), target.to_numpy()

    def is_target_binary(self, dataset: Any) -> bool:
        return bool(dataset.target_categorical) and _two_valued(dataset.target)

    def is_compared_categorical(self, dataset: Any) -> bool:
        return bool(dataset.target_categorical)


class DemographicCustomMetricLeakageStep(AbstractCustomMetricLeakageStep):
    def get_step_name(self) -> str:
        return "DemographicLeakageStep"

    def get_step_tag(self) -> str:
        return "Identify Data Leakage - Demographic leakage"

    def get_issue_name(self) -> str:
        return "demographic_leakage"

    def verify_dataset(self, pipeline: Pipeline) -> bool:
        return isinstance(pipeline.store.dataset, BiasDataset)

    def get_data(self, adataset: Any) -> Tuple[np.ndarray, np.ndarray]:
        features, protected = scanned_part(adataset, "protected")
        return features.to_numpy(), protected.to_numpy()

    def is_target_binary(self, dataset: Any) -> bool:
        return _two_valued(getattr(dataset, "protected" + part_suffix(dataset)))

    def is_compared_categorical(self, dataset: Any) -> bool:
        # A protected attribute of real numbers is continuous; text, flags and integer codes are groups.
        return getattr(dataset, "protected" + part_suffix(dataset)).dtype.kind != "f"
