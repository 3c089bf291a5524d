import logging
import os
import sys
import types

import pytest
import sqlalchemy
from sqlalchemy import inspect

from vorq.db import migrate as migrations
from vorq.db.models import Base, Config, Migration, SchemaVersion


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """An empty migration folder that the package uses in place of its own."""
    path = tmp_path / "migrations"
    path.mkdir()
    monkeypatch.setattr(migrations, "_get_sample_data_path", lambda name: str(path) if name == "db/migrations" else None)
    return path


@pytest.fixture
def web_api(monkeypatch):
    monkeypatch.setitem(sys.modules, "vorq_web_api", types.ModuleType("vorq_web_api"))


def write(folder, name, *statements):
    (folder / name).write_text("".join(statement + ";\n" for statement in statements))


def create(table):
    return "CREATE TABLE " + table + " (x INTEGER)"


def start(store):
    """One process start: the first session of a process migrates."""
    if store._Session is not None:
        store._Session.remove()
    store._Session = None
    vars(store)["__migrated"] = False
    if store._engine is not None:
        store._engine.dispose()
    return store.get_session()


def recorded(session):
    session.rollback()
    return sorted(name for (name,) in session.query(Migration.name))


def tables(session):
    return set(inspect(session.get_bind()).get_table_names())


def test_new_install_records_without_running(fresh_store, folder, caplog):
    write(folder, "version1.sql", create("legacy_one"))
    write(folder, "0002_plain.sql", create("plain_two"))
    write(folder, "0003_web.webapi.sql", create("web_three"))
    with caplog.at_level(logging.DEBUG, logger="vorq.db.migrate"):
        session = start(fresh_store)
    assert recorded(session) == ["0002_plain.sql", "version1.sql"]
    assert set(Base.metadata.tables) <= tables(session)
    assert not tables(session) & {"legacy_one", "plain_two", "web_three"}
    installation = Config.get(session, Config.UUID)
    assert len(installation) == 36 and installation[14] == "1"
    assert caplog.text == ""

    # A second start changes nothing; a later release's file runs once, recorded with it.
    assert recorded(start(fresh_store)) == ["0002_plain.sql", "version1.sql"]
    write(folder, "0004_later.sql", create("later_four"), "INSERT INTO later_four VALUES (4)")
    session = start(fresh_store)
    assert recorded(session) == ["0002_plain.sql", "0004_later.sql", "version1.sql"]
    assert session.execute(sqlalchemy.text("SELECT x FROM later_four")).scalar() == 4
    assert Config.get(session, Config.UUID) == installation
    assert "plain_two" not in tables(session)


def test_new_install_with_the_web_service(fresh_store, folder, web_api, caplog):
    write(folder, "0001_plain.sql", create("plain_one"))
    write(folder, "0001_web.webapi.sql", create("web_one"))
    with caplog.at_level(logging.INFO, logger="vorq.db.migrate"):
        session = start(fresh_store)
    assert recorded(session) == ["0001_plain.sql", "0001_web.webapi.sql"]
    assert not tables(session) & {"plain_one", "web_one"} and caplog.text == ""
    write(folder, "0002_web.webapi.sql", create("web_two"))
    with caplog.at_level(logging.INFO, logger="vorq.db.migrate"):
        session = start(fresh_store)
    assert "web_two" in tables(session)
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("vorq.db.migrate", "INFO", "Applying 0002_web.webapi.sql")
    ]


def test_legacy_schema_number_counts_older_version_files(fresh_store, folder):
    engine = fresh_store.get_engine()
    Base.metadata.create_all(engine)
    with engine.begin() as connection:
        connection.execute(SchemaVersion.__table__.insert(), {"version": 3})
    write(folder, "version2.sql", create("v_two"))
    write(folder, "version3.sql", create("v_three"))
    write(folder, "version4.sql", create("v_four"))
    write(folder, "0005_after.sql", "INSERT INTO v_four VALUES (5)")
    write(folder, "0001_other.sql", create("other_one"))  # not a legacy name: never counted
    session = start(fresh_store)
    assert recorded(session) == ["0001_other.sql", "0005_after.sql", "version4.sql"]
    assert {"v_four", "other_one"} <= tables(session) and not {"v_two", "v_three"} & tables(session)
    assert session.execute(sqlalchemy.text("SELECT x FROM v_four")).scalar() == 5


