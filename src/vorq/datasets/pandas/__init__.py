from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasDataset
from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasDataset

__all__ = ["SimplePandasDataset", "BiasPandasDataset"]
