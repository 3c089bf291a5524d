"""Root-cause trees grown from a plan: a step lists its trees in the order their findings are recorded,
each with the log lines that come before it, and takes them back in that order, grown on worker threads
or one after the other in its own thread. Each tree grows whole on one thread, so it is the same tree on
any number of threads; the findings are recorded, and the log lines written, in the caller's thread in
the order of the plans."""
from __future__ import annotations

import logging
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Deque, Iterable, List, NamedTuple, Optional, Tuple

from vorq.utils import thread_count

__all__ = ["TreePlan", "failed_plan", "record_in_order", "tree_workers"]

# How many trees per thread grow ahead of the one recorded: the trees of a step differ in size by ten
# times and more, and the threads go on with the next trees while a large one is waited for.
_AHEAD_PER_WORKER = 4


class TreePlan(NamedTuple):
    """One tree of a step: the log lines before it, what the step records its findings under, and what
    makes and grows the tree; or, last, the failure of making the plan, which the step raises in its
    place, after the log lines that came before it."""

    messages: List[str]
    record: Any
    grow: Callable[[], Any]
    failure: Optional[Exception] = None


def failed_plan(messages: List[str], failure: Exception) -> TreePlan:
    """The last plan of a step whose planning failed after the log lines `messages`."""
    return TreePlan(messages, None, _unused, failure)


def _unused() -> None:
    """In the place of the tree of a plan that failed: the failure is raised instead."""


def tree_workers(loggers: Iterable[logging.Logger], in_core: bool, most: int) -> int:
    """The threads a step's trees grow on. The core releases the interpreter lock while it scores a
    node, so one tree's scoring overlaps the Python work of the others; but a tree writes its debug
    records as it grows, and while one of `loggers` takes them the trees grow one after the other,
    so that the records keep their order. A measure that does not run in the core (`in_core` false, a
    user's) runs in Python throughout: nothing to overlap. Else at most `most` within the scans'
    thread count."""
    if any(logger.isEnabledFor(logging.DEBUG) for logger in loggers):
        return 1
    if not in_core:
        return 1
    return max(1, min(most, thread_count()))


def record_in_order(plans: Iterable[TreePlan], workers: int, log: logging.Logger,
                    record: Callable[[TreePlan, Callable[[], Any]], None]) -> None:
    """Hand each plan, in order, after writing its log lines on `log`, to `record` with what gives its
    grown tree; the failure of a plan is raised in its place. On `workers` threads the trees of the next
    plans grow while one is recorded, a few per thread, and a tree is waited for when asked for; else
    it grows when it is asked for. A tree that failed raises when it is asked for, as if it had grown
    then, and the trees ahead of it are left unrecorded."""
    if workers <= 1:
        for plan in plans:
            _hand_out(plan, plan.grow, log, record)
        return
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="vorq-trees")
    try:
        ahead: Deque[Tuple[TreePlan, Callable[[], Any]]] = deque()
        for plan in plans:
            ahead.append((plan, pool.submit(plan.grow).result if plan.failure is None else _unused))
            if len(ahead) > workers * _AHEAD_PER_WORKER:
                _hand_out(*ahead.popleft(), log, record)
        while ahead:
            _hand_out(*ahead.popleft(), log, record)
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _hand_out(plan: TreePlan, grown: Callable[[], Any], log: logging.Logger,
              record: Callable[[TreePlan, Callable[[], Any]], None]) -> None:
    for message in plan.messages:
        log.info(message)
    if plan.failure is not None:
        raise plan.failure
    record(plan, grown)
