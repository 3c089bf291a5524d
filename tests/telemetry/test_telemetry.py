import enum
import sys
import time

import pytest

from vorq import telemetry
from vorq.db import events
from vorq.db.events import Events, handle_event, register_handler

REPORT_KEYS = ["event_name", "time", "uuid", "sid", "interactive"]


class ScanType_(enum.Enum):
    BIAS_METRICS = 1


class Record:
    __tablename__ = "project"

    def __init__(self, record_id="row-id"):
        self.id = record_id
        self.secret = "never reported"


def switch(database, value):
    models = database.models
    models.Config.set(database.session, models.Config.TELEMETRY_ENABLED, value)


def test_a_fresh_database_reads_off_and_posts_nothing(database, endpoint):
    assert telemetry.is_telemetry_enabled() is False
    assert telemetry.api_event_telemetry in events.GLOBAL_HANDLERS
    assert telemetry.UUID == database.installation_id
    telemetry.send_telemetry("library-startup")
    handle_event(Events.PROJECT_CREATED, Record())
    telemetry.send_telemetry("library-exit")
    assert endpoint.reports() == []


@pytest.mark.parametrize("stored, switch_value", [(True, True), ("yes", "yes"), (False, False), (0, False),
                                                  ("", False), (None, False)])
def test_the_stored_switch(database, stored, switch_value):
    switch(database, stored)
    assert telemetry.is_telemetry_enabled() == switch_value
    assert type(telemetry.is_telemetry_enabled()) is type(switch_value)


def test_the_switch_is_read_from_the_database_once(database):
    assert telemetry.is_telemetry_enabled() is False
    switch(database, True)
    assert telemetry.is_telemetry_enabled() is False


def test_enabling_stores_the_switch_and_reports_it(database, endpoint, capsys):
    telemetry.is_telemetry_enabled()
    telemetry.enable_telemetry()
    models = database.models
    assert models.Config.get(database.session, models.Config.TELEMETRY_ENABLED) is True
    [report] = endpoint.reports()
    assert list(report) == REPORT_KEYS + ["vorq_version", "python_version", "platform"]
    assert report["event_name"] == "telemetry-enabled"
    assert report["uuid"] == database.installation_id
    assert report["sid"] == telemetry.SID and len(report["sid"]) == 22
    assert report["interactive"] is False
    assert report["vorq_version"] == "1.6.0"
    assert report["python_version"] == "%d.%d.%d" % sys.version_info[:3]
    assert report["platform"] == sys.platform
    assert abs(report["time"] - time.mktime(time.gmtime())) < 5
    assert capsys.readouterr().out == ""


def test_enabling_interactively_thanks_the_user(database, endpoint, capsys, monkeypatch):
    monkeypatch.setattr(sys, "ps1", ">>> ", raising=False)
    telemetry.enable_telemetry()
    assert capsys.readouterr().out == "Thanks. Telemetry can be disabled with `vorq.disable_telemetry()`\n"
    assert endpoint.reports()[0]["interactive"] is True


def test_bus_events_are_reported_by_name_and_value_only(database, endpoint):
    switch(database, True)
    assert telemetry.is_telemetry_enabled() is True
    scan = Record("scan-7")

    def scan_started(snapshot, details, scan_type):
        details["scan"] = scan

    register_handler(Events.SCAN_STARTED, scan_started)
    handle_event(Events.DB_RECORD_CREATED, Record())
    handle_event(Events.SCAN_STARTED, object(), {}, ScanType_.BIAS_METRICS)
    handle_event(Events.SCAN_FINISHED, object(), scan, [], "scan_bias_metrics")
    handle_event(Events.PROJECT_CREATED, Record())
    handle_event(Events.SCAN_FINISHED, object())
    handle_event(Events.DB_RECORD_CREATED)

    reports = endpoint.reports()
    assert [(r["event_name"], r["value"]) for r in reports] == [
        ("db-record-created", "project"),
        ("start-scan-ScanType_.BIAS_METRICS", "scan-7"),
        ("finish-scan", "scan-7"),
        ("project-created", None),
        ("finish-scan", None),
        ("db-record-created", None),
    ]
    assert all(list(r) == REPORT_KEYS + ["value"] for r in reports)


def test_only_text_and_numbers_are_reported_as_values(database, endpoint):
    switch(database, True)
    telemetry.is_telemetry_enabled()

    class Scan:
        id = Record()

    handle_event(Events.SCAN_FINISHED, object(), Scan())
    assert [r["value"] for r in endpoint.reports()] == [None]


def test_events_are_named_even_while_off(database, endpoint):
    telemetry.is_telemetry_enabled()
    with pytest.raises(IndexError):
        handle_event(Events.SCAN_STARTED, object(), {})
    assert endpoint.reports() == []


def test_disabling_stores_the_switch_and_unhooks_the_bus(database, endpoint):
    switch(database, True)
    telemetry.is_telemetry_enabled()
    telemetry.disable_telemetry()
    telemetry.disable_telemetry()
    models = database.models
    assert models.Config.get(database.session, models.Config.TELEMETRY_ENABLED) is False
    handle_event(Events.PROJECT_CREATED, Record())
    assert endpoint.reports() == []

    # Switched on again in the same process, direct reports go out but bus events stay unreported.
    telemetry.enable_telemetry()
    handle_event(Events.SCAN_FINISHED, object(), Record("scan-1"))
    assert [r["event_name"] for r in endpoint.reports()] == ["telemetry-enabled"]
    telemetry.send_telemetry("library-exit")
    assert [r["event_name"] for r in endpoint.reports()] == ["telemetry-enabled", "library-exit"]


def test_the_exit_report_is_synchronous_and_counts_whole_seconds(database, endpoint, monkeypatch):
    switch(database, True)
    monkeypatch.setattr(telemetry, "START_TIME", time.time() - 2.7)
    telemetry.send_telemetry("library-exit", value=99, extra="kept")
    [report] = endpoint.bodies("/api/telemetry")
    assert report["event_name"] == "library-exit"
    assert report["value"] == 2
    assert list(report) == REPORT_KEYS + ["value", "extra"]


def test_keywords_replace_the_standard_keys_in_place(database, endpoint):
    switch(database, True)
    telemetry.send_telemetry("custom", sid="mine", value=1)
    [report] = endpoint.reports()
    assert list(report) == REPORT_KEYS + ["value"]
    assert report["sid"] == "mine"


def test_an_unreachable_endpoint_is_ignored_and_bounded(database, endpoint, monkeypatch):
    switch(database, True)
    monkeypatch.setattr(telemetry, "REQUEST_TIMEOUT", 0.2)
    endpoint.set_reply("/api/telemetry", 200, {}, delay=2.0)
    started = time.monotonic()
    telemetry.send_telemetry("library-exit")
    assert time.monotonic() - started < 1.5
    monkeypatch.setattr(telemetry, "SERVER_ENDPOINT", "http://127.0.0.1:1/api/telemetry")
    telemetry.send_telemetry("library-startup")
    telemetry.send_telemetry("library-exit")
    telemetry.THREADPOOL.submit(lambda: None).result()


def test_error_statuses_and_redirects_are_ignored(database, endpoint):
    switch(database, True)
    endpoint.set_reply("/api/telemetry", 307, {}, headers={"Location": "http://127.0.0.1:1/"})
    telemetry.send_telemetry("library-exit")
    assert len(endpoint.bodies("/api/telemetry")) == 1
