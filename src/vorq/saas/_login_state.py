"""The dashboard login of this process: which server, with which token.

Kept apart from the login itself so that the readers of the state (the dashboard look-ups that
projects and snapshots make) need nothing of the client that writes it.
"""
from __future__ import annotations

from typing import Dict, Optional, Tuple

__all__ = ["get_server_config", "is_logged_in"]

# The login lives in memory for the life of the process only; nothing of it is stored. Only `login`
# and `logout` of `vorq.saas` write it, and they change its two entries in place.
__current_config: Dict[str, Optional[str]] = {"server": None, "token": None}


def is_logged_in() -> bool:
    """Are we logged in?"""
    return __current_config["server"] is not None


def get_server_config() -> Tuple[Optional[str], Optional[str]]:
    """Return (server, token)"""
    return __current_config["server"], __current_config["token"]
