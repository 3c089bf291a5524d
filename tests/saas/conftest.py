import pytest

import vorq.saas as saas
from helpers.dashboard_standin import DashboardStandIn
from helpers.local_database import open_database


@pytest.fixture
def database(tmp_path, monkeypatch):
    db = open_database(str(tmp_path / "local.db"), monkeypatch.setattr)
    yield db
    db.close()


@pytest.fixture
def dashboard():
    standin = DashboardStandIn()
    yield standin
    standin.close()


@pytest.fixture(autouse=True)
def logged_out(monkeypatch):
    """Every test starts logged out with no failure written yet, and leaves the process so."""
    monkeypatch.setattr(saas, "__last_error", None)
    saas.logout()
    yield
    saas.logout()


@pytest.fixture
def logged_in(dashboard, database):
    saas.login(dashboard.url, "good-token")
    dashboard.received.clear()
    return dashboard
