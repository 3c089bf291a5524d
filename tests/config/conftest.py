import json

import pytest

from vorq import config


@pytest.fixture(autouse=True)
def fresh_config_state(monkeypatch):
    """Each test starts with empty stacks and no records, and leaves the process state as it was."""
    monkeypatch.setattr(config, "_current_config", [])
    monkeypatch.setattr(config, "_current_overriden_config", {})
    monkeypatch.setattr(config, "_current_scan_names", [])
    monkeypatch.setattr(config, "_current_pipeline_and_run_ids", [])
    return config


@pytest.fixture
def write_json(tmp_path):
    """Write a document to a fresh file and return its path."""
    counter = iter(range(1_000_000))

    def write(document, name=None):
        path = tmp_path / (name or f"config-{next(counter)}.json")
        path.write_text(json.dumps(document), encoding="utf-8")
        return path

    return write
