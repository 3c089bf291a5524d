"""Telemetry over the life of whole processes: what import, start-up and exit post."""
import subprocess
import sys
import textwrap

import pytest

from helpers.dashboard_standin import DashboardStandIn
from helpers.subprocess_env import python_environment



@pytest.fixture
def endpoint():
    standin = DashboardStandIn()
    yield standin
    standin.close()


def run(script, tmp_path, endpoint, *args):
    environment = python_environment(
        VORQ_DSN="sqlite:///" + str(tmp_path / "process.db"),
        VORQ_TELEMETRY_ENDPOINT=endpoint.url + "/api/telemetry",
    )
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], cwd=str(tmp_path),
                               env=environment, capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def test_importing_the_package(tmp_path, endpoint):
    output = run("import vorq; print(vorq.__version__, len(vorq.__all__))", tmp_path, endpoint)
    assert output.splitlines()[-1] == "1.6.0 34"
    assert endpoint.received == []

    run("import vorq; vorq.enable_telemetry()", tmp_path, endpoint)
    run("import vorq", tmp_path, endpoint)
    assert [report["event_name"] for report in endpoint.bodies("/api/telemetry")] == [
        "telemetry-enabled", "library-exit", "library-startup", "library-exit"]
    start_up, exit_ = endpoint.bodies("/api/telemetry")[2:]
    assert start_up["sid"] == exit_["sid"] and exit_["value"] == 0

    # A second import in the same process runs nothing again.
    before = len(endpoint.received)
    assert run("import vorq, importlib; importlib.import_module('vorq'); print('ok')", tmp_path, endpoint).split() == ["ok"]
    assert len(endpoint.received) == before + 2


HINT = "Help improve our product: Call `vorq.enable_telemetry()` to provide\nanonymous library usage statistics.\n        \n"


def test_interactive_import_prints_the_hint_only_while_telemetry_is_off(tmp_path, endpoint):
    def interactive_import(lines="import vorq\n"):
        completed = subprocess.run([sys.executable, "-i", "-q"], input=lines, cwd=str(tmp_path),
                                   env=python_environment(VORQ_DSN="sqlite:///" + str(tmp_path / "i.db"),
                                                          VORQ_TELEMETRY_ENDPOINT=endpoint.url + "/api/telemetry"),
                                   capture_output=True, text=True, timeout=60)
        assert completed.returncode == 0, completed.stderr
        return completed.stdout

    assert interactive_import() == HINT
    assert interactive_import("import vorq\nvorq.enable_telemetry()\n").startswith(HINT)
    assert interactive_import() == ""


def test_the_endpoint_is_a_setting_with_a_development_default(tmp_path, endpoint):
    script = "import vorq.telemetry as t; print(t.SERVER_ENDPOINT)"
    assert run(script, tmp_path, endpoint).splitlines()[-1] == endpoint.url + "/api/telemetry"
    environment_without = python_environment(VORQ_DSN="sqlite:///" + str(tmp_path / "x.db"))
    environment_without.pop("VORQ_TELEMETRY_ENDPOINT", None)
    completed = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), env=environment_without,
                               capture_output=True, text=True, timeout=60, check=True)
    # Run from its source files, the package reports to a development server on this machine.
    assert completed.stdout.splitlines()[-1] == "http://localhost:3000/api/telemetry"


def test_inside_the_dashboard_service_the_switch_is_never_read(tmp_path, endpoint):
    script = """
        import sys, types
        sys.modules["vorq_web_api"] = types.ModuleType("vorq_web_api")
        import vorq.telemetry as telemetry
        from vorq.db import events
        from helpers.local_database import open_database

        print(telemetry.is_telemetry_enabled())
        open_database(sys.argv[1])
        telemetry.enable_telemetry()
        print(telemetry.api_event_telemetry in events.GLOBAL_HANDLERS)
        telemetry.THREADPOOL.shutdown(wait=True)
    """
    assert run(script, tmp_path, endpoint, str(tmp_path / "local.db")).splitlines()[-2:] == ["False", "False"]
    expected = [("telemetry-enabled", None), ("library-exit", None)]  # the exit event: registered by the package entry
    reports = endpoint.bodies("/api/telemetry")
    assert [(report["event_name"], report["uuid"]) for report in reports] == expected
