"""The scans of `bench_text_columns.py` on an earlier revision of vorq and on this one, in one run.

The earlier revision is taken from this clone's git history (`git archive`), built and installed into a
folder of its own under `build/before/` (kept, so a second run with the same revision starts at once),
and imported from there; this one is the vorq the script finds, the installed package or PYTHONPATH=src.
Each scan is timed in a fresh process for each of the two, one after the other, so both meet the same
load. Both use this revision's `bench_text_columns.py` and its tables, so they time the same public calls
on the same frames. Prints, per scan: the seconds before and after with text and with integer codes,
the segments each found (equal where the change is a speed change), and after over before.

    python3 benchmarks/bench_before_after.py [--before REV] [--drift mild|strong] [--missing read_csv|None]
                                             [--repeats N] [scan name ...]
"""
from __future__ import annotations

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
from typing import Dict, List, Optional, Tuple

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
# The figures `bench_text_columns.py` prints of a scan: seconds and segments with text, then with codes.
SECONDS = re.compile(r"^(\w+)_seconds: ([\d.]+) with text \((\d+) segments.*?\), ([\d.]+) with codes \((\d+) segments")
Figures = Tuple[float, int, float, int]


def revision_id(revision: str) -> str:
    return subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", f"{revision}^{{commit}}"],
                          check=True, capture_output=True, text=True).stdout.strip()


def installed_revision(commit: str) -> pathlib.Path:
    """The folder the revision's package is installed in, built the first time it is asked for."""
    target = ROOT / "build" / "before" / commit
    if (target / "vorq").is_dir():
        return target
    with tempfile.TemporaryDirectory(prefix="vorq-before-") as scratch:
        archive = pathlib.Path(scratch) / "source.tar"
        subprocess.run(["git", "-C", str(ROOT), "archive", "--format=tar", "-o", str(archive), commit], check=True)
        source = pathlib.Path(scratch) / "source"
        with tarfile.open(archive) as tar:
            tar.extractall(source)
        print(f"building {commit[:12]} into {target}", flush=True)
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-deps", "--no-build-isolation",
                        "--target", str(target), str(source)], check=True)
    return target


def timed(scan: str, path: Optional[pathlib.Path], options: argparse.Namespace) -> Figures:
    """One scan's figures in a fresh process, importing vorq from `path` (None: as this process does)."""
    environment = dict(os.environ)
    if path is not None:
        environment["PYTHONPATH"] = os.pathsep.join([str(path), str(HERE)])
    command = [sys.executable, str(HERE / "bench_text_columns.py"), scan, "--repeats", str(options.repeats),
               "--drift", options.drift, "--missing", options.missing]
    output = subprocess.run(command, check=True, capture_output=True, text=True, env=environment).stdout
    for line in output.splitlines():
        found = SECONDS.match(line)
        if found:
            return float(found[2]), int(found[3]), float(found[4]), int(found[5])
    raise RuntimeError(f"no figures in the output of {scan}:\n{output}")


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="The text-column scans before and after, in one run.")
    parser.add_argument("scans", nargs="*", help="the scans of bench_text_columns.py to time (all by default)")
    parser.add_argument("--before", default="HEAD~1",
                        help="the earlier revision (a commit, tag or branch; the commit before this one by default)")
    parser.add_argument("--repeats", type=int, default=1, help="runs of each scan, the best one timed")
    parser.add_argument("--drift", choices=["mild", "strong"], default="mild")
    parser.add_argument("--missing", choices=["read_csv", "None"], default="read_csv")
    return parser.parse_args()


def main() -> None:
    options = arguments()
    sys.path.insert(0, str(HERE))
    from bench_text_columns import SCANS

    unknown = [name for name in options.scans if name not in SCANS]
    if unknown:
        sys.exit(f"unknown scans: {', '.join(unknown)}")
    commit = revision_id(options.before)
    before = installed_revision(commit)
    print(f"before: {commit[:12]}; after: the vorq this interpreter imports; table: drift {options.drift}, "
          f"missing values {options.missing}")
    results: Dict[str, List[Figures]] = {}
    for name in options.scans or list(SCANS):
        results[name] = [timed(name, before, options), timed(name, None, options)]
        (old_text, old_segments, old_codes, _), (new_text, new_segments, new_codes, _) = results[name]
        print(f"{name}: text {old_text:.2f} s before, {new_text:.2f} s after ({new_text / old_text:.2f}); "
              f"codes {old_codes:.2f} s before, {new_codes:.2f} s after ({new_codes / old_codes:.2f}); "
              f"segments {old_segments} before, {new_segments} after; goal under {SCANS[name][3]:g} s with text",
              flush=True)


if __name__ == "__main__":
    main()
