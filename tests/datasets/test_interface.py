import inspect

import pytest

import vorq.datasets as package
from vorq.datasets import abstract_dataset, backend, bias_dataset, builders, simple_dataset, utils
from vorq.datasets.abstract_dataset import AbstractDataset, DatasetSegment, PredictionCache
from vorq.datasets.backend import DataBackend
from vorq.datasets.bias_dataset import BiasDataset
from vorq.datasets.simple_dataset import SimpleDataset


def test_dataset_segments_are_four_plain_members():
    assert [(m.name, m.value) for m in DatasetSegment] == [("ALL", 0), ("TRAINING", 1), ("VALIDATION", 2), ("TESTING", 3)]
    assert DatasetSegment(2) is DatasetSegment.VALIDATION
    assert DatasetSegment.ALL != 0


def test_data_backends():
    assert [(m.name, m.value) for m in DataBackend] == [("PANDAS", 0), ("SPARK", 1)]
    assert DataBackend(0) is DataBackend.PANDAS and DataBackend.PANDAS != 0
    with pytest.raises(ValueError):
        DataBackend(2)


def test_package_exports_what_exists_as_the_defining_modules_objects():
    assert package.__all__ == [
        "AbstractDataset", "SimpleDataset", "BiasDataset", "SimpleDatasetBuilder", "BiasDatasetBuilder",
        "calculate_conditional_probs",
        "DataBackend", "PredictionCache", "DatasetSegment",
    ]
    assert package.AbstractDataset is abstract_dataset.AbstractDataset
    assert package.PredictionCache is abstract_dataset.PredictionCache
    assert package.DatasetSegment is abstract_dataset.DatasetSegment
    assert package.SimpleDataset is simple_dataset.SimpleDataset
    assert package.BiasDataset is bias_dataset.BiasDataset
    assert package.DataBackend is backend.DataBackend
    assert package.calculate_conditional_probs is utils.calculate_conditional_probs
    assert package.SimpleDatasetBuilder is builders.SimpleDatasetBuilder
    assert package.BiasDatasetBuilder is builders.BiasDatasetBuilder


class Cache3(PredictionCache):
    def get_data(self, condition):
        return "data"

    def get_target(self, condition=""):
        return "target"

    def get_protected(self, condition=""):
        return None


def test_abstract_types_cannot_be_instantiated():
    for kind in (AbstractDataset, SimpleDataset, BiasDataset, PredictionCache, Cache3):
        with pytest.raises(TypeError):
            kind()

    class Cache4(Cache3):
        def get_predicted(self, condition=""):
            return "predicted"

    cache = Cache4()
    assert cache.get_predicted() == "predicted"
    with pytest.raises(TypeError):
        cache.get_data()


def test_bias_kind_needs_every_protected_member(dataset):
    # Each override reaches the abstract body, which gives None back.
    members = {
        name: property(lambda self, name=name: getattr(BiasDataset, name).fget(self))
        for name in ("protected_name", "protected_training", "protected_validation", "protected_testing")
    }
    members["get_protected_metric_calculation_params"] = lambda self, mask="": BiasDataset.get_protected_metric_calculation_params(self, mask)
    Incomplete = type("Incomplete", (type(dataset), BiasDataset), members)
    with pytest.raises(TypeError):
        Incomplete(feature_names=[])
    Complete = type("Complete", (Incomplete,), {"protected": property(lambda self: BiasDataset.protected.fget(self))})
    made = Complete(feature_names=[])
    assert made.protected_name is None and made.protected is None
    assert made.get_protected_metric_calculation_params() is None
    assert isinstance(made, SimpleDataset) and isinstance(made, AbstractDataset)
    assert not isinstance(dataset, BiasDataset)


def test_interface_members_are_declared_as_callers_rely_on():
    assert len(AbstractDataset.__abstractmethods__) == 77
    getter = AbstractDataset.number_of_samples.fget
    assert getter.__qualname__ == "AbstractDataset.number_of_samples"
    assert getter.__annotations__["return"] is int
    assert AbstractDataset.number_of_samples.fget(None) is None
    assert AbstractDataset.categorical_features.fget.__doc__
    assert list(inspect.signature(AbstractDataset.quantiles).parameters) == [
        "self", "name", "quantile_vals", "dataset_segment", "mask"]
    assert inspect.signature(AbstractDataset.feature_combined_std).parameters["other_dataset"].annotation == "AbstractDataset[T, S]"
    assert inspect.signature(AbstractDataset.filter).parameters["dataset_segment"].default is DatasetSegment.ALL
    assert AbstractDataset.__doc__ == "Abstract dataset class"


def test_a_dataset_has_no_prediction_cache_of_its_own(dataset):
    assert dataset.get_predictions_cache() is None
