"""The drift root cause by the Kolmogorov-Smirnov test against the same scan by psi, through the public
scan on 20,000 + 20,000 rows of 10 numbers read back through `pd.read_csv`, as a user's table is. Two
comparison samples: one drifting mildly (a few columns with KS p-values between 1e-30 and 0.5, as
between two years of one survey) and one shifted strongly. Prints, for each, the columns' KS p-values,
the seconds and segments of both scans, and their ratio (goal: KS at most 1.2 times psi). Run against the
installed package or with PYTHONPATH=src:

    python3 benchmarks/bench_ks_over_psi.py [--repeats N]
"""
from __future__ import annotations

import argparse
import io
import logging
import os
import tempfile
import warnings
from typing import Dict

os.environ.setdefault("VORQ_DSN", "sqlite:///" + os.path.join(tempfile.mkdtemp(prefix="bench-ks-"), "bench.db"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from scipy.stats import ks_2samp  # noqa: E402

import vorq  # noqa: E402
from _timing import best_time  # noqa: E402

ROWS = 20_000
COLUMNS = 10
RATIO_GOAL = 1.2
# The shift of every third column's mean, in standard deviations.
SHIFTS: Dict[str, float] = {"mild": 0.03, "strong": 0.5}


def table(seed: int, shift: float) -> pd.DataFrame:
    """Ten rounded normal columns and a label, written as CSV and read back."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({f"x{i}": rng.normal(shift * (i % 3 == 0), 1.0, ROWS).round(3) for i in range(COLUMNS)})
    frame["label"] = rng.integers(0, 2, ROWS)
    return pd.read_csv(io.StringIO(frame.to_csv(index=False)))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=2)
    options = parser.parse_args()
    logging.disable(logging.INFO)
    warnings.simplefilter("ignore")
    base = table(1, 0.0)
    for drift, shift in SHIFTS.items():
        comparison = table(2, shift)
        pvalues = ", ".join(f"{ks_2samp(base[name], comparison[name]).pvalue:.2g}" for name in base.columns[:COLUMNS])
        print(f"{drift}_ks_pvalues: {pvalues}")
        datasets = [vorq.SimpleDatasetBuilder.dataset(features=frame, label="label", register_creation=False)
                    for frame in (base, comparison)]
        shot = vorq.projects.open("ks over psi").snapshots.create(name=drift, dataset=datasets[0],
                                                                  comparison_dataset=datasets[1], model=None)
        seconds = {}
        for measure in ("psi", "kolmogorov_smirnov"):
            found = []
            seconds[measure] = best_time(lambda: found.append(shot.scan_drift_metrics_rca(drift_measures=[measure])),
                                         options.repeats)
            print(f"{drift}_{measure}_seconds: {seconds[measure]:.2f} ({len(found[-1][0])} segments)")
        print(f"{drift}_kolmogorov_smirnov_over_psi: {seconds['kolmogorov_smirnov'] / seconds['psi']:.2f} "
              f"(goal at most {RATIO_GOAL:g})")


if __name__ == "__main__":
    main()
