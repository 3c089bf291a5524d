import pytest
import requests

from vorq.saas import _transport as transport
from vorq.saas.fetch import fetch_item

PROJECTS = [{"id": "P1", "name": "Loan approvals"}, {"id": "P2", "name": "Churn"}]


def test_logged_out_the_default_itself_comes_back_without_a_request(dashboard):
    default = []
    assert fetch_item("/api/sync/project", "projects", default) is default
    assert dashboard.received == []


def test_the_two_lists(logged_in):
    logged_in.projects = PROJECTS
    logged_in.snapshots = {"P1": [{"id": "S1"}], "P2": [{"id": "S2"}, {"id": "S3"}]}
    assert fetch_item("/api/sync/project", "projects", []) == PROJECTS
    assert fetch_item("/api/sync/snapshot", "snapshots", [], {"project": "P2"}) == [{"id": "S2"}, {"id": "S3"}]
    assert [request.path for request in logged_in.received] == ["/api/sync/project", "/api/sync/snapshot"]
    assert [request.body for request in logged_in.received] == [{"token": "good-token"},
                                                                {"token": "good-token", "project": "P2"}]


@pytest.mark.parametrize(
    "status, body, expected",
    [
        (200, {"projects": None}, None),
        (200, [PROJECTS], "default"),
        (200, {"snapshots": []}, "default"),
        (200, "projects", "default"),
        (401, {"projects": PROJECTS}, "default"),
        (404, {"projects": PROJECTS}, "default"),
        (500, b"not json", "default"),
        (201, {"projects": PROJECTS}, "default"),
        (302, {"projects": PROJECTS}, "default"),
    ],
)
def test_replies_that_are_not_the_list_give_the_default(logged_in, status, body, expected):
    logged_in.set_reply("/api/sync/project", status, body, headers={"Location": logged_in.url + "/elsewhere"})
    default = []
    result = fetch_item("/api/sync/project", "projects", default)
    assert result is (default if expected == "default" else expected)
    assert [request.path for request in logged_in.received] == ["/api/sync/project"]


def test_a_200_reply_that_is_not_json_reaches_the_caller(logged_in):
    logged_in.set_reply("/api/sync/project", 200, b"<html></html>")
    with pytest.raises(ValueError):
        fetch_item("/api/sync/project", "projects", [])


def test_request_failures_reach_the_caller(logged_in, monkeypatch):
    monkeypatch.setattr(transport, "DASHBOARD_TIMEOUT", 0.2)
    logged_in.set_reply("/api/sync/project", 200, {"projects": []}, delay=1.0)
    with pytest.raises(requests.Timeout):
        fetch_item("/api/sync/project", "projects", [])
    logged_in.close()
    with pytest.raises(requests.ConnectionError):
        fetch_item("/api/sync/project", "projects", [])


def test_args_come_after_the_token_and_may_replace_it(logged_in):
    fetch_item("/api/sync/snapshot", "snapshots", [], {"token": "other", "project": "P1"})
    assert logged_in.received[0].body == {"token": "other", "project": "P1"}
