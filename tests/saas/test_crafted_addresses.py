import pytest

from vorq.saas import LoginError, get_server_config, login
from vorq.saas import _transport as transport
from vorq.saas.fetch import fetch_item

AMBIGUOUS = ("Refusing to send the token: the dashboard address holds user information, a backslash or a blank "
             "in its host part")


@pytest.fixture
def sent(monkeypatch):
    """Every request the HTTP client was asked to send."""
    requests_made = []
    monkeypatch.setattr(transport.requests, "post", lambda *args, **kwargs: requests_made.append(args))
    return requests_made


@pytest.mark.parametrize(
    "address",
    [
        "http://evil.example.com\\@127.0.0.1/",  # the client sends to evil.example.com, urlparse sees 127.0.0.1
        "https://dashboard.example.com\\@other.example.com",
        "http://vorq:s3cret@127.0.0.1:8000",
        "http://127.0.0.1 @evil.example.com/",
        "http://127.0.0.1\t.evil.example.com/",
        "  http://127.0.0.1\\x",
    ],
)
def test_addresses_read_differently_by_url_parsers_are_refused_unsent(database, sent, address):
    with pytest.raises(LoginError) as caught:
        login(address, "good-token")
    assert caught.value.args == (AMBIGUOUS,)
    assert sent == []
    assert get_server_config() == (None, None)


@pytest.mark.parametrize(
    "address, allowed",
    [
        ("http://evil.example.com\\@127.0.0.1/api/test-token", False),
        ("  http://127.0.0.1:8000/api/test-token", True),
        ("HTTP://LOCALHOST:3000/api/test-token", True),
        ("http://127.0.0.1.evil.example.com/api/test-token", False),
    ],
)
def test_the_host_checked_is_the_host_the_http_client_sends_to(address, allowed):
    assert transport.may_carry_token(address) is allowed


def test_a_listing_reply_that_is_not_json_says_so(logged_in):
    logged_in.set_reply("/api/sync/project", 200, b"<html></html>")
    with pytest.raises(ValueError, match="^Invalid response from the dashboard$"):
        fetch_item("/api/sync/project", "projects", [])
