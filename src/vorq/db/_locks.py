"""The lock that makes a read-then-write unit atomic between processes sharing one database."""
from __future__ import annotations

from sqlalchemy import text

__all__ = ["hold_write_lock"]

# Any fixed number will do: it only has to be the same in every process of the library.
_POSTGRESQL_LOCK_KEY = 0x766F7271


def hold_write_lock(connection) -> None:
    """Hold, until the connection's transaction ends, the lock that other processes' writers wait for.

    SQLite's driver starts a transaction only at the first write, so a look-up followed by an
    insert is not atomic: two processes may both find nothing and both insert. BEGIN IMMEDIATE
    takes the database's write lock before the look-up (other writers wait up to the driver's
    busy timeout). PostgreSQL gets a transaction-scoped advisory lock with the same effect.
    Other databases are left as they are.
    """
    dialect = connection.dialect.name
    if dialect == "sqlite":
        if not connection.connection.dbapi_connection.in_transaction:
            connection.exec_driver_sql("BEGIN IMMEDIATE")
    elif dialect == "postgresql":
        connection.execute(text("SELECT pg_advisory_xact_lock(:key)"), {"key": _POSTGRESQL_LOCK_KEY})
