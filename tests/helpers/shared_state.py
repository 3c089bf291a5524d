"""Process-wide state that tests replace for their own duration: the event bus and the database
the session module talks to."""
import contextlib

from vorq.db import events
from vorq.db.models import session as db_session


def empty_bus(monkeypatch):
    """An event bus without handlers, restored after the test."""
    monkeypatch.setattr(events, "EVENT_HANDLERS", events.defaultdict(events.weakref.WeakSet))
    monkeypatch.setattr(events, "GLOBAL_HANDLERS", set())
    return events


@contextlib.contextmanager
def session_module_at(monkeypatch, dsn):
    """The session module pointed at `dsn`, with no engine, sessions or migration yet."""
    monkeypatch.setattr(db_session, "_dsn", dsn)
    monkeypatch.setattr(db_session, "_engine", None)
    monkeypatch.setattr(db_session, "_Session", None)
    monkeypatch.setitem(vars(db_session), "__migrated", False)
    yield db_session
    if db_session._Session is not None:
        db_session._Session.remove()
    if db_session._engine is not None:
        db_session._engine.dispose()
