"""Where the local database lives, its one engine and the thread-scoped sessions."""
from __future__ import annotations

import functools
import importlib.util
import logging
import os
import re
import threading
import sys
from contextlib import contextmanager
from typing import Any, Callable, Dict, Iterator, List, Optional, cast

import platformdirs
import shortuuid
from sqlalchemy import create_engine, event
from sqlalchemy.engine import URL, Engine, ExceptionContext, make_url
from sqlalchemy.exc import ArgumentError, DBAPIError
from sqlalchemy.orm import Session, scoped_session, sessionmaker

# Imported as a module: the migration module imports the record classes, and this module
# is imported while their package is still loading.
from vorq.db import migrate as migrations
from vorq.db._interrupts import deferred_interrupts
from vorq.db._locks import hold_write_lock
from vorq.db.serializer import json_serializer

__all__ = ["get_session", "get_engine", "get_session_factory", "store_use", "write_unit", "on_failed_use"]

log = logging.getLogger(__name__)

DSN_ENV = "VORQ_DSN"
# How the PostgreSQL driver is installed: the package's extra, from the source tree.
POSTGRESQL_INSTALL = 'python3 -m pip install -c constraints.txt ".[postgresql]"'

USER_DATA_DIR = platformdirs.user_data_dir("vorq", "vorq.io")


def _create_data_dir() -> None:
    try:
        os.makedirs(USER_DATA_DIR, exist_ok=True)
    except OSError as error:
        # The bare error names a path but not what it is for, nor the way around it.
        raise type(error)(
            error.errno,
            "Could not create " + USER_DATA_DIR + ", the folder of the local database (" + str(error.strerror)
            + "): create it, or set " + DSN_ENV + " to the URL of a database elsewhere, such as "
            "sqlite:////path/to/a/writable/folder/vorqcore.db",
        ) from error


if not os.path.exists(USER_DATA_DIR) and not os.environ.get(DSN_ENV):
    _create_data_dir()
SQLITE_DB_PATH = os.path.join(USER_DATA_DIR, "vorqcore.db")
# Read once: later changes of the environment do not move the database.
_dsn: str = os.environ[DSN_ENV] if DSN_ENV in os.environ else "sqlite:///" + SQLITE_DB_PATH

_engine: Optional[Engine] = None
_Session: Optional[Session] = None
__migrated = False
# The calling thread's outermost use of the store, if any (`store_use`).
_in_use = threading.local()
# Seconds a SQLite writer waits for another connection's write lock before it fails with "database
# is locked". The driver's 5 s is not enough for a process whose threads all scan at once: each waits
# for every other thread's result writes, and on a loaded machine those take seconds.
SQLITE_BUSY_TIMEOUT = 60.0
# What a forked child inherits of the parent's store and must never use (see `_start_afresh_in_child`).
_left_by_parent: List[Any] = []

# The password of a database URL, in every form a user may type one: after "scheme://", after a scheme
# with a slash or the colon missing, or with no scheme at all, it runs from the colon after the user
# name to the last "@", so that a bare "@", "/", "?" or "#" in it is hidden too. Without a scheme
# that ends in a slash, a password cannot begin with "/" (that is a path such as "sqlite:///x@y").
_URL_PASSWORD = re.compile(r"^(?P<kept>(?:[^:/@?#]*:?/+)?[^:/@?#]*:)(?!/).*@", re.DOTALL)
_QUERY_PASSWORD = re.compile(r"([?&]password=)[^&]*", re.IGNORECASE)


def get_dsn() -> str:
    """The database URL as fixed at import. It may hold a password: show `get_dsn_for_display()`."""
    return _dsn


def get_dsn_for_display() -> str:
    """The database URL with any password replaced by ***, for logs and messages."""
    # Read from the text itself, not from a URL parser: a text that does not parse as a URL is
    # shown in messages too, and a parser may end the password at a bare "@" inside it.
    shown = _URL_PASSWORD.sub(r"\g<kept>***@", _dsn)
    return _QUERY_PASSWORD.sub(r"\1***", shown)


