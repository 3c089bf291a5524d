"""The README's first command, run as a new user runs it: from the root of a fresh clone."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


def first_readme_command() -> str:
    """The first command of the README's first shell block, as it stands there."""
    lines = (ROOT / "README.md").read_text(encoding="utf-8").splitlines()
    block = lines[lines.index("```bash") + 1:]
    return next(line for line in block if line.strip() and not line.lstrip().startswith("#"))


def test_the_first_readme_command_runs_from_a_fresh_clones_root(tmp_path):
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "--quiet", str(ROOT), str(clone)], check=True, timeout=300)
    # A virtual environment of its own, so the install replaces no shared package; it sees the installed
    # dependencies, and its python3 comes first on the path, as the user's would.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTHONHOME")}
    environment.update(PATH=str(venv / "bin") + os.pathsep + environment.get("PATH", ""),
                       VORQ_DSN="sqlite:///" + str(tmp_path / "readme.db"), XDG_DATA_HOME=str(tmp_path / "data"))
    command = first_readme_command()
    assert command.startswith("python3 -m pip install -c constraints.txt . && python3 -m vorq.demo")

    result = subprocess.run(["bash", "-c", command], cwd=str(clone), env=environment, capture_output=True,
                            text=True, timeout=1500)

    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    for title in ("Accuracy metrics", "Bias metrics", "Feature drift", "Target drift"):
        assert "==================== " + title + " ====================" in result.stdout
    assert "Stored scans of the snapshot: Scan 1, Scan 2, Scan 3, Scan 4" in result.stdout
    assert (tmp_path / "readme.db").exists()
