"""Timing shared by the benchmark scripts, which find it beside them when run as
`python3 benchmarks/NAME.py`."""
from __future__ import annotations

import time
from typing import Callable


def best_time(run: Callable[[], object], repeats: int = 3) -> float:
    """The shortest of `repeats` runs, in seconds: the run least disturbed by the rest of the machine."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)
