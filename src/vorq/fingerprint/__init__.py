"""Fingerprints of data frames: every column summarised by a fixed list of metrics, a guess of how a second
frame relates to a first (replica, part, sample or pivot) and their comparison within a margin, run as a
pipeline of its own."""
from vorq.fingerprint._compare_result import CompareResult
from vorq.fingerprint._comparison import (
    compare_avg_sum,
    compare_datasets,
    compare_features,
    compare_grouped_feature,
    create_fingerprints_per_group,
)
from vorq.fingerprint._features import (
    compare_feature,
    compare_fingerprints,
    fingerprint_feature,
    generate_feature_metrics,
    guess_table_relations,
    identify_featuretype,
    is_similar,
    similarity,
)
from vorq.fingerprint._pipeline import FingerprintPipeline, FingerprintStep
from vorq.fingerprint._records import (
    ALL,
    FINGERPRINT_METRICS,
    NOT_CATEGORICAL,
    FeatureType,
    FingerPrint,
    Grouping,
    Match,
    Metric,
    Result,
    ValidationType,
    size,
)

__all__ = [
    "ALL",
    "FINGERPRINT_METRICS",
    "NOT_CATEGORICAL",
    "CompareResult",
    "FeatureType",
    "FingerPrint",
    "FingerprintPipeline",
    "FingerprintStep",
    "Grouping",
    "Match",
    "Metric",
    "Result",
    "ValidationType",
    "compare_avg_sum",
    "compare_datasets",
    "compare_feature",
    "compare_features",
    "compare_fingerprints",
    "compare_grouped_feature",
    "create_fingerprints_per_group",
    "fingerprint_feature",
    "generate_feature_metrics",
    "guess_table_relations",
    "identify_featuretype",
    "is_similar",
    "similarity",
    "size",
]
