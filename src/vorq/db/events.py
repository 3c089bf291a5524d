"""The event bus: data objects raise named events; registered handlers do the work."""
from __future__ import annotations

import weakref
from collections import defaultdict
from enum import Enum
from typing import Any, Callable, DefaultDict, Set

__all__ = ["handle_event", "register_handler", "Events", "add_global_handler", "remove_global_handler"]


class Events(Enum):
    PROJECT_CREATED = "project-created"
    PROJECT_UPDATED = "project-updated"
    PROJECT_KPIS_UPDATED = "project-kpis-updated"
    DB_RECORD_CREATED = "db-record-created"
    VALIDATE_PERMISSIONS_TO_RUN_PIPELINE = "validate-permissions-to-run-pipeline"
    SNAPSHOT_CREATED = "snapshot-created"
    SCAN_STARTED = "scan-started"
    SCAN_FINISHED = "scan-finished"
    SCAN_FAILED = "scan-failed"
    SUMMARY_CREATED = "summary-created"
    DATA_PROFILE_CREATED = "data-profile-created"
    DATASET_CREATED = "dataset-created"
    _TEST = "test-event"
    _TEST2 = "test-event-2"


# Per-event handlers are held weakly: a registration never keeps a handler alive.
EVENT_HANDLERS: DefaultDict[Any, "weakref.WeakSet[Callable[..., Any]]"] = defaultdict(weakref.WeakSet)
# Global handlers (telemetry) are held strongly and see every event.
GLOBAL_HANDLERS: Set[Callable[..., Any]] = set()


def handle_event(event: Events, *args: Any) -> None:
    """Call the event's handlers with `args`, then every global handler with the event and `args`."""
    for handler in EVENT_HANDLERS[event]:
        handler(*args)
    for handler in GLOBAL_HANDLERS:
        handler(event, *args)


def register_handler(event_type: Events, handler: Callable[..., Any]) -> None:
    EVENT_HANDLERS[event_type].add(handler)


def add_global_handler(handler: Callable[..., Any]) -> None:
    GLOBAL_HANDLERS.add(handler)


def remove_global_handler(handler: Callable[..., Any]) -> bool:
    if handler in GLOBAL_HANDLERS:
        GLOBAL_HANDLERS.remove(handler)
        return True
    return False
