import os

import pytest

from vorq.utils import thread_count


@pytest.mark.parametrize("value, expected", [("1", 1), ("3", 3), ("16", 16), ("007", 7)])
def test_the_variable_sets_the_threads_at_every_call(monkeypatch, value, expected):
    monkeypatch.setenv("VORQ_THREADS", "2")
    assert thread_count() == 2
    monkeypatch.setenv("VORQ_THREADS", value)
    assert thread_count() == expected


@pytest.mark.parametrize("value", ["0", "-2", "", " 4", "4.0", "+4", "four", "\u0664", "1_0"])
def test_a_value_that_is_not_a_positive_integer_is_refused(monkeypatch, value):
    monkeypatch.setenv("VORQ_THREADS", value)
    with pytest.raises(ValueError, match="VORQ_THREADS must be a positive integer"):
        thread_count()


@pytest.mark.parametrize("value, expected", [("4096", 4096), ("0004096", 4096)])
def test_a_count_up_to_the_bound_is_taken(monkeypatch, value, expected):
    monkeypatch.setenv("VORQ_THREADS", value)
    assert thread_count() == expected


@pytest.mark.parametrize("value", ["4097", "99999999999999999999",
                                   pytest.param("9" * 5000, id="5000 nines"),
                                   pytest.param("1" + "0" * 4400, id="1 and 4400 zeros")])
def test_a_count_beyond_the_bound_is_refused_naming_the_variable_and_the_bound(monkeypatch, value):
    # The core takes the count as a C integer: a larger one would fail only there, deep inside a scan.
    monkeypatch.setenv("VORQ_THREADS", value)
    with pytest.raises(ValueError) as error:
        thread_count()
    assert str(error.value) == (
        "VORQ_THREADS must be a positive integer of at most 4096, not " + repr(value) + ": set it to the number of "
        "threads the scans may use, or unset it for the cores this process may run on.")


@pytest.mark.parametrize(
    "affinity, cores, expected",
    [({0, 1, 2}, 64, 3), (set(range(12)), 12, 8), (None, 5, 5), (None, 12, 8), (None, None, 1)],
)
def test_unset_it_is_the_cores_the_process_may_run_on_at_most_eight(monkeypatch, affinity, cores, expected):
    monkeypatch.delenv("VORQ_THREADS", raising=False)
    if affinity is None:  # a platform without affinity masks
        monkeypatch.delattr(os, "sched_getaffinity", raising=False)
    else:
        monkeypatch.setattr(os, "sched_getaffinity", lambda pid: affinity, raising=False)
    monkeypatch.setattr(os, "cpu_count", lambda: cores)
    assert thread_count() == expected