def _generate_shortuuid() -> str:
    return shortuuid.uuid()


def on_connect(dbapi_connection, _connection_record) -> None:
    if _dsn.startswith("sqlite://"):
        dbapi_connection.create_function("shortuuid", 0, _generate_shortuuid)


def _installed(module: str) -> bool:
    return importlib.util.find_spec(module) is not None


def _engine_url() -> URL:
    """The URL the engine is made from: `_dsn`, except that a plain "postgresql://", the form
    PostgreSQL's own documentation writes, goes to psycopg (the driver the package's postgresql
    extra installs) when psycopg2, the dialect's default, is not installed."""
    url = make_url(_dsn)
    if url.drivername == "postgresql" and not _installed("psycopg2") and _installed("psycopg"):
        return url.set(drivername="postgresql+psycopg")
    return url


def _missing_driver(error: ModuleNotFoundError) -> ModuleNotFoundError:
    """The driver's import error, saying which URL needs it and how to install it."""
    remedy = "install that driver, or name an installed one in the URL (dialect+driver://...)"
    if _dsn.startswith("postgresql"):
        remedy = ("install the PostgreSQL driver from the source tree, " + POSTGRESQL_INSTALL
                  + ", or name an installed driver in the URL (postgresql+psycopg://...)")
    return ModuleNotFoundError(
        str(error) + ": the database URL of " + DSN_ENV + ", " + get_dsn_for_display() + ", needs it: " + remedy,
        name=error.name,
    )


def _on_error(context: ExceptionContext) -> None:
    """Say which database file cannot be written and what to do, ahead of the driver's message and
    the statement that met it."""
    error = context.sqlalchemy_exception
    if error is None or "readonly database" not in str(context.original_exception):
        return
    error.add_detail(
        "The database " + get_dsn_for_display() + " is read-only to this process: give it write access to the "
        "database file and to its folder, or set " + DSN_ENV + " to the URL of a database it can write"
    )


def get_engine() -> Engine:
    global _engine
    if _engine is None:
        kwargs = {"json_serializer": json_serializer}
        if _dsn.startswith("sqlite:"):
            kwargs["connect_args"] = {"check_same_thread": False, "timeout": SQLITE_BUSY_TIMEOUT}
        try:
            engine = create_engine(_engine_url(), **kwargs)
        except ArgumentError:
            # The library's message quotes the whole URL, password included.
            raise ArgumentError(
                "Could not parse SQLAlchemy URL from string '" + get_dsn_for_display() + "'"
            ) from None
        except ModuleNotFoundError as error:
            raise _missing_driver(error) from error
        event.listen(engine, "connect", on_connect)
        event.listen(engine, "handle_error", _on_error)
        event.listen(engine, "checkout", _on_checkout)
        event.listen(engine, "checkin", _on_checkin)
        _engine = engine
        log.debug("Database engine created for %s", get_dsn_for_display())
    return _engine


class _StoreSession(Session):
    """A session whose statements, flushes, commits, rollbacks and close run to their end before a
    Ctrl-C is raised (`deferred_interrupts`): cut short inside the database library, they would leave
    a connection or the session itself in a state nothing can recover from."""

    def execute(self, *args: Any, **kwargs: Any) -> Any:
        with deferred_interrupts():
            return super().execute(*args, **kwargs)

    def flush(self, *args: Any, **kwargs: Any) -> None:
        with deferred_interrupts():
            super().flush(*args, **kwargs)

    def commit(self) -> None:
        with deferred_interrupts():
            super().commit()

    def rollback(self) -> None:
        with deferred_interrupts():
            super().rollback()

    def close(self) -> None:
        with deferred_interrupts():
            super().close()


def get_session_factory() -> Session:
    global _Session
    if _Session is None:
        # Records stay readable once their session has ended (`store_use` ends it after every use):
        # a commit leaves their values in place instead of marking them for reloading.
        _Session = scoped_session(sessionmaker(bind=get_engine(), class_=_StoreSession, expire_on_commit=False))
    return _Session


