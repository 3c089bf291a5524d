"""The bias dataset kind: a simple dataset that also carries a protected attribute per part."""
from abc import abstractmethod
from typing import Any, TypeVar

from vorq.datasets.simple_dataset import SimpleDataset

T = TypeVar("T")
S = TypeVar("S")


class BiasDataset(SimpleDataset[T, S]):
    """Abstract bias dataset class"""

    @property
    @abstractmethod
    def protected_name(self) -> str:
        pass

    @property
    @abstractmethod
    def protected_training(self) -> S:
        pass

    @property
    @abstractmethod
    def protected_validation(self) -> S:
        pass

    @property
    @abstractmethod
    def protected_testing(self) -> S:
        pass

    @property
    @abstractmethod
    def protected(self) -> S:
        pass

    @abstractmethod
    def get_protected_metric_calculation_params(self, mask: str = "") -> Any:
        pass
