import pytest
import sqlalchemy


@pytest.mark.parametrize(
    "dsn, shown",
    [
        ("postgresql://vorq:s3cret@db.example.com/vorq", "postgresql://vorq:***@db.example.com/vorq"),
        ("postgresql:/vorq:s3cret@db.example.com/vorq", "postgresql:/vorq:***@db.example.com/vorq"),
        ("postgresql//vorq:s3cret@db.example.com/vorq", "postgresql//vorq:***@db.example.com/vorq"),
        ("vorq:s3cret@db.example.com/vorq", "vorq:***@db.example.com/vorq"),
        ("postgresql:vorq:s3cret@db.example.com/vorq", "postgresql:***@db.example.com/vorq"),
        ("postgresql://vorq:s3@cr@et@db.example.com/vorq", "postgresql://vorq:***@db.example.com/vorq"),
        ("postgresql://vorq:s3/c?r#et@db.example.com/vorq", "postgresql://vorq:***@db.example.com/vorq"),
        ("mysql://vorq:s3cret@db/vorq?password=s3cret&x=1", "mysql://vorq:***@db/vorq?password=***&x=1"),
        # Nothing to hide: shown as they are.
        ("sqlite:////tmp/a@b/vorq.db", "sqlite:////tmp/a@b/vorq.db"),
        ("postgresql://vorq@db.example.com:5432/vorq", "postgresql://vorq@db.example.com:5432/vorq"),
        ("postgresql://db.example.com/vorq?user=me@example.com", "postgresql://db.example.com/vorq?user=me@example.com"),
    ],
)
def test_the_password_is_masked_in_every_form_of_the_url(fresh_store, monkeypatch, dsn, shown):
    monkeypatch.setattr(fresh_store, "_dsn", dsn)
    assert fresh_store.get_dsn_for_display() == shown


@pytest.mark.parametrize("dsn", ["postgresql:/vorq:s3cret@host/db", "vorq:s3cret@host/db"])
def test_a_url_that_does_not_parse_is_quoted_without_its_password(fresh_store, monkeypatch, dsn):
    monkeypatch.setattr(fresh_store, "_dsn", dsn)
    with pytest.raises(sqlalchemy.exc.ArgumentError) as raised:
        fresh_store.get_engine()
    assert "s3cret" not in str(raised.value) and "vorq:***@host" in str(raised.value)


def test_a_location_that_cannot_be_opened_is_named_in_the_error(fresh_store, monkeypatch, tmp_path):
    location = "sqlite:///" + str(tmp_path / "no such folder" / "vorq.db")
    monkeypatch.setattr(fresh_store, "_dsn", location)
    with pytest.raises(sqlalchemy.exc.OperationalError) as raised:
        fresh_store.get_session()
    assert "Could not open the database at " + location in str(raised.value)
    assert "unable to open database file" in str(raised.value)
