from vorq.datasets.bias_dataset import BiasDataset
from vorq.datasets.simple_dataset import SimpleDataset
from vorq.datasets.abstract_dataset import AbstractDataset, PredictionCache, DatasetSegment
from vorq.datasets.builders import SimpleDatasetBuilder, BiasDatasetBuilder
from vorq.datasets.utils import calculate_conditional_probs
from vorq.datasets.backend import DataBackend

__all__ = [
    "AbstractDataset",
    "SimpleDataset",
    "BiasDataset",
    "SimpleDatasetBuilder",
    "BiasDatasetBuilder",
    "calculate_conditional_probs",
    "DataBackend",
    "PredictionCache",
    "DatasetSegment",
]
