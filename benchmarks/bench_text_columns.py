"""The drift scans on a census-shaped table with text columns (8 of 14 features, 3 with missing values)
against the same table with each text column replaced by its integer codes, both built as the README
builds a dataset (no column kinds given, the kinds judged from the data). The table is made as the real
one is (`_text_table`): read back through `pd.read_csv` with `?` for a missing value, the comparison
sample drifting mildly; `--drift strong` and `--missing None` choose the variants beside it.

Text columns are coded once per scan and counted on the codes in the core, so each scan's ratio (text
over codes) is to stay at most 1.2, and the scans are to finish within their goals. Printed, for every
scan: the seconds with text and with codes (each the best of the runs asked for), the segments or
issues each found, their ratio, and the goal of both.

For the replicated table of 1,500,000 rows it also prints the Kolmogorov-Smirnov p-value of every column
between the two samples, the measure of how mildly they drift.

Prints `name: value` lines; run against the installed package or with PYTHONPATH=src:

    python3 benchmarks/bench_text_columns.py [--repeats N] [--drift mild|strong] [--missing read_csv|None]
                                             [scan name ...]
"""
from __future__ import annotations

import argparse
import logging
import os
import tempfile
import warnings
from typing import Any, Callable, Dict, List, Tuple

os.environ.setdefault("VORQ_DSN", "sqlite:///" + os.path.join(tempfile.mkdtemp(prefix="bench-text-"), "bench.db"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from scipy.stats import ks_2samp  # noqa: E402

from _census_snapshots import bias_snapshot, snapshot  # noqa: E402
from _text_table import DRIFTS, LARGE_COMPARISON_ROWS, LARGE_ROWS, MISSING, as_codes, samples  # noqa: E402
from _timing import best_time  # noqa: E402

RATIO_GOAL = 1.2
Frames = Tuple[pd.DataFrame, pd.DataFrame]


# Each scan: (the table it runs on, the snapshot it scans, the scan, its goal in seconds with text columns).
SCANS: Dict[str, Tuple[str, Callable[..., Any], Callable[[Any], Any], float]] = {
    "drift_rca_psi": ("census", snapshot, lambda shot: shot.scan_drift_metrics_rca(drift_measures=["psi"]), 3.0),
    "drift_rca_default": ("census", snapshot, lambda shot: shot.scan_drift_metrics_rca(), 8.0),
    "concept_drift_rca": ("census", snapshot, lambda shot: shot.scan_concept_drift_metrics_rca(), 2.0),
    "target_drift_rca": ("census", snapshot, lambda shot: shot.scan_target_drift_metrics_rca(), 2.0),
    "bias_rca_default": ("census", bias_snapshot, lambda shot: shot.scan_bias_metrics_rca(), 20.0),
    "drift_1500000_rows": ("large", snapshot, lambda shot: shot.scan_drift_metrics(), 2.0),
}


def scan_seconds(make: Callable[..., Any], scan: Callable[[Any], Any], frames: Frames,
                 repeats: int) -> Tuple[float, int, int]:
    """The best time of the scan on one snapshot of the frames, with the segments and issues it finds."""
    shot = make(*frames)
    found: List[Tuple[int, int]] = []
    seconds = best_time(lambda: found.append(tuple(len(part) for part in scan(shot)[:2])), repeats)  # type: ignore
    return seconds, found[-1][0], found[-1][1]


def ks_pvalues(frames: Frames) -> Dict[str, float]:
    """Per column, the Kolmogorov-Smirnov p-value between the two samples' values present, texts compared
    by their codes in the order of the texts."""
    pvalues = {}
    for name in frames[0]:
        first, second = (as_codes(frame)[name] for frame in frames)
        pvalues[name] = float(ks_2samp(first.dropna().to_numpy(np.float64), second.dropna().to_numpy(np.float64)).pvalue)
    return pvalues


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="The drift scans on text columns against integer codes.")
    parser.add_argument("scans", nargs="*", help=f"the scans to time, of {', '.join(SCANS)} (all by default)")
    parser.add_argument("--repeats", type=int, default=1, help="runs of each scan, the best one timed")
    parser.add_argument("--drift", choices=list(DRIFTS), default="mild", help="the comparison sample's drift")
    parser.add_argument("--missing", choices=list(MISSING), default="read_csv", help="how missing texts are made")
    options = parser.parse_args()
    unknown = [name for name in options.scans if name not in SCANS]
    if unknown:
        parser.error(f"unknown scans: {', '.join(unknown)}")
    return options


def main() -> None:
    logging.disable(logging.WARNING)
    warnings.simplefilter("ignore")
    options = arguments()
    print(f"table: drift {options.drift}, missing values {options.missing}")
    tables: Dict[str, Frames] = {}
    for name in options.scans or list(SCANS):
        table, make, scan, goal = SCANS[name]
        if table not in tables:
            sizes = () if table == "census" else (LARGE_ROWS, LARGE_COMPARISON_ROWS)
            tables[table] = samples(*sizes, drift=options.drift, missing=options.missing)
            if table == "large":
                print("ks_pvalues: " + ", ".join(f"{column} {pvalue:.3g}"
                                                 for column, pvalue in ks_pvalues(tables[table]).items()))
        text = tables[table]
        codes = (as_codes(text[0]), as_codes(text[1]))
        text_seconds, text_segments, text_issues = scan_seconds(make, scan, text, options.repeats)
        code_seconds, code_segments, code_issues = scan_seconds(make, scan, codes, options.repeats)
        print(f"{name}_rows: {len(text[0])} + {len(text[1])}")
        print(f"{name}_seconds: {text_seconds:.2f} with text ({text_segments} segments, {text_issues} issues), "
              f"{code_seconds:.2f} with codes ({code_segments} segments, {code_issues} issues); "
              f"goal under {goal:g} with text")
        print(f"{name}_ratio: {text_seconds / code_seconds:.2f} (goal at most {RATIO_GOAL})")


if __name__ == "__main__":
    main()
