"""The libraries that can hold a dataset's tables."""
from enum import Enum


class DataBackend(Enum):
    PANDAS = 0
    SPARK = 1