def get_session() -> Session:
    """The thread-scoped session registry; the first call of the process migrates the database."""
    global __migrated
    registry = get_session_factory()
    if not __migrated:
        try:
            migrations.migrate(_engine, registry)
        except DBAPIError as error:
            # The first connection of the process is opened here; the driver's message ("unable to
            # open database file") does not say which database it could not open.
            if error.statement is None:
                error.add_detail("Could not open the database at " + get_dsn_for_display())
            raise
        __migrated = True
    return registry


def _start_afresh_in_child() -> None:
    """Give a forked child a pool of its own, as the parent's connections are not its to use.

    A child made by fork (a fork-started process pool, `multiprocessing.Pool`) inherits the parent's
    pooled connections: the same sockets and files, whose server or lock state both would then drive
    at once, failing or hanging either. The child forgets them without closing them (closing would
    end the parent's connections too) and opens its own on first use; the parent's stay untouched.
    What the child forgets is kept referenced, so that no finalizer of a driver ever ends a
    connection of the parent from the child.
    """
    global _in_use
    # The forking thread may have been inside a use of the store: the child is not.
    _in_use = threading.local()
    registry = cast("Optional[scoped_session[Session]]", _Session)
    if registry is not None and registry.registry.has():
        _left_by_parent.append(registry.registry())
        registry.registry.clear()
    if _engine is not None:
        _left_by_parent.append(_engine.pool)
        _engine.dispose(close=False)


if hasattr(os, "register_at_fork"):  # not on Windows, which has no fork
    os.register_at_fork(after_in_child=_start_afresh_in_child)


def close_session() -> None:
    get_session().close()


class _Use:
    """One outermost use of the store by one thread: the frame it runs in, the connections checked
    out for it, and what must be put right should it end by an exception."""

    def __init__(self, frame: Any) -> None:
        self.frame = frame
        self.connections: Dict[int, Any] = {}
        self.on_failure: List[Callable[[Session], None]] = []


def _current_use() -> Optional[_Use]:
    """The calling thread's outermost use of the store, if it is still running.

    A use whose end never ran (an interruption can land as it is entered or left) is not on the
    thread's stack any more: it is settled here as failed, so that its session, connections and
    started scans do not outlive it and the thread's next call is an outermost use again.
    """
    use = getattr(_in_use, "use", None)
    if use is None:
        return None
    frame = sys._getframe(1)
    while frame is not None:
        if frame is use.frame:
            return use
        frame = frame.f_back
    _settle(use, failed=True)
    return None


def _on_checkout(_dbapi_connection, record, _proxy) -> None:
    use = getattr(_in_use, "use", None)
    if use is not None:
        record.info[_USE_KEY] = use
        use.connections[id(record)] = record


def _on_checkin(_dbapi_connection, record) -> None:
    use = record.info.pop(_USE_KEY, None)
    if use is not None:
        use.connections.pop(id(record), None)


_USE_KEY = "vorq.store_use"


def _settle(use: _Use, failed: bool) -> None:
    """End the thread's session and give back every connection the use checked out, whatever state an
    interruption left them in; after a failure, run the use's repairs in a session of their own.

    Each step runs even when the one before it raised (a Ctrl-C may land in this very code): the
    first error goes on once all have run.
    """
    registry = cast("Optional[scoped_session[Session]]", _Session)
    try:
        if registry is not None:
            _end_session(registry)
    finally:
        try:
            # A connection still out is one the session lost track of, kept alive by the traceback of
            # the interruption: closing it ends its transaction and hands back SQLite's write lock.
            _give_back_all(list(use.connections.values()))
        finally:
            try:
                if failed and use.on_failure and registry is not None:
                    _repair(registry, use.on_failure)
            finally:
                use.connections.clear()
                if getattr(_in_use, "use", None) is use:
                    _in_use.use = None


def _end_session(registry: "scoped_session[Session]") -> None:
    try:
        # Closes the session: whatever the use did not commit is rolled back.
        registry.remove()
    except Exception:
        log.debug("The session of a use of the store did not close", exc_info=True)
    finally:
        # A session that could not close is dropped all the same: the next use gets a new one.
        registry.registry.clear()


