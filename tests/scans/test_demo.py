import subprocess
import sys

from helpers.subprocess_env import python_environment


def run_python(arguments, tmp_path):
    # Whatever happens, nothing reaches the user's data directory.
    environment = python_environment(VORQ_DSN="sqlite:///" + str(tmp_path / "demo.db"),
                                     XDG_DATA_HOME=str(tmp_path / "data"))
    return subprocess.run([sys.executable] + arguments, cwd=str(tmp_path), env=environment, capture_output=True,
                          text=True, timeout=600)


def test_demo_runs_the_scans_and_stores_them(tmp_path):
    result = run_python(["-m", "vorq.demo"], tmp_path)
    assert result.returncode == 0, result.stderr + result.stdout
    output = result.stdout
    for title in ("Accuracy metrics", "Bias metrics", "Feature drift", "Target drift"):
        assert "==================== " + title + " ====================" in output
    assert output.count("-- Segments (1)") == 4
    assert "accuracy_below_threshold" in output and "feature_drift_above_threshold" in output
    for title in ("Accuracy root causes", "Feature drift root causes"):
        assert "==================== " + title + " ====================" in output
    assert output.count("; top segments:") == 2 and " rows where `" in output
    assert "Stored scans of the snapshot: Scan 1, Scan 2, Scan 3, Scan 4, Scan 5, Scan 6" in output
    assert (tmp_path / "demo.db").exists()
    assert not (tmp_path / "data").exists() or not any((tmp_path / "data").rglob("*.db"))
