"""The stage and the status of a snapshot."""
from __future__ import annotations

from enum import Enum

__all__ = ["SnapshotStage", "SnapshotStatus"]


# Plain enumerations rather than IntEnum: a stage is a kind, not a number, and the
# database stores it by member name.
class SnapshotStage(Enum):
    PRE_PRODUCTION = 0
    PRODUCTION = 1


class SnapshotStatus(Enum):
    INITIAL = 0
    FINAL = 1
