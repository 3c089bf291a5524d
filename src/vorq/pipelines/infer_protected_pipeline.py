"""A data pipeline for data without its protected attribute: the attribute's class (0 or 1) of every row
is first inferred from a linked feature by Bayes' rule, rows sharing a key value deciding together."""
from __future__ import annotations

from logging import Logger
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

from vorq.biasparams import BiasParams
from vorq.model import BaseModel
from vorq.pipeline import Pipeline, Step
from vorq.pipelines.data_pipeline import DataPipeline
from vorq.pipelines.steps import CalculateMetricsStep
from vorq.store import Store
from vorq._object_codes import factorize, holds_objects

__all__ = ["InferProtectedDataPipeline", "ProtectedInferenceStep"]

_PROTECTED_COLUMNS = ("_protected_train", "_protected_valid", "_protected_test")


def _key_codes(keys: np.ndarray) -> Tuple[np.ndarray, int]:
    """Codes of the keys in ascending order of their values; a missing key equals no other and gets -1."""
    codes, uniques = factorize(keys, sort=True)
    return codes, len(uniques)


def _set_writeable(dataset: Any, writeable: bool) -> None:
    for name in _PROTECTED_COLUMNS:
        values = getattr(dataset, name).values
        if isinstance(values, np.ndarray):
            values.flags.writeable = writeable


def _hand_over(pipeline: Pipeline, previous: Any, column: Any) -> None:
    """Every step of the pipeline that holds `previous` as its protected column holds `column` instead."""
    for step in getattr(pipeline, "steps", None) or []:
        if getattr(step, "protected", None) is previous:
            step.protected = column


