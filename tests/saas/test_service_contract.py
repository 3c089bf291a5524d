"""The four requests of the dashboard service interface, each as the client makes it and as the
stand-in receives it: one POST of a JSON body to the login's base address joined with the path, the
token in the body, no headers beyond those the HTTP client sends by itself; and what the client
makes of the service's refusal of a token it does not know."""
import pytest

import vorq.saas as saas
from vorq.saas import LoginError, submit_record_to_dashboard
from vorq.saas.fetch import fetch_item

# What the HTTP client sends with every request of its own accord.
CLIENT_HEADERS = {"host", "user-agent", "accept-encoding", "accept", "connection", "content-length", "content-type"}


def login(dashboard, database):
    return saas.login(dashboard.url + "/some/page?x=1", "good-token")


def submit(dashboard, database):
    project = database.models.Project(name="Loan approvals")
    database.session.add(project)
    database.session.commit()
    return submit_record_to_dashboard(project)


def projects(dashboard, database):
    return fetch_item("/api/sync/project", "projects", [])


def snapshots(dashboard, database):
    return fetch_item("/api/sync/snapshot", "snapshots", [], {"project": "P1"})


REQUESTS = [
    ("/api/test-token", login, lambda body: body == {"token": "good-token"}),
    ("/api/submit", submit, lambda body: list(body) == ["record", "token"] and body["token"] == "good-token"
     and "project" in body["record"]),
    ("/api/sync/project", projects, lambda body: body == {"token": "good-token"}),
    ("/api/sync/snapshot", snapshots, lambda body: body == {"token": "good-token", "project": "P1"}),
]


@pytest.mark.parametrize("path, make, expected_body", REQUESTS, ids=[path for path, _, _ in REQUESTS])
def test_each_request_is_one_json_post_of_the_token(dashboard, database, path, make, expected_body):
    if path != "/api/test-token":
        saas.login(dashboard.url, "good-token")
        dashboard.received.clear()
    make(dashboard, database)
    [request] = dashboard.received
    assert request.path == path
    assert expected_body(request.body)
    headers = {name.lower(): value for name, value in request.headers.items()}
    assert set(headers) <= CLIENT_HEADERS
    assert headers["content-type"] == "application/json"


def test_the_replies_relied_on(dashboard, database):
    dashboard.projects = [{"id": "P1", "name": "Loan approvals"}]
    dashboard.snapshots = {"P1": [{"id": "S1"}]}
    assert login(dashboard, database).startswith("Connection successful.")
    assert saas.get_server_config() == (dashboard.url, "good-token")
    assert projects(dashboard, database) == dashboard.projects
    assert snapshots(dashboard, database) == [{"id": "S1"}]


def test_a_token_the_service_does_not_know(dashboard, database, capsys):
    with pytest.raises(LoginError, match="Invalid authentication token"):
        saas.login(dashboard.url, "stale-token")
    # A login whose token the service stops knowing afterwards: submissions are refused with 401 and
    # reported, the lists come back as the caller's default.
    saas.login(dashboard.url, "good-token")
    dashboard.tokens.clear()
    submit(dashboard, database)
    assert "error code 401" in capsys.readouterr().err
    default = []
    assert fetch_item("/api/sync/project", "projects", default) is default
    assert snapshots(dashboard, database) == []
