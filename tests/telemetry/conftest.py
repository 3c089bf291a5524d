import sys
from concurrent.futures import ThreadPoolExecutor

import pytest
from helpers.shared_state import empty_bus

from vorq import telemetry
from helpers.dashboard_standin import DashboardStandIn
from helpers.local_database import open_database


@pytest.fixture
def database(tmp_path, monkeypatch):
    db = open_database(str(tmp_path / "local.db"), monkeypatch.setattr)
    yield db
    db.close()


@pytest.fixture(autouse=True)
def fresh_process(monkeypatch):
    """The telemetry state of a process that has not read the switch yet, a bus of the test's own, a
    non-interactive interpreter, and one worker so that reports arrive in the order they were made."""
    monkeypatch.setattr(telemetry, "__enabled", None)
    monkeypatch.setattr(telemetry, "UUID", None)
    empty_bus(monkeypatch)
    monkeypatch.delattr(sys, "ps1", raising=False)
    pool = ThreadPoolExecutor(max_workers=1)
    monkeypatch.setattr(telemetry, "THREADPOOL", pool)
    yield
    pool.shutdown(wait=True)


class Endpoint(DashboardStandIn):
    def reports(self):
        """Every report received once the reports handed to the pool so far have been posted."""
        telemetry.THREADPOOL.submit(lambda: None).result()
        return self.bodies("/api/telemetry")


@pytest.fixture
def endpoint(monkeypatch):
    standin = Endpoint()
    monkeypatch.setattr(telemetry, "SERVER_ENDPOINT", standin.url + "/api/telemetry")
    yield standin
    standin.close()

