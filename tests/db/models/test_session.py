import logging
import os
import sys
import threading

import pytest
import sqlalchemy
from sqlalchemy import text

from helpers.shared_state import session_module_at
from vorq.db import migrate as migrations
from vorq.db.models import Config

LOCATION = (
    "import os; from vorq.db.models import session as s\n"
    "print(s.get_dsn()); print(s.SQLITE_DB_PATH); print(os.path.isdir(s.USER_DATA_DIR))\n"
)


def test_default_location_is_created_in_the_user_data_directory(run_python, tmp_path):
    dsn, path, exists = run_python(LOCATION).stdout.split()
    assert path == str(tmp_path / "data-home" / "vorq" / "vorqcore.db")
    assert dsn == "sqlite:///" + path and dsn.startswith("sqlite:////")
    assert exists == "True"


def test_vorq_dsn_is_taken_unchanged(run_python, tmp_path):
    dsn = "sqlite:///" + str(tmp_path / "elsewhere.db")
    out = run_python(LOCATION, env={"VORQ_DSN": dsn}).stdout.split("\n")
    assert out[0] == dsn
    assert out[2] == "False"


def test_importing_the_package_fails_on_a_database_url_it_cannot_read(run_python):
    # The package start-up reads the telemetry switch from the database, so the error surfaces there.
    result = run_python(LOCATION, env={"VORQ_DSN": ""}, check=False)
    assert result.returncode != 0 and "Could not parse SQLAlchemy URL" in result.stderr


def test_a_data_folder_that_cannot_be_made_is_named_with_the_way_around_it(run_python, tmp_path):
    blocker = tmp_path / "a file"
    blocker.write_text("")
    result = run_python(LOCATION, env={"XDG_DATA_HOME": str(blocker / "data")}, check=False)
    last_line = result.stderr.strip().splitlines()[-1]
    assert result.returncode != 0 and last_line.startswith("NotADirectoryError")
    assert "Could not create " + str(blocker / "data" / "vorq") + ", the folder of the local database" in last_line
    assert "set VORQ_DSN to the URL of a database elsewhere" in last_line


def test_empty_dsn_fails_at_first_engine_and_retries(fresh_store, monkeypatch):
    monkeypatch.setattr(fresh_store, "_dsn", "")
    for _ in range(2):
        with pytest.raises(sqlalchemy.exc.ArgumentError):
            fresh_store.get_engine()
        assert fresh_store._engine is None


def test_password_is_hidden_in_display_messages_and_logs(fresh_store, monkeypatch, caplog):
    monkeypatch.setattr(fresh_store, "_dsn", "postgresql+psycopg://vorq:s3cret@127.0.0.1:1/db?password=s3cret")
    assert "s3cret" not in fresh_store.get_dsn_for_display()
    assert fresh_store.get_dsn_for_display().startswith("postgresql+psycopg://vorq:***@127.0.0.1:1/db")
    # A URL the library cannot parse is quoted in its error message: without the password.
    monkeypatch.setattr(fresh_store, "_dsn", "not a url://vorq:s3cret@host/db")
    with pytest.raises(sqlalchemy.exc.ArgumentError) as raised:
        fresh_store.get_engine()
    assert "s3cret" not in str(raised.value) and "vorq:***@host" in str(raised.value)
    # The engine of a PostgreSQL URL needs its driver, the extra "postgresql".
    pytest.importorskip("psycopg")
    monkeypatch.setattr(fresh_store, "_engine", None)
    monkeypatch.setattr(fresh_store, "_dsn", "postgresql+psycopg://vorq:s3cret@127.0.0.1:1/db?password=s3cret")
    with caplog.at_level(logging.DEBUG, logger="vorq.db.models.session"):
        engine = fresh_store.get_engine()
    assert "s3cret" not in caplog.text and "***" in caplog.text
    assert "vorq:***@" in repr(engine)


def test_one_engine_and_registry_in_every_thread(session, fresh_store):
    seen = []

    def use():
        seen.append((fresh_store.get_engine(), fresh_store.get_session()))
        seen.append(fresh_store.get_session()())

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert seen[0] == (fresh_store.get_engine(), session)
    assert seen[1] is not session()  # each thread has its own session behind the registry


def test_migration_runs_once_and_again_after_a_failure(fresh_store, monkeypatch):
    calls = []
    real = migrations.migrate

    def flaky(engine, registry):
        calls.append(engine)
        if len(calls) == 1:
            raise RuntimeError("disk full")
        real(engine, registry)

    monkeypatch.setattr(migrations, "migrate", flaky)
    with pytest.raises(RuntimeError, match="disk full"):
        fresh_store.get_session()
    first = fresh_store.get_session()
    assert fresh_store.get_session() is first
    assert len(calls) == 2 and calls[1] is fresh_store.get_engine()
    assert isinstance(Config.get(first, Config.UUID), str)


