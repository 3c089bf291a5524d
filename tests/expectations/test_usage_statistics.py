"""The contexts this system makes keep Great Expectations' usage statistics off: nothing is reported to the
dependency's makers, and the process keeps its own signal handlers, so that `kill` still ends it."""
import signal
import subprocess
import sys
import textwrap

import pandas as pd
import pytest
from helpers.subprocess_env import python_environment

pytest.importorskip("great_expectations")

from vorq import expectations  # noqa: E402
from vorq.datasets.pandas import SimplePandasDataset  # noqa: E402
from vorq.pipelines import GEPipeline  # noqa: E402

READY = "validators made"

# Makes validators through every public road (the snapshot's validator, an expectation scan and a
# data-change scan), reports whether the signal handlers are still those the process started with
# (a runner started in the background hands its children SIGINT ignored), then waits to be ended.
CHILD = textwrap.dedent(f'''
    import signal
    import time

    started_with = signal.getsignal(signal.SIGTERM), signal.getsignal(signal.SIGINT)

    import pandas as pd
    import vorq
    from vorq.datasets.pandas import SimplePandasDataset

    frame = pd.DataFrame({{"age": [1.0, 2.0, None], "target": [0, 1, 0]}})
    dataset = SimplePandasDataset(x_train=frame[["age"]], y_train=frame["target"], feature_names=["age"],
                                  continuous_features=["age"], target_name="target")
    snapshot = vorq.projects.open("usage statistics").snapshots.create(name="s", dataset=dataset, model=None)
    validator = snapshot.get_validator()
    snapshot.scan_expectations(json_suite=[{{"expect_column_values_to_not_be_null": "age"}}])
    snapshot.scan_data_changes(snapshot)
    print("{READY}", validator.data_context.variables.anonymous_usage_statistics.enabled,
          signal.getsignal(signal.SIGTERM) is started_with[0] is signal.SIG_DFL,
          signal.getsignal(signal.SIGINT) is started_with[1], flush=True)
    time.sleep(600)
''')


def test_a_process_that_made_validators_ends_on_sigterm(tmp_path):
    environment = python_environment(VORQ_DSN="sqlite:///" + str(tmp_path / "signals.db"))
    with open(tmp_path / "stderr", "w") as errors:
        child = subprocess.Popen([sys.executable, "-c", CHILD], env=environment, stdout=subprocess.PIPE,
                                 stderr=errors, text=True)
        try:
            report = ""
            for line in child.stdout:
                if line.startswith(READY):
                    report = line.split()
                    break
            assert report[2:] == ["False", "True", "True"], (tmp_path / "stderr").read_text()[-3000:]
            child.send_signal(signal.SIGTERM)
            assert child.wait(timeout=60) == -signal.SIGTERM
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()


def test_the_validators_made_here_report_no_usage_statistics():
    frame = pd.DataFrame({"age": [1.0, 2.0], "target": [0, 1]})
    dataset = SimplePandasDataset(x_train=frame[["age"]], y_train=frame["target"], feature_names=["age"],
                                  continuous_features=["age"], target_name="target")
    pipeline = GEPipeline(dataset=dataset, json_suite=[{"expect_column_values_to_not_be_null": "age"}])
    pipeline.run()
    for validator in (expectations.get_validator(dataset), pipeline.steps[0].validator):
        assert validator.data_context.variables.anonymous_usage_statistics.enabled is False
        assert validator.data_context.usage_statistics_handler is None
    assert signal.getsignal(signal.SIGTERM) is signal.SIG_DFL
