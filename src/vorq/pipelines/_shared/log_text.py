"""Values as log and message texts show them: NumPy scalars as the Python numbers they hold, so that a
text reads the same whatever the NumPy version ("(0.0, 0.2)", never "(np.float64(0.0), ...)"). The
conversion itself lives beside `python_scalar`, where the tree families' logs take it too."""
from __future__ import annotations

from vorq._kernel_inputs import plain_value

__all__ = ["plain_value"]
