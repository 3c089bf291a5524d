"""The named intermediate values of a pipeline run, read and written as attributes."""
from __future__ import annotations

from typing import Any, Dict, Optional

__all__ = ["Store", "NO_PICKLE_ITEMS"]

# Large items that a pickled store leaves out. Read each time a state is taken, so a key added
# later is left out of later states too.
NO_PICKLE_ITEMS = {"repaired_datasets", "model", "dataset"}


class Store:
    """Values of one pipeline; reads it cannot answer go on to the parent store, writes stay here."""

    def __init__(self, parent_store: Optional["Store"] = None):
        # The three fields live on the object itself, never among the values, so that any name a step
        # chooses (even "_db") is an ordinary value.
        object.__setattr__(self, "_db", {})
        object.__setattr__(self, "_parent_store", parent_store)
        object.__setattr__(self, "_pipeline_name", None)

    def set_default(self, field: str, default_value: Any) -> None:
        try:
            getattr(self, field)
        except AttributeError:
            setattr(self, field, default_value)

    def set_pipeline(self, pipeline: Any) -> None:
        object.__setattr__(self, "_pipeline_name", pipeline.name.lower())

    def __setattr__(self, name: str, value: Any) -> None:
        if name == "_pipeline_name":
            object.__setattr__(self, name, value)
        else:
            self._db[name] = value

    def __getattr__(self, name: str) -> Any:
        # Only names that ordinary lookup misses arrive here. A store restored from a pickle may not
        # have its fields yet while the unpickler probes it.
        fields = self.__dict__
        if "_db" not in fields:
            raise AttributeError(name)
        if name == fields.get("_pipeline_name"):
            return self
        parent = fields.get("_parent_store")
        try:
            return fields["_db"][name]
        except KeyError:
            if parent is None:
                raise AttributeError(name)
        # Outside the handler, so whatever the parent raises reaches the caller as it was raised.
        return getattr(parent, name)

    def get(self, name: str, default: Any) -> Any:
        try:
            return getattr(self, name)
        except AttributeError:
            return default

    def __delattr__(self, name: str) -> None:
        try:
            del self._db[name]
        except KeyError:
            raise AttributeError(name)

    def __getstate__(self) -> Dict[str, Any]:
        return {
            "_db": {key: value for key, value in self._db.items() if key not in NO_PICKLE_ITEMS},
            "_pipeline_name": self._pipeline_name,
            "_parent_store": self._parent_store,
        }

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)
