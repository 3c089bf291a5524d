import pytest
from helpers.shared_state import empty_bus

import vorq.saas as saas
from vorq.db.events import Events, handle_event, register_handler
from vorq.saas import (FAILED_HTTP_ERROR_MESSAGE, FAILED_TO_SUBMIT_MESSAGE, logout, submit_data_to_server,
                       submit_record_to_dashboard, write_error)
from vorq.saas import _transport as transport
from vorq.saas.serialize import create_object_tree


@pytest.fixture
def bus(monkeypatch):
    """A bus of the test's own with the submission hooked on the events that announce stored records,
    as the database handlers hook it."""
    empty_bus(monkeypatch)

    def push_content_to_dashboard(record):
        submit_record_to_dashboard(record)

    for event in (Events.DB_RECORD_CREATED, Events.SUMMARY_CREATED, Events.DATA_PROFILE_CREATED):
        register_handler(event, push_content_to_dashboard)
    return push_content_to_dashboard


def store(database, record, event=Events.DB_RECORD_CREATED):
    database.session.add(record)
    database.session.commit()
    handle_event(event, record)
    return record


def test_logged_out_nothing_is_sent_or_written(dashboard, database, bus, capsys):
    store(database, database.models.Project(name="Loan approvals"))
    assert dashboard.received == []
    assert capsys.readouterr() == ("", "")


def test_every_stored_record_is_posted_as_its_record_tree(logged_in, database, bus, capsys):
    models = database.models
    user = models.User(username="demo")
    project = models.Project(name="Loan approvals", owner=user)
    database.session.add(models.Contributor(user=user, project=project))
    store(database, project)
    snapshot = store(database, models.Snapshot(name="first", project=project))
    chart = store(database, models.ChartSubmission(hash="abc", summary={"age": {"20": 3}}), Events.SUMMARY_CREATED)

    bodies = logged_in.bodies("/api/submit")
    assert [list(body) for body in bodies] == [["record", "token"]] * 3
    assert all(body["token"] == "good-token" for body in bodies)
    assert [body["record"] for body in bodies] == [
        _as_json(create_object_tree(record, exclude={models.User})) for record in (project, snapshot, chart)
    ]

    project_tree = bodies[0]["record"]
    assert list(project_tree) == ["project", "contributor"]
    contributor_id = str(project.contributors[0].id)
    assert project_tree["project"][project.id]["contributors"] == [{"__tablename__": "contributor",
                                                                    "id": int(contributor_id)}]
    assert project_tree["project"][project.id]["owner_id"] == user.id
    assert project_tree["contributor"][contributor_id]["project"] == {"__tablename__": "project", "id": project.id}
    assert "users" not in project_tree and "user" not in project_tree["contributor"][contributor_id]
    assert bodies[1]["record"]["snapshot"][snapshot.id]["project"] == {"__tablename__": "project", "id": project.id}
    assert list(bodies[2]["record"]) == ["chartsubmission"]
    assert capsys.readouterr().err == ""


def test_a_user_record_is_itself_submitted(logged_in, database, bus):
    user = store(database, database.models.User(username="demo"))
    [body] = logged_in.bodies("/api/submit")
    assert list(body["record"]) == ["users"]
    assert list(body["record"]["users"]) == [str(user.id)]


def _as_json(tree):
    # What the record tree looks like once it has travelled as JSON: object keys are text.
    return {table: {str(key): data for key, data in records.items()} for table, records in tree.items()}


@pytest.mark.parametrize("status, written", [(200, False), (201, False), (204, False), (302, True), (400, True),
                                             (404, True), (500, True)])
def test_reply_statuses(logged_in, database, bus, capsys, status, written):
    logged_in.set_reply("/api/submit", status, b"", headers={"Location": "http://127.0.0.1:1/"})
    store(database, database.models.Project(name="p"))
    expected = FAILED_HTTP_ERROR_MESSAGE.format(url=logged_in.url, error_code=status) if written else ""
    assert capsys.readouterr().err == expected
    assert len(logged_in.bodies("/api/submit")) == 1


def test_the_failure_messages():
    assert FAILED_TO_SUBMIT_MESSAGE.format(url="https://d", error="boom") == (
        "\nI couldn't submit new data to the dashboard at https://d. The error was:\n\n    boom\n\n"
        "I will keep trying but won't show this message again.\n\n"
        "Consider logging out with vorq.logout() if you're no longer using a dashboard."
    )
    assert FAILED_HTTP_ERROR_MESSAGE.format(url="https://d", error_code=503) == (
        "\nI couldn't submit new data to the dashboard at https://d.\n\nThe server replied with error code 503\n\n"
        "I will keep trying but won't show this message again.\n\n"
        "Consider logging out with vorq.logout() if you're no longer using a dashboard."
    )


def test_an_unreachable_dashboard_is_reported_once(logged_in, database, bus, capsys):
    url = logged_in.url
    logged_in.close()
    for name in ("first", "second", "third"):
        store(database, database.models.Project(name=name))
    err = capsys.readouterr().err
    assert err.startswith("\nI couldn't submit new data to the dashboard at " + url + ". The error was:\n\n    ")
    assert err.count("I couldn't submit") == 1

    # Logged out, then in again to the same address (the state a new login leaves, set directly since
    # nothing answers there now): the same failure stays quiet.
    logout()
    saas.__dict__["__current_config"].update(server=url, token="good-token")
    store(database, database.models.Project(name="fourth"))
    assert capsys.readouterr().err == ""
    assert database.session.query(database.models.Project).count() == 4


def test_a_time_out_is_reported_like_a_connection_failure(logged_in, database, bus, capsys, monkeypatch):
    monkeypatch.setattr(transport, "DASHBOARD_TIMEOUT", 0.2)
    logged_in.set_reply("/api/submit", 200, delay=1.0)
    store(database, database.models.Project(name="first"))
    store(database, database.models.Project(name="second"))
    err = capsys.readouterr().err
    assert err.count("I couldn't submit new data") == 1
    assert "timed out" in err


def test_only_the_last_message_is_remembered(capsys):
    for message in ("one", "one", "two", "one", "one"):
        write_error(message)
    assert capsys.readouterr().err == "onetwoone"
    logout()
    write_error("one")
    assert capsys.readouterr().err == ""


def test_submitting_directly_while_logged_out_names_no_server(capsys):
    submit_data_to_server("http://127.0.0.1:1/api/submit", {"record": {}, "token": None})
    assert "dashboard at None. The error was:" in capsys.readouterr().err


def test_errors_other_than_the_requests_reach_the_caller(logged_in, database, monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("serializer failed")

    monkeypatch.setattr(saas, "create_object_tree", broken)
    with pytest.raises(RuntimeError, match="serializer failed"):
        submit_record_to_dashboard(database.models.Project(name="p"))
