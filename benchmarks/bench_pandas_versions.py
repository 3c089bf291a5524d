"""The five scans of the census-shaped table under two Python interpreters with their own pandas (pandas 2
under one, pandas 3 under the other, whose text columns are then of its `str` type): each scan is to find
the same results under both and to take at most 1.1 times as long under the slower.

The table is made as the real one is (`_text_table`): written as CSV with `?` for a missing value, read
back through `pd.read_csv` with `na_values`, the comparison sample drifting mildly; the snapshots are built
as the README builds them (`_census_snapshots`). Each interpreter runs the scans in a child process of
its own, which prints its pandas and NumPy versions, the type of a text column, and per scan the best time
of the runs asked for and a digest of the scan's three result frames. The digest is taken over a text of
the frames written alike under any pandas: the column names, then every cell turned into a Python value
first (floats written by `repr(float(x))`, a missing number as "nan", a set sorted, a mask by its bits),
so that equal results give equal digests whichever pandas holds them.

Prints `name: value` lines: per scan the seconds under each interpreter, their ratio (slower over
faster), whether the results are equal, and the goal. Run with PYTHONPATH=src (the children are handed
the environment), with the core built for both interpreters:

    python3 benchmarks/bench_pandas_versions.py --other-python PATH [--repeats N] [--rows N]
                                                [--comparison-rows N] [--write-texts DIR] [scan name ...]

With no `--other-python` it runs the scans under its own interpreter only, and says so. At the census
table's own size (the default) the five scans take about half a minute together under each interpreter; a
ratio of 1.1 is within the noise of a busy machine, so `--repeats 3` gives the steadier comparison.
`--write-texts DIR` writes the text each digest is taken of, for `diff` to show which values differ.
"""
from __future__ import annotations

import argparse
import hashlib
import math
import os
import subprocess
import sys
import tempfile
from typing import Any, Callable, Dict, List, Tuple

from _text_table import TEST_ROWS, TRAINING_ROWS

RATIO_GOAL = 1.1

# Each scan: (the snapshot it scans, made by the function of `_census_snapshots` so named; the scan).
SCANS: Dict[str, Tuple[str, Callable[[Any], Any]]] = {
    "drift": ("snapshot", lambda shot: shot.scan_drift_metrics()),
    "drift_rca": ("snapshot", lambda shot: shot.scan_drift_metrics_rca()),
    "target_drift_rca": ("snapshot", lambda shot: shot.scan_target_drift_metrics_rca()),
    "concept_drift_rca": ("snapshot", lambda shot: shot.scan_concept_drift_metrics_rca()),
    "bias_rca": ("bias_snapshot", lambda shot: shot.scan_bias_metrics_rca()),
}


