"""The one way this package posts JSON to a web service (the dashboard and the telemetry endpoint)."""
from __future__ import annotations

import ipaddress
import re
from typing import Any, Optional
from urllib.parse import ParseResult

import requests

# Seconds to wait for connecting and for the reply of a dashboard request; the service runs on the
# user's network, so a hung request must end rather than stall the user's scan.
DASHBOARD_TIMEOUT = 30.0

_OBJECT_ADDRESS = re.compile(r" at 0x[0-9a-fA-F]+")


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


def may_carry_token(address: ParseResult) -> bool:
    """Whether a login token may be sent to `address`.

    Plain HTTP is refused unless the host is a loopback address, where nothing leaves the machine. Other
    schemes pass here; the HTTP client refuses those itself.
    """
    if address.scheme != "http":
        return True
    host = address.hostname or ""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def request_error_text(error: Exception) -> str:
    """The text of an HTTP client error without the memory addresses some client versions put in it,
    so that the same failure gives the same text every time."""
    return _OBJECT_ADDRESS.sub("", str(error))
