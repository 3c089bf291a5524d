"""The simple dataset kind: features, target and optional predictions over three parts."""
from typing import TypeVar

from vorq.datasets.abstract_dataset import AbstractDataset

T = TypeVar("T")
S = TypeVar("S")


class SimpleDataset(AbstractDataset[T, S]):
    """Abstract simple dataset class"""
