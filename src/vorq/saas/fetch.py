from __future__ import annotations

import urllib.parse
from typing import Any, Dict, Optional

from vorq.saas._login_state import get_server_config, is_logged_in
from vorq.saas._transport import json_reply, post_json


def fetch_item(url: str, key: str, default=None, args: Optional[Dict[str, str]] = None) -> Optional[Any]:
    """Get an item from the server if logged in

    Arguments:
        url: Relative URL on the remote server
        key: Key to get from the response
        default: Default value to return if invalid or not logged in.
        args: Further members of the request body

    Returns:
        value or <default>
    """
    if not is_logged_in():
        return default
    server, token = get_server_config()
    address = urllib.parse.urljoin(server, url)
    body: Dict[str, Any] = {"token": token}
    if args is not None:
        body.update(args)
    response = post_json(address, body)
    if response.status_code != 200:
        return default
    reply = json_reply(response)
    if isinstance(reply, dict) and key in reply:
        return reply[key]
    return default
