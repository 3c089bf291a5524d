"""The accessors that the identification pipelines (bias sources, feature leakage) offer on their
store: the bias parameters, the profile, the dataset and the summary of the issues found."""
from __future__ import annotations

from typing import Any

from vorq.pipeline import Pipeline

__all__ = ["IdentifyResults"]


class IdentifyResults(Pipeline):
    def get_debias_params_by_key(self, key: str) -> Any:
        """used to return bias params artefacts logged by Name"""
        return getattr(self.store.bias_params, key, None)

    def get_debias_params_all(self) -> Any:
        """used to return all bias params artefacts in project"""
        return self.store.bias_params

    def get_issues(self) -> Any:
        return self.store.issues_summary

    def get_profile(self) -> Any:
        return self.store.profiler_dataframe_top5

    def get_dataset(self) -> Any:
        return self.store.dataset
