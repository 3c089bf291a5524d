"""A stand-in for the dashboard service on 127.0.0.1 that records every request it receives.

It answers like the service: "/api/test-token" with 401 for an unknown token and else 200 and its own
database identity under "uuid"; "/api/submit" with 200; "/api/sync/project" and "/api/sync/snapshot"
with the lists held in `projects` and `snapshots` (by the body's "project" id); "/api/telemetry" with
200. Submissions and lists refuse a body without a known token with 401, as the service refuses them.
Any path can be given another status, body, reply headers or delay with `set_reply`.
"""
from __future__ import annotations

import json
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any, Dict, List, Optional


@dataclass
class Received:
    path: str
    headers: Dict[str, str]
    body: Any  # the decoded JSON body, or the raw bytes when it was not JSON


@dataclass
class Reply:
    status: int
    body: Any = None  # JSON value, or bytes sent as they are
    headers: Dict[str, str] = field(default_factory=dict)
    delay: float = 0.0


class DashboardStandIn:
    def __init__(self, tokens=("good-token",), uuid: str = "dashboard-database-id"):
        self.tokens = set(tokens)
        self.uuid = uuid
        self.projects: List[Any] = []
        self.snapshots: Dict[str, List[Any]] = {}
        self.received: List[Received] = []
        self._replies: Dict[str, Reply] = {}
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)
        self._thread.start()

    @property
    def url(self) -> str:
        host, port = self._server.server_address[:2]
        return "http://%s:%d" % (host, port)

    def set_reply(self, path: str, status: int, body: Any = None, headers: Optional[Dict[str, str]] = None,
                  delay: float = 0.0) -> None:
        self._replies[path] = Reply(status, body, dict(headers or {}), delay)

    def bodies(self, path: str) -> List[Any]:
        with self._lock:
            return [request.body for request in self.received if request.path == path]

    def wait_for(self, path: str, count: int, timeout: float = 5.0) -> List[Any]:
        """The bodies received on `path` once there are at least `count` of them (or at the time-out)."""
        deadline = time.monotonic() + timeout
        while len(self.bodies(path)) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.bodies(path)

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def _answer(self, path: str, body: Any) -> Reply:
        if path in self._replies:
            return self._replies[path]
        fields = body if isinstance(body, dict) else {}
        token = fields.get("token")
        known = isinstance(token, str) and token in self.tokens
        if path == "/api/telemetry":
            return Reply(200, {})
        if path not in ("/api/test-token", "/api/submit", "/api/sync/project", "/api/sync/snapshot"):
            return Reply(404, {"error": "not found"})
        if not known:
            return Reply(401, {"error": "invalid token"})
        if path == "/api/test-token":
            return Reply(200, {"uuid": self.uuid})
        if path == "/api/submit":
            return Reply(200)
        if path == "/api/sync/project":
            return Reply(200, {"projects": self.projects})
        return Reply(200, {"snapshots": self.snapshots.get(fields.get("project"), [])})

    def _handler_class(self):
        standin = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                try:
                    body = json.loads(raw.decode("utf-8"))
                except ValueError:
                    body = raw
                with standin._lock:
                    standin.received.append(Received(self.path, dict(self.headers), body))
                reply = standin._answer(self.path, body)
                if reply.delay:
                    time.sleep(reply.delay)
                payload = reply.body if isinstance(reply.body, bytes) else json.dumps(reply.body).encode("utf-8")
                try:
                    self.send_response(reply.status)
                    for name, value in reply.headers.items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client gave up waiting

            def log_message(self, format, *args):
                pass

        return Handler
