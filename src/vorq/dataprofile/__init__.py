"""Data profiles: per-column statistics of a dataset."""
from vorq.dataprofile.dataprofile import DataProfile, DatasetType, FeatureDataProfile, FeatureType

__all__ = ["FeatureDataProfile", "FeatureType", "DataProfile", "DatasetType"]
