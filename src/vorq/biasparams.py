"""Bias parameters: what a bias analysis is about."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any

__all__ = ["BiasParams"]


@dataclass
class BiasParams:
    """The protected attribute, its privileged and unprivileged values, and the outcome labels.

    Values are stored as given: the same record travels from the configuration document,
    the bias dataset builder and the user into snapshots, pipelines and stores.
    """

    protected: str
    privileged: Any
    unprivileged: Any
    positive_outcome_label: Any
    negative_outcome_label: Any
