"""Bias parameters: what a bias analysis is about."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, List

import numpy as np

__all__ = ["BiasParams", "require_bias_params", "require_distinct_groups"]

# The containers a group is given as when it holds several values; anything else is one value.
_GROUP_CONTAINERS = (list, tuple, set, frozenset, np.ndarray)


@dataclass
class BiasParams:
    """The protected attribute, its privileged and unprivileged values, and the outcome labels.

    Values are stored as given: the same record travels from the configuration document,
    the bias dataset builder and the user into snapshots, pipelines and stores. Groups that share a
    value are refused when the record is made.
    """

    protected: str
    privileged: Any
    unprivileged: Any
    positive_outcome_label: Any
    negative_outcome_label: Any

    def __post_init__(self) -> None:
        require_distinct_groups(self.protected, self.privileged, self.unprivileged)


def require_bias_params(value: Any) -> None:
    """Refuse bias parameters of another kind than the record (None, no parameters, passes): a mapping or
    a tuple of the same fields is taken without a word and fails only where an analysis reads a field."""
    if value is None or isinstance(value, BiasParams):
        return
    kind = type(value).__name__
    remedy = (
        " Make one of the mapping's fields with vorq.BiasDatasetBuilder.bias_params(**bias_params)."
        if isinstance(value, dict) else ""
    )
    raise TypeError(
        "bias_params is a BiasParams, as vorq.BiasDatasetBuilder.bias_params(protected=..., privileged=..., "
        "unprivileged=..., positive_outcome_label=..., negative_outcome_label=...) makes it, not a " + kind + "."
        + remedy
    )


def require_distinct_groups(protected: Any, privileged: Any, unprivileged: Any) -> None:
    """Refuse groups that share a value: a row of both counts in each, so every difference between
    the groups reads 0.0 and is reported as tested. A record without groups (None) is of the outcome
    labels alone."""
    if privileged is None or unprivileged is None:
        return
    shared = _shared_values(privileged, unprivileged)
    if shared:
        raise ValueError(
            "privileged=" + repr(privileged) + " and unprivileged=" + repr(unprivileged) + " share the value"
            + ("s " if len(shared) > 1 else " ") + ", ".join(repr(value) for value in shared) + ": a row of both "
            "groups counts in each, so every difference between them would read 0.0. Give the groups distinct "
            "values of the protected column " + repr(protected) + "."
        )


def _shared_values(privileged: Any, unprivileged: Any) -> List[Any]:
    # Group rows are chosen by equality of values, as the metrics choose them.
    others = _values(unprivileged)
    return [value for value in _values(privileged) if any(_equal(value, other) for other in others)]


def _values(group: Any) -> List[Any]:
    return list(group) if isinstance(group, _GROUP_CONTAINERS) else [group]


def _equal(first: Any, second: Any) -> bool:
    try:
        return bool(first == second)
    except (TypeError, ValueError):  # values that compare element by element are no group value
        return False
