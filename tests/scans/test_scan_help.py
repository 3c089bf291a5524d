"""What `help()` shows of every scan of a snapshot and of the builders' entry points: each argument of
its signature under Parameters, what the three frames of a scan hold, and an example that runs as
written."""
import doctest
import importlib.util
import inspect
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import vorq
from helpers.subprocess_env import python_environment
from vorq._scans.scan_help import EXAMPLE_SNAPSHOT
from vorq.snapshots import Snapshot

pytestmark = pytest.mark.usefixtures("no_configuration")

SCANS = sorted(name for name in vars(Snapshot) if name.startswith("scan_"))
NEEDS_EXPECTATIONS = {"scan_expectations", "scan_data_changes"}


def example_lines(doc):
    """The example's statements, each with its continuation lines."""
    statements = []
    for line in doc.splitlines():
        code = line.strip()
        if code.startswith(">>> "):
            statements.append(code[4:])
        elif code.startswith("... "):
            statements[-1] += "\n" + code[4:]
    return statements


def documented_names(doc):
    """The names a Parameters section documents, where one entry may name several ("a, b : bool")."""
    section = doc.split("Parameters\n")[1].split("Returns\n")[0]
    names = set()
    for entry in re.findall(r"^\s*([\w, \\\n]+?) :", section, flags=re.MULTILINE):
        names.update(name.strip(" \\\n") for name in entry.split(","))
    return names


def test_there_are_eighteen_scans():
    assert len(SCANS) == 18


@pytest.mark.parametrize("scan", SCANS)
def test_every_argument_is_documented_with_the_frames_and_an_example(scan):
    doc = inspect.getdoc(getattr(Snapshot, scan))
    arguments = [name for name, parameter in inspect.signature(getattr(Snapshot, scan)).parameters.items()
                 if name != "self" and parameter.kind is not parameter.VAR_KEYWORD]
    assert set(arguments) <= documented_names(doc), scan
    assert "segments, issues, aggregated_issues : three pandas.DataFrame" in doc
    assert example_lines(doc)[-1].startswith("segments, issues, aggregated_issues = snapshot." + scan + "(")
    assert not re.search(r"\{[a-z_]+\}", doc), "a piece left unfilled"


def run_alone(script, directory):
    """Run a scan's example in a fresh interpreter, as a user pastes it, over a database of its own."""
    directory.mkdir()
    environment = python_environment(VORQ_DSN="sqlite:///" + str(directory / "example.db"),
                                     XDG_DATA_HOME=str(directory / "data"))
    return subprocess.run([sys.executable, "-c", script], cwd=str(directory), env=environment,
                          capture_output=True, text=True, timeout=600)


def test_every_example_runs_alone_in_a_fresh_process(tmp_path):
    setup = example_lines(EXAMPLE_SNAPSHOT)
    scripts = {}
    for scan in SCANS:
        if scan in NEEDS_EXPECTATIONS and importlib.util.find_spec("great_expectations") is None:
            continue  # an optional extra, whose absence these scans report as tested elsewhere
        statements = example_lines(inspect.getdoc(getattr(Snapshot, scan)))
        assert statements[:len(setup)] == setup, scan + ": the examples start from one snapshot"
        scripts[scan] = "\n".join(statements + ["assert len(segments.index) >= 1"])
    # Each example needs a process of its own; a few at a time keep the test's time down.
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = dict(zip(scripts, pool.map(run_alone, scripts.values(), [tmp_path / scan for scan in scripts])))
    failed = {scan: result.stderr[-2000:] for scan, result in results.items() if result.returncode != 0}
    assert not failed, failed


BUILDER_ENTRIES = [vorq.SimpleDatasetBuilder.dataset, vorq.BiasDatasetBuilder.dataset,
                   vorq.BiasDatasetBuilder.bias_params]


@pytest.mark.parametrize("entry", BUILDER_ENTRIES, ids=lambda entry: entry.__qualname__)
def test_the_builders_entry_points_document_every_argument_and_their_examples_hold(entry):
    doc = inspect.getdoc(entry)
    arguments = [name for name in inspect.signature(entry).parameters if name != "cls"]
    assert set(arguments) <= documented_names(doc)
    assert not re.search(r"\{[a-z_]+\}", doc), "a piece left unfilled"
    finder = doctest.DocTestFinder(recurse=False)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for test in finder.find(entry, entry.__qualname__, globs={}):
        assert test.examples
        runner.run(test)
    assert runner.failures == 0
