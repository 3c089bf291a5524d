"""Environment for tests that start a fresh interpreter: it imports the same vorq as this run
(the installed package in CI, the checkout during development) and finds the test helpers."""
import os
from pathlib import Path

import vorq

PACKAGE_ROOT = Path(vorq.__file__).resolve().parents[1]
TESTS = Path(__file__).resolve().parents[1]


def python_environment(**variables: str) -> dict:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_ROOT), str(TESTS)])
    environment.update(variables)
    return environment
