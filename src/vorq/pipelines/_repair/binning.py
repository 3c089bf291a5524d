"""Quantile binning of a dataset's continuous features: thresholds at quantile levels of the training
values, and every value of every part replaced by the number of its bin."""
from __future__ import annotations

from logging import Logger
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq.pipeline import Pipeline, Step
from vorq.pipelines._repair.derived_datasets import feature_roles, make_binned_dataset

__all__ = ["BinningStep", "bin_by_quantiles"]

DEFAULT_BINNING_QUANTILES = (0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9)


def bin_by_quantiles(sample: np.ndarray, levels: Any,
                     columns: Sequence[np.ndarray]) -> Tuple[np.ndarray, List[np.ndarray]]:
    """The thresholds at `levels` (linear quantiles of the sample's present values) and the bin of
    every value of each column among them, as floats; a missing value stays missing."""
    thresholds = _core.quantile_thresholds(sample, np.asarray(levels, dtype=np.float64))
    return thresholds, [_core.digitize_right(column, thresholds) for column in columns]


def _bin_by_quantiles_reference(sample: np.ndarray, levels: Any,
                                columns: Sequence[np.ndarray]) -> Tuple[np.ndarray, List[np.ndarray]]:
    present = sample[~np.isnan(sample)]
    # A sample of missing values only has NaN quantiles; an empty one has none at all.
    thresholds = np.quantile(present if len(present) else sample, levels)
    bins = []
    for column in columns:
        if np.isnan(thresholds).any():
            binned = np.full(len(column), np.nan)
        else:
            binned = np.digitize(column, thresholds, right=True).astype(np.float64)
            binned[np.isnan(column)] = np.nan
        bins.append(binned)
    return thresholds, bins


def _as_floats(column: pd.Series) -> np.ndarray:
    return column.to_numpy(dtype=np.float64, na_value=np.nan)


def _categorical_as_floats(columns: Sequence[pd.Series]) -> List[np.ndarray]:
    """Numbers as floats; a column holding anything else as the positions of its values among the
    column's sorted categories over all parts, as a label encoder numbers them. Missing values stay
    missing."""
    try:
        return [_as_floats(column) for column in columns]
    except (TypeError, ValueError):
        pass
    values = pd.concat(list(columns), ignore_index=True).dropna()
    distinct = list(pd.unique(values))
    try:
        categories = sorted(distinct)
    except TypeError:  # values of kinds that do not compare with each other
        categories = sorted(distinct, key=lambda value: (type(value).__name__, str(value)))
    codes = {value: float(code) for code, value in enumerate(categories)}
    return [column.map(codes).to_numpy(dtype=np.float64, na_value=np.nan) for column in columns]


class BinningStep(Step):
    """Keeps a copy of the dataset with its continuous features replaced by quantile bin numbers."""

    def __init__(self, binning_quantiles: Optional[Sequence[float]] = None):
        self.binning_quantiles = binning_quantiles if binning_quantiles else list(DEFAULT_BINNING_QUANTILES)

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        adataset = pipeline.store.dataset
        feature_names = list(adataset.feature_names)
        continuous = adataset.continuous_features
        if continuous is None:
            log.info("Nothing to bin, all columns have categorical data")
            return
        parts = (adataset.features_training, adataset.features_validation, adataset.features_testing)
        matrices = [np.empty((len(part.index), len(feature_names)), dtype=np.float64) for part in parts]
        feature_thresholds: Dict[str, np.ndarray] = {}
        continuous_names = set(continuous)
        for i, name in enumerate(feature_names):
            columns = [part.iloc[:, i] for part in parts]
            if name in continuous_names:
                values = [_as_floats(column) for column in columns]
                # The testing part never sets thresholds; the validation part does when there is no training.
                sample = values[0] if len(values[0]) else values[1]
                thresholds, binned = bin_by_quantiles(sample, self.binning_quantiles, values)
                feature_thresholds[name] = thresholds
            else:
                binned = _categorical_as_floats(columns)
            for matrix, column in zip(matrices, binned):
                matrix[:, i] = column
        tables = [pd.DataFrame(matrix, columns=feature_names) for matrix in matrices]
        pipeline.store.binned_dataset = make_binned_dataset(
            adataset,
            tables[0], adataset.target_training, adataset.protected_training,
            tables[1], adataset.target_validation, adataset.protected_validation,
            tables[2], adataset.target_testing, adataset.protected_testing,
            feature_roles(adataset),
            None,
        )
        pipeline.store.feature_thresholds = feature_thresholds
