"""Holding a Ctrl-C back while the store's own statements run.

A KeyboardInterrupt that lands inside the database library (half way through a commit, or through the
pool taking a connection back) leaves state that nothing can put right afterwards: a connection that
neither the session nor the pool knows of, still holding SQLite's write lock, or a session that
refuses every later call. While a statement, a commit, a rollback or the end of a session runs, the
interrupt is therefore held back and raised as soon as that step is over.
"""
from __future__ import annotations

import signal
import threading
from typing import Any, Callable, Optional, Tuple

__all__ = ["deferred_interrupts"]

# Only the main thread receives signals, so the state below is the main thread's alone.
_depth = 0
# The SIGINT handler that was in place when the outermost deferral began, and the signal that
# arrived meanwhile.
_held_handler: Optional[Callable[..., Any]] = None
_pending: Optional[Tuple[int, Any]] = None


def _hold(signum: int, frame: Any) -> None:
    global _pending
    _pending = (signum, frame)


class deferred_interrupts:
    """A block during which a Ctrl-C of the main thread is held back until the block ends.

    Only a handler written in Python (the interpreter's own, which raises KeyboardInterrupt, or the
    user's) is held back; an ignored or a default-action signal is left as it is. Blocks may nest. In
    any other thread the block changes nothing: signals reach the main thread only.
    """

    __slots__ = ("_active",)

    def __enter__(self) -> None:
        global _depth, _held_handler
        self._active = threading.current_thread() is threading.main_thread()
        if not self._active:
            return
        if _depth == 0:
            handler = signal.getsignal(signal.SIGINT)
            if callable(handler) and handler is not _hold:
                signal.signal(signal.SIGINT, _hold)
                _held_handler = handler
        _depth += 1

    def __exit__(self, *_exc: Any) -> bool:
        global _depth, _held_handler, _pending
        if not self._active:
            return False
        _depth -= 1
        if _depth == 0 and _held_handler is not None:
            handler, _held_handler = _held_handler, None
            signal.signal(signal.SIGINT, handler)
            pending, _pending = _pending, None
            if pending is not None:
                handler(*pending)
        return False
