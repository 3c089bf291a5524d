"""Brings the local database up to the current schema on the first session of a process."""
from __future__ import annotations

import logging
import os
import re
import sys
import uuid
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Iterator, List, Optional, Set

from vorq.db._locks import hold_write_lock
from vorq.db.models.base import Base
from vorq.db.models.config import Config
from vorq.db.models.migration import Migration as MigrationRecord
from vorq.db.models.schemaversion import SchemaVersion
from vorq.utils import _get_sample_data_path

__all__ = ["migrate"]

log = logging.getLogger("vorq.db.migrate")

MIGRATIONS_FOLDER = "db/migrations"
_WEB_API_MODULE = "vorq_web_api"
_WEB_API_SUFFIX = ".webapi.sql"
_FIRST_NUMBER = re.compile(r"\d+")


@dataclass(frozen=True)
class Migration:
    """One migration file: its name, the first number in the name, and whether it is for the web service."""

    name: str
    version: int
    webapi: bool


def migrate(engine, SessionClass) -> None:
    """Create missing tables, ensure the installation id and apply missing migration files.

    The whole run holds the write lock of `hold_write_lock`, so a second process starting at
    the same moment waits and then finds everything done, instead of creating the same tables,
    id or migration rows a second time. Each file still ends in a commit of its own (a
    savepoint inside the locked transaction): a failing file leaves the files before it
    applied and recorded.
    """
    with _locked_connection(engine) as connection:
        Base.metadata.create_all(connection)
        factory = getattr(SessionClass, "session_factory", SessionClass)
        session = factory(bind=connection, join_transaction_mode="create_savepoint")
        try:
            if Config.get(session, Config.UUID) is None:
                Config.set(session, Config.UUID, str(uuid.uuid1()))
                session.commit()
            apply_migrations_in_folder(session, _get_sample_data_path(MIGRATIONS_FOLDER))
        finally:
            session.close()


@contextmanager
def _locked_connection(engine) -> Iterator:
    """A connection whose transaction holds the lock that serialises migrations between processes;
    what it did is committed on leaving, also when an error leaves it."""
    with engine.connect() as connection:
        hold_write_lock(connection)
        try:
            yield connection
        except BaseException:
            _commit_keeping_error(connection)
            raise
        connection.commit()


def _commit_keeping_error(connection) -> None:
    """Keep what was committed before a failure; the failure itself is what the caller sees."""
    try:
        connection.commit()
    except Exception:
        log.debug("Could not commit the migrations applied before the failure", exc_info=True)
        connection.rollback()


def apply_migrations_in_folder(session, migration_path) -> None:
    """Apply, or on a new install record, every migration file of the folder not yet applied."""
    migrations = get_available_migrations(migration_path)
    is_web = _WEB_API_MODULE in sys.modules
    applied = get_applied_migrations(session, migrations, is_web)
    new_install = not applied
    for migration in migrations:
        if migration.webapi and not is_web:
            continue
        if migration.name in applied:
            continue
        if not new_install:
            if is_web:
                log.info("Applying %s", migration.name)
            execute_sql_file(session, migration.name, migration_path)
        session.add(MigrationRecord(name=migration.name))
        session.commit()


def get_available_migrations(migration_path) -> List[Migration]:
    """The folder's "*.sql" files, lowest number first, each plain file before the web-service file of its number."""
    if not os.path.isdir(migration_path):
        return []
    # Sorted by name first, so that files of one number and kind come in the same order everywhere.
    names = sorted(name for name in os.listdir(migration_path) if name.endswith(".sql"))
    migrations = [Migration(name, _first_number(name), name.endswith(_WEB_API_SUFFIX)) for name in names]
    return sorted(migrations, key=lambda migration: (migration.version, migration.webapi))


def _first_number(name: str) -> int:
    match = _FIRST_NUMBER.search(name)
    if match is None:
        raise ValueError("Migration file name carries no number: " + name)
    return int(match.group())


def get_applied_migrations(session, all_migrations: List[Migration], is_web: bool) -> Set[str]:
    """The names of the files this database has seen: recorded rows, and legacy files up to its schema number."""
    applied: Set[str] = set()
    schema_version = session.query(SchemaVersion).first()
    if schema_version is not None:
        for migration in all_migrations:
            if migration.webapi and not is_web:
                continue
            if migration.name.startswith("version") and migration.version <= schema_version.version:
                applied.add(migration.name)
    applied.update(name for (name,) in session.query(MigrationRecord.name))
    return applied


def execute_sql_file(session, filename: str, migration_path: Optional[str] = None) -> None:
    """Run every ";"-separated statement of the file through the driver as written, without committing.

    `migration_path` is the folder the file was listed from (the package's migration folder
    by default), so that the file run is the file listed.
    """
    folder = _get_sample_data_path(MIGRATIONS_FOLDER) if migration_path is None else migration_path
    with open(os.path.join(folder, filename)) as sql_file:
        sql = sql_file.read()
    # The driver's own cursor, given no parameters: a driver that formats parameters would
    # otherwise read a "%" of the file as a placeholder.
    cursor = session.connection().connection.cursor()
    try:
        for statement in sql.split(";"):
            if statement.strip():
                cursor.execute(statement)
    finally:
        cursor.close()
