import pytest
import requests

import vorq.saas as saas
from vorq.saas import LoginError, get_server_config, is_logged_in, login, login_using_token, logout
from vorq.saas import _transport as transport
from helpers.dashboard_standin import DashboardStandIn

SUCCESS = "Connection successful. Projects and pipelines will be displayed in the dashboard. \U0001F600"


@pytest.mark.parametrize("suffix", ["", "/", "/projects/7?tab=issues#top"])
def test_login_keeps_the_base_address_and_posts_only_the_token(dashboard, database, suffix):
    assert login(dashboard.url + suffix, "good-token") == SUCCESS
    assert is_logged_in() is True
    assert get_server_config() == (dashboard.url, "good-token")
    [request] = dashboard.received
    assert request.path == "/api/test-token"
    assert request.body == {"token": "good-token"}
    assert "Authorization" not in request.headers


def test_the_token_is_sent_and_kept_exactly_as_given(dashboard, database):
    dashboard.tokens.add("")
    login(dashboard.url, "")
    assert get_server_config() == (dashboard.url, "")
    assert dashboard.bodies("/api/test-token") == [{"token": ""}]


@pytest.mark.parametrize(
    "status, body, message",
    [
        (401, {"error": "no"}, "Invalid authentication token"),
        (500, {}, "Server Error: 500 (Is the server accesible? Is the URL correct?)."),
        (201, {"uuid": "x"}, "Server Error: 201 (Is the server accesible? Is the URL correct?)."),
        (204, b"", "Server Error: 204 (Is the server accesible? Is the URL correct?)."),
        (200, {"id": "no uuid here"}, "Invalid response from the dashboard"),
    ],
)
def test_refused_login_leaves_an_earlier_login_in_force(dashboard, database, status, body, message):
    login(dashboard.url, "good-token")
    dashboard.set_reply("/api/test-token", status, body)
    with pytest.raises(LoginError) as caught:
        login(dashboard.url + "/other", "other-token")
    assert caught.value.args == (message,)
    assert get_server_config() == (dashboard.url, "good-token")


def test_unknown_token_is_refused(dashboard, database):
    with pytest.raises(LoginError, match="^Invalid authentication token$"):
        login(dashboard.url, "wrong-token")
    assert get_server_config() == (None, None)


@pytest.mark.parametrize("body", [b"<html>dashboard</html>", b"", b'"uuid is here"', b'["uuid"]', b"42"])
def test_a_reply_that_is_not_a_json_object_is_an_invalid_response(dashboard, database, body):
    dashboard.set_reply("/api/test-token", 200, body)
    with pytest.raises(LoginError) as caught:
        login(dashboard.url, "good-token")
    assert caught.value.args == ("Invalid response from the dashboard",)
    assert not is_logged_in()


def test_logging_in_to_the_local_database_itself_is_refused(dashboard, database):
    dashboard.uuid = database.installation_id
    with pytest.raises(LoginError, match="^Cannot login to the same database!$"):
        login(dashboard.url, "good-token")
    assert not is_logged_in()


@pytest.mark.parametrize("local_id", [None, 12345])
def test_a_local_installation_id_that_is_not_text_is_an_error(dashboard, database, local_id):
    models = database.models
    models.Config.set(database.session, models.Config.UUID, local_id)
    with pytest.raises(ValueError, match="^UUID must be a string$"):
        login(dashboard.url, "good-token")
    assert not is_logged_in()


def test_a_remote_id_that_is_not_text_never_equals_the_local_one(dashboard, database):
    dashboard.set_reply("/api/test-token", 200, {"uuid": 42})
    assert login(dashboard.url, "good-token") == SUCCESS


def test_redirects_are_not_followed(dashboard, database):
    elsewhere = DashboardStandIn()
    try:
        dashboard.set_reply("/api/test-token", 307, {}, headers={"Location": elsewhere.url + "/api/test-token"})
        with pytest.raises(LoginError, match=r"^Server Error: 307 "):
            login(dashboard.url, "good-token")
        assert elsewhere.received == []
    finally:
        elsewhere.close()


@pytest.mark.parametrize(
    "address, base",
    [
        ("http://127.0.0.1:1", "http://127.0.0.1:1"),  # nothing listens there
        ("ftp://dashboard.example.com/x", "ftp://dashboard.example.com"),
        ("dashboard.example.com", "://"),
    ],
)
def test_addresses_the_client_cannot_reach(database, address, base):
    with pytest.raises(LoginError) as caught:
        login(address, "good-token")
    assert caught.value.args[0].startswith("Failed to connect to " + base + ": ")
    assert isinstance(caught.value.__cause__, requests.RequestException)


def test_a_login_that_times_out_fails_to_connect(dashboard, database, monkeypatch):
    monkeypatch.setattr(transport, "DASHBOARD_TIMEOUT", 0.2)
    dashboard.set_reply("/api/test-token", 200, {"uuid": "x"}, delay=1.0)
    with pytest.raises(LoginError, match="^Failed to connect to " + dashboard.url + ": .*timed out"):
        login(dashboard.url, "good-token")


@pytest.mark.parametrize("address", ["http://dashboard.example.com", "http://10.1.2.3:8000/",
                                     "http://localhost.example.com"])
def test_the_token_never_travels_over_plain_http_beyond_this_machine(database, monkeypatch, address):
    sent = []
    monkeypatch.setattr(transport.requests, "post", lambda *args, **kwargs: sent.append(args))
    with pytest.raises(LoginError, match="^Refusing to send the token to http://.* over plain HTTP"):
        login(address, "good-token")
    assert sent == []


@pytest.mark.parametrize(
    "address, allowed",
    [
        ("https://dashboard.example.com", True),
        ("http://localhost:3000", True),
        ("http://127.0.0.1", True),
        ("http://127.8.9.10:80", True),
        ("http://[::1]:8000", True),
        ("http://[::2]:8000", False),
        ("http://dashboard.example.com", False),
        ("http://", False),
    ],
)
def test_where_a_token_may_go(address, allowed):
    assert transport.may_carry_token(address) is allowed


def test_logout_forgets_the_login(dashboard, database):
    logout()
    assert get_server_config() == (None, None)
    login(dashboard.url, "good-token")
    assert logout() is None
    assert get_server_config() == (None, None)
    assert is_logged_in() is False


def test_scoped_login_ends_with_the_block_whatever_happened(dashboard, database):
    login(dashboard.url, "good-token")
    with login_using_token(dashboard.url, "good-token") as message:
        assert message == SUCCESS
        assert is_logged_in()
    assert get_server_config() == (None, None)

    with pytest.raises(KeyError):
        with login_using_token(dashboard.url, "good-token"):
            raise KeyError("from the block")
    assert not is_logged_in()

    login(dashboard.url, "good-token")
    ran = []
    with pytest.raises(LoginError, match="^Invalid authentication token$"):
        with login_using_token(dashboard.url, "wrong-token"):
            ran.append(True)
    assert ran == []
    assert get_server_config() == (None, None)


def test_login_error_is_a_plain_exception():
    assert LoginError.__bases__ == (Exception,)
    assert "LoginError" in dir(saas)
