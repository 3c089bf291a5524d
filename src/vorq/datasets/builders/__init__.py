from vorq.datasets.builders.simple_dataset_builder import SimpleDatasetBuilder
from vorq.datasets.builders.bias_dataset_builder import BiasDatasetBuilder

__all__ = ["SimpleDatasetBuilder", "BiasDatasetBuilder"]