def test_close_session_then_reuse(session, fresh_store):
    session.add(Config(key="k", value=[1]))
    session.commit()
    fresh_store.close_session()
    assert Config.get(fresh_store.get_session(), "k") == [1]


def test_shortuuid_sql_function_on_sqlite_only(session):
    if session.get_bind().dialect.name == "sqlite":
        first, second = (session.execute(text("SELECT shortuuid()")).scalar() for _ in range(2))
        assert len(first) == 22 and first != second
    else:
        with pytest.raises(sqlalchemy.exc.DBAPIError):
            session.execute(text("SELECT shortuuid()"))
        session.rollback()


def test_tests_never_open_the_user_database(fresh_store):
    assert not fresh_store._dsn.endswith(os.path.join("vorq", "vorqcore.db"))


PLAIN = "postgresql://vorq:s3cret@127.0.0.1:1/db"


@pytest.mark.parametrize(
    "dsn, installed, drivername",
    [
        (PLAIN, {"psycopg"}, "postgresql+psycopg"),
        (PLAIN, {"psycopg", "psycopg2"}, "postgresql"),
        (PLAIN, {"psycopg2"}, "postgresql"),
        (PLAIN, set(), "postgresql"),
        ("postgresql+psycopg2://vorq:s3cret@db/x", {"psycopg"}, "postgresql+psycopg2"),
        ("sqlite:////tmp/x.db", {"psycopg"}, "sqlite"),
    ],
    ids=["psycopg alone", "both drivers", "psycopg2 alone", "no driver", "driver named", "sqlite"],
)
def test_a_plain_postgresql_url_goes_to_the_driver_installed(fresh_store, monkeypatch, dsn, installed, drivername):
    monkeypatch.setattr(fresh_store, "_dsn", dsn)
    monkeypatch.setattr(fresh_store, "_installed", installed.__contains__)
    url = fresh_store._engine_url()
    given = sqlalchemy.engine.make_url(dsn)
    assert url.drivername == drivername and url.set(drivername=given.drivername) == given


def test_a_plain_postgresql_url_makes_its_engine_on_psycopg(fresh_store, monkeypatch):
    pytest.importorskip("psycopg")
    monkeypatch.setitem(sys.modules, "psycopg2", None)
    monkeypatch.setattr(fresh_store, "_dsn", PLAIN)
    assert fresh_store.get_engine().dialect.driver == "psycopg" and fresh_store.get_dsn() == PLAIN


def test_a_postgresql_url_without_its_driver_says_how_to_install_it(fresh_store, monkeypatch):
    for driver in ("psycopg", "psycopg2"):
        monkeypatch.setitem(sys.modules, driver, None)
    monkeypatch.setattr(fresh_store, "_dsn", PLAIN)
    with pytest.raises(ModuleNotFoundError) as raised:
        fresh_store.get_engine()
    message = str(raised.value)
    # The driver SQLAlchemy picks for a plain URL: psycopg2 up to 2.0, psycopg from 2.1.
    assert raised.value.name in ("psycopg", "psycopg2") and "s3cret" not in message
    assert "the database URL of VORQ_DSN, postgresql://vorq:***@127.0.0.1:1/db, needs it" in message
    assert 'from the source tree, python3 -m pip install -c constraints.txt ".[postgresql]"' in message


def test_a_read_only_database_file_is_named_at_the_first_write(fresh_store, monkeypatch):
    if not fresh_store._dsn.startswith("sqlite:///"):
        pytest.skip("a database file is SQLite's")
    path = fresh_store._dsn[len("sqlite:///"):]
    fresh_store.get_session()
    fresh_store._engine.dispose()
    # Read-only to every user, root too, as a file without write permission is to others.
    read_only = "sqlite:///file:" + path + "?mode=ro&uri=true"
    with session_module_at(monkeypatch, read_only) as store:
        with pytest.raises(sqlalchemy.exc.OperationalError) as raised:
            Config.set(store.get_session(), "key", "value")
    first_line, driver_line = str(raised.value).splitlines()[:2]
    assert first_line.startswith("(The database " + read_only + " is read-only to this process: give it write access")
    assert first_line.endswith("or set VORQ_DSN to the URL of a database it can write)")
    assert driver_line == "(sqlite3.OperationalError) attempt to write a readonly database"
