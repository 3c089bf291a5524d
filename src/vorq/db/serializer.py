"""Helper code to serialise our data to JSON in the database."""
from __future__ import annotations

import copy
import dataclasses
import json
import math
from typing import Any

import numpy as np

__all__ = ["json_serializer", "substitute_named_floats", "NumpyJsonEncoder"]


def json_serializer(obj: Any) -> str:
    """Custom serialiser"""
    return json.dumps(substitute_named_floats(obj), cls=NumpyJsonEncoder, allow_nan=False)


def substitute_named_floats(obj: Any) -> Any:
    """Strip nan, inf and -inf from the given nested object.

    Returns a copy of the object in which the special float values are replaced by their
    string counterparts ("nan", "inf", "-inf"): JSON columns (PostgreSQL's among them) reject
    the JavaScript extensions NaN and Infinity. The argument is never modified.
    """
    return _walk_object_for_floats(copy.deepcopy(obj))


def _walk_object_for_floats(obj: Any) -> Any:
    """Helper to recursively look through an item for nan, +/-inf"""
    if isinstance(obj, (list, tuple)):
        return [_walk_object_for_floats(item) for item in obj]
    if isinstance(obj, dict):
        return {key: _walk_object_for_floats(value) for key, value in obj.items()}
    if isinstance(obj, float) and (math.isnan(obj) or math.isinf(obj)):
        return str(obj)
    return obj


class NumpyJsonEncoder(json.JSONEncoder):
    """Extend default JSON behaviour to support numpy values"""

    def default(self, o: Any) -> Any:
        if isinstance(o, np.integer):
            return int(o)
        if isinstance(o, np.floating):
            return float(o)
        if dataclasses.is_dataclass(o) and not isinstance(o, type):
            return vars(o)
        return super().default(o)
