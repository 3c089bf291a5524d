"""Times the core's exact two-sample Kolmogorov-Smirnov p-values (`_core.ks_exact_pvalues`, one thread)
against SciPy's exact routine, the lattice recursion with one division a cell, called side by side, on
generated sides of unequal sizes 100 .. 5000 whose statistics d = z sqrt((n1 + n2) / (n1 n2)) have z in
0.5 .. 3, as the drift trees' sides mostly do. Prints `name: ratio` lines (SciPy time / vorq time), the
core's time per cell of the band, and the largest absolute and relative differences of the p-values (the
core keeps within 1e-12 of SciPy's, relative to them).

Run against the installed package: python3 benchmarks/bench_ks_exact.py
"""
from __future__ import annotations

import math

import numpy as np
from scipy.stats._stats_py import _attempt_exact_2kssamp

from _timing import best_time
from vorq import _core

SIDES = 40
REPEATS = 3


def lattice_cells(n1: int, n2: int, d: float) -> int:
    """How many cells the band of the lattice of unequal sizes holds, every column's: the measure of a side's
    work (the core sweeps the half of them up to the middle columns)."""
    m, n = max(n1, n2), min(n1, n2)
    g = math.gcd(m, n)
    h = int(np.round(d * (m // g) * n))
    column = np.arange(1, m + 1)
    lo = np.clip(np.floor((n // g * column - h) / (m // g)).astype(np.int64) + 1, 0, n)
    hi = np.minimum(np.ceil((n // g * column + h) / (m // g)).astype(np.int64), n + 1)
    return int(np.maximum(hi - lo, 0).sum())


def main() -> None:
    rng = np.random.default_rng(0)
    n1 = rng.integers(100, 5001, size=SIDES)
    n2 = rng.integers(100, 5001, size=SIDES)
    n2[n2 == n1] += 1
    d = np.minimum(rng.uniform(0.5, 3.0, size=SIDES) * np.sqrt((n1 + n2) / (n1 * n2)), 1.0)

    def scipy_pvalues() -> np.ndarray:
        return np.array([_attempt_exact_2kssamp(int(a), int(b), math.gcd(int(a), int(b)), float(x), "two-sided")[2]
                         for a, b, x in zip(n1, n2, d)])

    values, ok = _core.ks_exact_pvalues(n1, n2, d, 1)
    expected = scipy_pvalues()
    assert ok.all(), "the exact method failed for a generated side"
    difference = np.abs(values - expected)
    vorq_time = best_time(lambda: _core.ks_exact_pvalues(n1, n2, d, 1), REPEATS)
    scipy_time = best_time(scipy_pvalues, REPEATS)
    cells = sum(lattice_cells(int(a), int(b), float(x)) for a, b, x in zip(n1, n2, d))
    print(f"ks_exact_{SIDES}_sides_scipy_over_vorq: {scipy_time / vorq_time:.1f}  (vorq {vorq_time * 1000:.1f} ms, "
          f"{vorq_time / cells * 1e9:.3f} ns a cell; SciPy {scipy_time * 1000:.0f} ms; {cells:.3g} cells)")
    print(f"ks_exact_{SIDES}_sides_max_difference: abs {difference.max():.3g}, "
          f"rel {(difference / expected).max():.3g}  (p-values {expected.min():.3g} .. {expected.max():.3g})")


if __name__ == "__main__":
    main()
