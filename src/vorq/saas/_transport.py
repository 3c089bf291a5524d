"""The one way this package posts JSON to a web service (the dashboard and the telemetry endpoint)."""
from __future__ import annotations

import ipaddress
import re
from typing import Any, Optional

import requests
from urllib3.util import parse_url

# Seconds to wait for connecting and for the reply of a dashboard request; the service runs on the
# user's network, so a hung request must end rather than stall the user's scan.
DASHBOARD_TIMEOUT = 30.0

_OBJECT_ADDRESS = re.compile(r" at 0x[0-9a-fA-F]+")

# What stands between "scheme://" and the first "/", "?" or "#" of an address. URL parsers disagree on
# where the host of `http://a\\@b/` ends, so such an address is refused rather than read either way.
_AUTHORITY = re.compile(r"^\s*[A-Za-z][A-Za-z0-9+.-]*://(?P<authority>[^/?#]*)")

INVALID_REPLY_MESSAGE = "Invalid response from the dashboard"


def post_json(url: str, body: Any, timeout: Optional[float] = None) -> requests.Response:
    """POST `body` as JSON to `url` and return the reply.

    Redirects are not followed: the bodies carry the login token or the installation id, and following a
    redirect would post them again to wherever the reply points.
    """
    return requests.post(
        url,
        json=body,
        timeout=DASHBOARD_TIMEOUT if timeout is None else timeout,
        allow_redirects=False,
    )


def has_ambiguous_authority(url: str) -> bool:
    """Whether the host part of `url` holds user information, a backslash or a blank: text that one
    URL parser reads as part of the host and another as user name or path."""
    match = _AUTHORITY.match(url)
    authority = match.group("authority") if match else ""
    return "@" in authority or "\\" in authority or any(character.isspace() for character in authority)


def may_carry_token(url: str) -> bool:
    """Whether a login token may be posted to `url`.

    Plain HTTP is refused unless the host is a loopback address, where nothing leaves the machine. Other
    schemes pass here; the HTTP client refuses those itself. The host is read the way the HTTP client
    reads it when it sends the request, so that the host checked is the host the token goes to.
    """
    try:
        # The client's own preparation: leading blanks dropped, then its URL parser.
        target = parse_url(url.lstrip())
    except ValueError:
        return False
    if target.scheme != "http":
        return True
    host = (target.host or "").strip("[]")
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def json_reply(response: requests.Response) -> Any:
    """The decoded JSON body of a dashboard reply; a body that is not JSON is a value error saying so."""
    try:
        return response.json()
    except ValueError as error:
        raise ValueError(INVALID_REPLY_MESSAGE) from error


def request_error_text(error: Exception) -> str:
    """The text of an HTTP client error without the memory addresses some client versions put in it,
    so that the same failure gives the same text every time."""
    return _OBJECT_ADDRESS.sub("", str(error))