def _give_back_all(records: List[Any]) -> None:
    if not records:
        return
    try:
        _give_back(records[0])
    finally:
        _give_back_all(records[1:])


def _give_back(record: Any) -> None:
    """Close a pooled connection and return its place to the pool, which would otherwise stay taken
    for as long as the interrupted code's traceback lives."""
    record.info.pop(_USE_KEY, None)
    try:
        record.invalidate()
        if record.fairy_ref is not None:
            record.checkin()
    except Exception:
        log.debug("Could not give back a connection of a failed use of the store", exc_info=True)


def _repair(registry: "scoped_session[Session]", repairs: List[Callable[[Session], None]]) -> None:
    try:
        for repair in repairs:
            repair(registry())
        registry.commit()
    except Exception:
        log.error("Could not settle what a failed use of the store left behind", exc_info=True)
    finally:
        registry.remove()


def on_failed_use(repair: Callable[[Session], None]) -> None:
    """Have `repair` run, in a session of its own that is then committed, should the calling thread's
    outermost use of the store end by an exception, interruptions included, after that use's own
    session has ended. Outside a use it never runs."""
    use = getattr(_in_use, "use", None)
    if use is not None:
        use.on_failure.append(repair)


class _StoreUse:
    def __call__(self, function: Callable[..., Any]) -> Callable[..., Any]:
        # Each call is a use of its own: the decorator is made once and shared by every thread.
        @functools.wraps(function)
        def in_use(*args: Any, **kwargs: Any) -> Any:
            with _StoreUse():
                return function(*args, **kwargs)

        return in_use

    def __enter__(self) -> None:
        self.use: Optional[_Use] = None
        with deferred_interrupts():
            if _current_use() is None:
                self.use = _Use(sys._getframe(1))
                _in_use.use = self.use

    def __exit__(self, exc_type: Any, _exc: Any, _traceback: Any) -> bool:
        use = self.use
        if use is None:
            return False
        with deferred_interrupts():
            failed = True
            try:
                registry = cast("Optional[scoped_session[Session]]", _Session)
                if exc_type is None and registry is not None and registry.registry.has():
                    registry.commit()
                failed = exc_type is not None
            finally:
                _settle(use, failed)
        return False


def store_use() -> _StoreUse:
    """The frame of every operation that reaches the store (a public call, an event handler, a
    read of stored records), as a `with` block or as a decorator.

    When the outermost use of a thread ends, its session commits what the block left pending (rolls
    it back when the block raised) and is removed, which hands its connection back to the pool: a
    thread then holds no connection between two calls of the library, however long it lives, and
    the pool serves any number of threads that use the store in turn. Uses nested in it (the
    handlers of an event that an operation raises) share its session and its transaction. A use
    that ends by an exception, a Ctrl-C among them, gives back its connections whatever state the
    exception left the session in, and its repairs (`on_failed_use`) run.
    """
    return _StoreUse()


def lock_for_writing(session) -> None:
    """Make the look-ups and writes of the transaction `session` is in one unit for other
    processes on the same database (`hold_write_lock`); the caller ends it with a commit or a
    rollback, which releases the lock."""
    hold_write_lock(session.connection())


@contextmanager
def write_unit(session, lock: bool = True) -> Iterator[None]:
    """The frame of every look-up and write that must not be half done: on any failure the session
    is rolled back before the error goes on, so that nothing half-made stays pending for the next
    commit of the thread.

    With `lock`, the look-ups and writes that follow form one unit for other processes on the
    same database (`lock_for_writing`); the block must then end with a commit.
    """
    # A Ctrl-C waits for the unit's end (`deferred_interrupts`): the unit is the store's own work.
    with deferred_interrupts():
        try:
            if lock:
                lock_for_writing(session)
            yield
        except BaseException:
            try:
                session.rollback()
            except Exception:
                # A session left unable to roll back is ended by its use of the store; the error to
                # report is the one that stopped the block.
                log.debug("Could not roll back after a failed write", exc_info=True)
            raise
