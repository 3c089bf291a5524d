import gc

import pytest

from vorq.db.events import Events, add_global_handler, handle_event, register_handler, remove_global_handler


def test_dispatch_order_and_arguments(bus):
    calls = []

    def local(*args):
        calls.append(("local", args))

    def everything(*args):
        calls.append(("global", args))

    register_handler(Events.PROJECT_CREATED, local)
    register_handler(Events.PROJECT_CREATED, local)
    add_global_handler(everything)
    assert handle_event(Events.PROJECT_CREATED, "p", 1) is None
    assert calls == [("local", ("p", 1)), ("global", (Events.PROJECT_CREATED, "p", 1))]

    calls.clear()
    handle_event(Events.SCAN_STARTED)
    assert calls == [("global", (Events.SCAN_STARTED,))]
    assert len(bus.EVENT_HANDLERS[Events.SCAN_STARTED]) == 0

    # A text value is not the member: only the global handlers see it.
    calls.clear()
    handle_event("project-created", "p")
    assert calls == [("global", ("project-created", "p"))]
    assert Events.PROJECT_CREATED != "project-created"


def test_one_handler_for_many_events_and_removal(bus):
    seen = []

    def handler(record):
        seen.append(record)

    for event in (Events.DB_RECORD_CREATED, Events.SUMMARY_CREATED, Events.DATA_PROFILE_CREATED):
        register_handler(event, handler)
        handle_event(event, event.value)
    assert seen == ["db-record-created", "summary-created", "data-profile-created"]
    add_global_handler(handler)
    assert remove_global_handler(handler) is True
    assert remove_global_handler(handler) is False


def test_weak_registration_and_failing_handler(bus):
    calls = []

    class Listener:
        def __call__(self, *args):
            calls.append(args)

    register_handler(Events._TEST, Listener())
    gc.collect()
    handle_event(Events._TEST, 1)
    assert calls == []

    def failing(*args):
        raise RuntimeError("boom")

    add_global_handler(calls.append)
    register_handler(Events._TEST2, failing)
    with pytest.raises(RuntimeError, match="boom"):
        handle_event(Events._TEST2)
    assert calls == []
    assert [member.value for member in Events][-2:] == ["test-event", "test-event-2"]