class ProtectedInferenceStep(Step):
    """Infers the protected attribute's class of every row from a linked feature and a table of its
    values' likelihoods under each class (`feature_prob_lookup`: value -> (under class 0, under class 1)),
    with the class priors; rows of one `feature_key` value are pooled and get one class."""

    def __init__(self, inferred_feature: Optional[str] = None, linked_feature: Optional[str] = None,
                 feature_prob_lookup: Optional[Dict[Any, Any]] = None, feature_key: Optional[str] = None,
                 class0_prior: float = 0.5, class1_prior: float = 0.5, privileged_class: int = 0):
        self.inferred_feature = inferred_feature
        self.linked_feature = linked_feature
        self.feature_prob_lookup = feature_prob_lookup
        self.key_feature = feature_key
        self.class0_prior = class0_prior
        self.class1_prior = class1_prior
        self.privileged_class = privileged_class
        self.unprivileged_class = 0 if privileged_class != 0 else 1

    def execute(self, log: Logger, pipeline: Pipeline, **kwargs: Any) -> None:
        store = pipeline.store
        dataset = store.dataset
        lookup = self.feature_prob_lookup
        log.info('Infering protected feature "' + str(self.inferred_feature) + '" using feature "'
                 + str(self.linked_feature) + '"')
        part_keys = self._part_keys(dataset)
        # The keys can be customer identifiers: only their number is logged.
        log.info("Inferring with " + str(int(len(part_keys[2]))) + " testing keys")
        key_records = np.concatenate(part_keys)
        linked_records = dataset.feature(self.linked_feature).to_numpy()
        key_codes, n_keys = _key_codes(key_records)
        classes = self._classes(store, lookup, key_codes, n_keys, linked_records)
        _set_writeable(dataset, True)
        start = 0
        for name, keys in zip(_PROTECTED_COLUMNS, part_keys):
            codes = key_codes[start:start + len(keys)]
            start += len(keys)
            rows = np.flatnonzero(codes >= 0)
            if len(rows):
                column = getattr(dataset, name)
                if holds_objects(column.dtype) and not isinstance(column.dtype, np.dtype):
                    # pandas' text types hold text alone: the classes join the texts as objects, as they do
                    # in a column of objects. That makes a new column, so the steps already handed the
                    # old one are handed the new one, or the metrics would measure the caller's classes.
                    previous_column, column = column, column.astype(object)
                    setattr(dataset, name, column)
                    _hand_over(pipeline, previous_column, column)
                column.iloc[rows] = classes[codes[rows]]
        _set_writeable(dataset, False)
        previous = store.bias_params
        # The pipeline always names the inferred feature; a step made without one passes None on.
        store.bias_params = BiasParams(
            protected=self.inferred_feature, privileged=self.privileged_class, unprivileged=self.unprivileged_class,  # type: ignore[arg-type]
            positive_outcome_label=previous.positive_outcome_label,
            negative_outcome_label=previous.negative_outcome_label)

    def _part_keys(self, dataset: Any) -> List[np.ndarray]:
        if self.key_feature:
            return [dataset.feature_training(self.key_feature).to_numpy(),
                    dataset.feature_validation(self.key_feature).to_numpy(),
                    dataset.feature_testing(self.key_feature).to_numpy()]
        # Without a key every row stands alone, keyed by its position over the three parts.
        n_train, n_valid = dataset.number_of_training_samples, dataset.number_of_validation_samples
        n_test = dataset.number_of_testing_samples
        return [np.arange(0, n_train), np.arange(n_train, n_train + n_valid),
                np.arange(n_train + n_valid, n_train + n_valid + n_test)]

    def _classes(self, store: Any, lookup: Any, key_codes: np.ndarray, n_keys: int,
                 linked_records: np.ndarray) -> np.ndarray:
        """The class of every key code: 0 when ln P(0) + sum c ln P(v | 0) is at least the same for class
        1, else 1 (a sum that is not a number loses). The counts c of each linked value v within a key
        are found by grouping, and each key's sum is taken over its values in order of first occurrence."""
        keyed = np.flatnonzero(key_codes >= 0)
        # A missing linked value is counted like any other value.
        linked_codes, linked_values = factorize(pd.Series(linked_records[keyed], dtype=object),
                                                   use_na_sentinel=False)
        width = max(len(linked_values), 1)
        pairs = key_codes[keyed].astype(np.int64) * width + linked_codes
        unique_pairs, first, counts = np.unique(pairs, return_index=True, return_counts=True)
        # Within a key, its values in the order they first occur among its rows.
        order = np.lexsort((first, unique_pairs // width))
        pair_keys, pair_values = unique_pairs[order] // width, unique_pairs[order] % width
        with np.errstate(divide="ignore", invalid="ignore"):
            log_class0 = np.full(n_keys, np.log(self.class0_prior), dtype=float)
            log_class1 = np.full(n_keys, np.log(self.class1_prior), dtype=float)
            likelihoods = [self._likelihood(store, lookup, value) for value in linked_values]
            log_likelihoods = np.log(np.array(likelihoods, dtype=float).reshape(len(linked_values), 2))
            # np.add.at adds in the order given, so each key's terms are summed in order of first occurrence.
            np.add.at(log_class0, pair_keys, counts[order] * log_likelihoods[pair_values, 0])
            np.add.at(log_class1, pair_keys, counts[order] * log_likelihoods[pair_values, 1])
        return np.where(log_class0 >= log_class1, 0, 1)

    def _likelihood(self, store: Any, lookup: Any, value: Any) -> List[Any]:
        encoder = store.encoder
        if encoder and self.linked_feature in encoder:
            value = encoder[self.linked_feature].inverse_transform([int(value)])[0]
        entry = lookup[value]
        return [entry[0], entry[1]]


class _StoreBiasParams:
    """The bias parameters the store holds when they are read: the metrics computed after the
    inference see the inferred protected classes."""

    def __init__(self, store: Any):
        self._store = store

    def __getattr__(self, name: str) -> Any:
        return getattr(self._store.bias_params, name)


class InferProtectedDataPipeline(DataPipeline):
    """The Data Pipeline"""

    TYPE = "infer-protected"

    def __init__(self, dataset: Any = None, encoder: Any = None, bias_params: Optional[BiasParams] = None,
                 model: Optional[BaseModel] = None, metrics: Optional[List[Callable]] = None,
                 store: Optional[Store] = None, steps: Optional[List[Any]] = None, infer_feature: Optional[str] = None,
                 linked_feature: Optional[str] = None, data_key_column: Optional[str] = None,
                 feature_prob_lookup: Dict[Any, Any] = {}, privileged_class: int = 0,  # noqa: B006 - only read
                 **kwargs: Any):
        if not infer_feature:
            raise ValueError("infer_feature must be specified.")
        if not linked_feature:
            raise ValueError("linked_feature must be specified.")
        if not feature_prob_lookup:
            raise ValueError("feature_prob_lookup (linked likelihoods) must be specified.")
        super().__init__(dataset, encoder, bias_params, model, metrics, store, steps, **kwargs)
        self.store.infer_feature = infer_feature
        self.store.linked_feature = linked_feature
        self.store.feature_lookup_probs = feature_prob_lookup
        self.store.data_key_column = data_key_column
        self.privileged_class = privileged_class

    def init_steps(self) -> None:
        if self.steps:
            return
        DataPipeline.init_steps(self)
        assert self.steps is not None  # just built by the data pipeline's own steps
        for step in self.steps:
            if isinstance(step, CalculateMetricsStep):
                step.bias_params = _StoreBiasParams(self.store)
        store = self.store
        self.steps.insert(0, ProtectedInferenceStep(
            store.infer_feature, store.linked_feature, store.feature_lookup_probs, store.data_key_column,
            privileged_class=self.privileged_class))
