"""Values as log and message texts show them: NumPy scalars as the Python numbers they hold, so that a
text reads the same whatever the NumPy version ("(0.0, 0.2)", never "(np.float64(0.0), ...)")."""
from __future__ import annotations

from typing import Any

from vorq._kernel_inputs import python_scalar

__all__ = ["plain_value"]


def plain_value(value: Any) -> Any:
    """`value` with every NumPy scalar inside tuples, lists and dictionaries turned into a Python one."""
    if isinstance(value, tuple):
        return tuple(plain_value(item) for item in value)
    if isinstance(value, list):
        return [plain_value(item) for item in value]
    if isinstance(value, dict):
        return {key: plain_value(item) for key, item in value.items()}
    return python_scalar(value)