def test_legacy_number_below_every_file_is_a_new_install(fresh_store, folder):
    engine = fresh_store.get_engine()
    Base.metadata.create_all(engine)
    with engine.begin() as connection:
        connection.execute(SchemaVersion.__table__.insert(), {"version": 1})
    write(folder, "version3.sql", create("v_three"))
    session = start(fresh_store)
    assert recorded(session) == ["version3.sql"] and "v_three" not in tables(session)


def test_failing_file_keeps_earlier_files_and_is_retried(fresh_store, folder):
    write(folder, "0001_base.sql", create("base_one"))
    start(fresh_store)
    write(folder, "0002_good.sql", create("good_two"))
    write(folder, "0003_bad.sql", create("bad_three"), "INSERT INTO no_such_table VALUES (1)")
    write(folder, "0004_next.sql", create("next_four"))
    with pytest.raises(fresh_store.get_engine().dialect.dbapi.Error):
        start(fresh_store)
    check = fresh_store.get_session_factory()
    assert recorded(check) == ["0001_base.sql", "0002_good.sql"]
    assert "good_two" in tables(check) and not {"bad_three", "next_four"} & tables(check)
    write(folder, "0003_bad.sql", create("bad_three"))
    vars(fresh_store)["__migrated"] = False
    session = fresh_store.get_session()  # the same process asks again: the migration runs again
    assert recorded(session) == ["0001_base.sql", "0002_good.sql", "0003_bad.sql", "0004_next.sql"]


@pytest.mark.parametrize("stored, replaced", [("", False), (None, True)])
def test_installation_id_is_kept_unless_null(fresh_store, folder, stored, replaced):
    engine = fresh_store.get_engine()
    Base.metadata.create_all(engine)
    with engine.begin() as connection:
        connection.execute(Config.__table__.insert(), {"key": "uuid", "value": stored})
    value = Config.get(start(fresh_store), Config.UUID)
    assert (value != stored and len(value) == 36) if replaced else value == ""


def test_available_migrations_order(tmp_path):
    for name in ["10_x.sql", "9_x.sql", "3_w.webapi.sql", "3_p.sql", "notes.txt", "003_q.sql"]:
        (tmp_path / name).write_text("")
    assert [(m.name, m.version, m.webapi) for m in migrations.get_available_migrations(str(tmp_path))] == [
        ("003_q.sql", 3, False), ("3_p.sql", 3, False), ("3_w.webapi.sql", 3, True),
        ("9_x.sql", 9, False), ("10_x.sql", 10, False),
    ]
    assert migrations.get_available_migrations(str(tmp_path / "missing")) == []
    assert migrations.Migration("a.sql", 1, False) == migrations.Migration("a.sql", 1, False)


def test_statements_run_as_written(session, tmp_path):
    (tmp_path / "two.sql").write_text(
        "CREATE TABLE split_t (t VARCHAR);\nINSERT INTO split_t VALUES ('50%b :x %s');\n  \n\n;\n"
    )
    migrations.execute_sql_file(session, "two.sql", str(tmp_path))
    assert session.execute(sqlalchemy.text("SELECT t FROM split_t")).scalars().all() == ["50%b :x %s"]
    session.rollback()
    (tmp_path / "quoted.sql").write_text("CREATE TABLE q (t VARCHAR); INSERT INTO q VALUES ('a;b');")
    with pytest.raises(session.get_bind().dialect.dbapi.Error):
        migrations.execute_sql_file(session, "quoted.sql", str(tmp_path))
    session.rollback()


def test_shipped_migrations_run_on_a_current_schema(session):
    folder = migrations._get_sample_data_path("db/migrations")
    shipped = migrations.get_available_migrations(str(folder))
    assert shipped and recorded(session) == sorted(m.name for m in shipped if not m.webapi)
    for migration in shipped:
        migrations.execute_sql_file(session, migration.name)
    session.rollback()
    assert os.path.basename(str(folder)) == "migrations"