def canonical(value: Any) -> str:
    """A cell as a text that does not depend on the pandas or NumPy that holds it: numbers through Python
    scalars, any missing number as "nan", sets sorted, a boolean mask by its length and bits. A value of
    a kind not listed stops the digest, rather than be written by a `repr` that may name an address."""
    import numpy as np
    import pandas as pd

    if value is None:
        return "None"
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        number = float(value)
        return "nan" if math.isnan(number) else repr(number)
    if isinstance(value, str):
        return repr(str(value))
    if isinstance(value, np.ndarray):
        if value.dtype == np.bool_:
            return f"mask({value.size}, {hashlib.sha256(np.packbits(value).tobytes()).hexdigest()})"
        return "[" + ", ".join(canonical(item) for item in value.tolist()) + "]"
    if isinstance(value, (set, frozenset)):
        return "{" + ", ".join(sorted(canonical(item) for item in value)) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(canonical(item) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(sorted(f"{canonical(key)}: {canonical(item)}" for key, item in value.items())) + "}"
    if callable(value) and hasattr(value, "__qualname__"):
        # An issue's measure or metric: the function, named.
        return f"{value.__module__}.{value.__qualname__}"
    if pd.api.types.is_scalar(value) and pd.isna(value):
        return "nan"
    raise TypeError(f"no canonical text for a {type(value).__name__}")


def canonical_lines(frames: Any) -> List[str]:
    """The frames' column names and cells, a line a row, in the order the scan gives them."""
    lines = []
    for frame in frames:
        lines.append("frame " + canonical([str(name) for name in frame.columns]))
        lines.extend(canonical(row) for row in frame.itertuples(index=False, name=None))
    return lines


def digest(lines: List[str]) -> str:
    return hashlib.sha256("\n".join(lines).encode()).hexdigest()


def run_child(options: argparse.Namespace) -> None:
    """The scans under this interpreter, printed as `name: value` lines for the parent to read."""
    os.environ.setdefault("VORQ_DSN", "sqlite:///" + os.path.join(tempfile.mkdtemp(prefix="bench-pd-"), "bench.db"))
    import logging
    import warnings

    import numpy as np
    import pandas as pd

    import _census_snapshots
    from _text_table import samples
    from _timing import best_time

    logging.disable(logging.WARNING)
    warnings.simplefilter("ignore")
    frames = samples(options.rows, options.comparison_rows)
    print(f"versions: python {sys.version.split()[0]}, pandas {pd.__version__}, numpy {np.__version__}")
    print(f"text_dtype: {frames[0]['workclass'].dtype}")
    print(f"rows: {len(frames[0])} + {len(frames[1])}")
    shots: Dict[str, Any] = {}
    for name in options.scans or list(SCANS):
        make, scan = SCANS[name]
        if make not in shots:
            shots[make] = getattr(_census_snapshots, make)(*frames)
        # Every run timed alone and its results digested after it, outside the time; each run's digest,
        # so that a scan whose results vary from run to run is not taken for one that changed with pandas.
        times, digests = [], []
        for _ in range(options.repeats):
            found: List[Any] = []
            times.append(best_time(lambda: found.append(scan(shots[make])), 1))
            lines = canonical_lines(found[0])
            digests.append(digest(lines))
            if options.write_texts and len(digests) == 1:
                with open(os.path.join(options.write_texts, f"{name}-pandas-{pd.__version__}.txt"), "w") as out:
                    out.write("\n".join(lines) + "\n")
        seconds = min(times)
        print(f"{name}_seconds: {seconds!r}")
        print(f"{name}_digest: {digests[0] if len(set(digests)) == 1 else 'varies between runs'}")
        sys.stdout.flush()


def child_results(python: str, options: argparse.Namespace) -> Dict[str, str]:
    """The `name: value` lines of a child under `python`, as a dictionary."""
    command = [python, os.path.abspath(__file__), "--child", "--repeats", str(options.repeats),
               "--rows", str(options.rows), "--comparison-rows", str(options.comparison_rows), *options.scans]
    if options.write_texts:
        command += ["--write-texts", options.write_texts]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"the scans under {python} failed:\n{done.stderr}")
    return dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="The scans' results and times under two pandas versions.")
    parser.add_argument("scans", nargs="*", help=f"the scans to run, of {', '.join(SCANS)} (all by default)")
    parser.add_argument("--other-python", help="the second interpreter, with the other pandas")
    parser.add_argument("--repeats", type=int, default=1, help="runs of each scan, the best one timed")
    parser.add_argument("--rows", type=int, default=TRAINING_ROWS, help="rows of the training sample")
    parser.add_argument("--comparison-rows", type=int, default=TEST_ROWS, help="rows of the comparison sample")
    parser.add_argument("--write-texts", metavar="DIR",
                        help="write the text each digest is taken of to DIR, a file per scan and pandas version, "
                             "to find where results differ")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    unknown = [name for name in options.scans if name not in SCANS]
    if unknown:
        parser.error(f"unknown scans: {', '.join(unknown)}")
    return options


def pandas_version(results: Dict[str, str]) -> str:
    return results["versions"].split("pandas ")[1].split(",")[0]


def main() -> None:
    options = arguments()
    if options.child:
        run_child(options)
        return
    pythons = [sys.executable] + ([options.other_python] if options.other_python else [])
    if not options.other_python:
        print("other_python: none given; the scans run under this interpreter only")
    # One after the other, so that neither child's times are taken while the other loads the machine.
    results = [child_results(python, options) for python in pythons]
    labels = [f"pandas {pandas_version(result)}" for result in results]
    for python, label, result in zip(pythons, labels, results):
        print(f"interpreter: {python}: {result['versions']}; text column dtype {result['text_dtype']}")
    print(f"rows: {results[0]['rows']}")
    met = True
    for name in options.scans or list(SCANS):
        seconds = [float(result[f"{name}_seconds"]) for result in results]
        digests = [result[f"{name}_digest"] for result in results]
        print(f"{name}_seconds: " + ", ".join(f"{value:.3f} under {label}" for value, label in zip(seconds, labels)))
        if len(results) < 2:
            print(f"{name}_digest: {digests[0]}")
            continue
        ratio = max(seconds) / min(seconds)
        equal = digests[0] == digests[1] and "varies" not in digests[0]
        met = met and ratio <= RATIO_GOAL and equal
        print(f"{name}_ratio: {ratio:.2f} (slower over faster; goal at most {RATIO_GOAL})")
        print(f"{name}_results_equal: {equal} (digests {digests[0][:16]}, {digests[1][:16]}; goal equal)")
    if len(results) == 2:
        print(f"goal_met: {met} (every ratio at most {RATIO_GOAL} and every result equal)")


if __name__ == "__main__":
    main()
