"""Small stand-ins for the library modules that the database layer calls but that other areas own.

`install()` adds a stand-in only for a module that cannot be found, so the real modules are
used wherever they exist. Subprocesses of the tests call it too.
"""
from __future__ import annotations

import enum
import importlib.util
import os
import sys
import types


def _snapshot_stage(module):
    class SnapshotStage(enum.Enum):
        PRE_PRODUCTION = 0
        PRODUCTION = 1

    class SnapshotStatus(enum.Enum):
        INITIAL = 0
        FINAL = 1

    module.SnapshotStage = SnapshotStage
    module.SnapshotStatus = SnapshotStatus


def _config(module):
    module.get_config = lambda: None
    module.get_function_config = lambda: None


def _utils(module):
    import vorq

    def _get_sample_data_path(folder_name="sample_data"):
        from pathlib import Path

        return Path(os.path.dirname(vorq.__file__)) / folder_name

    module._get_sample_data_path = _get_sample_data_path


def _pipeline(module):
    class PipelineState(enum.Enum):
        IDLE = 0
        RUNNING = 1
        FAILED = 2
        COMPLETE = 3

    module.PipelineState = PipelineState


def _pipeline_output(module):
    def find_segment_parent(segment, segments):
        if segment.parent_segment_business_rule is None:
            return None
        for candidate in segments:
            if candidate.raw_business_rule == segment.parent_segment_business_rule:
                return candidate
        return None

    module.find_segment_parent = find_segment_parent


def _saas(module):
    module.submit_record_to_dashboard = lambda record: None


def _charting(module):
    module.generate_summary_histograms = lambda dataset, bins=15: None
    module.generate_data_profile = lambda dataset: None


_STANDINS = {
    "vorq.snapshot_stage": _snapshot_stage,
    "vorq.config": _config,
    "vorq.utils": _utils,
    "vorq.pipeline": _pipeline,
    "vorq.pipeline_output": _pipeline_output,
    "vorq.saas": _saas,
    "vorq.charting": _charting,
}


def install() -> None:
    import vorq

    for name, fill in _STANDINS.items():
        if name in sys.modules or importlib.util.find_spec(name) is not None:
            continue
        module = types.ModuleType(name)
        fill(module)
        sys.modules[name] = module
        setattr(vorq, name.rsplit(".", 1)[1], module)


def _package_root() -> str:
    import vorq

    return os.path.dirname(os.path.dirname(os.path.abspath(vorq.__file__)))


def python_environment(data_home, **extra):
    """The environment of a fresh interpreter that imports the package under test with the
    stand-ins, with a private data home and no database URL unless one is given."""
    environment = {k: v for k, v in os.environ.items() if k != "VORQ_DSN"}
    environment["XDG_DATA_HOME"] = str(data_home)
    environment["PYTHONPATH"] = os.pathsep.join([_package_root(), os.path.dirname(__file__)])
    environment.update(extra)
    return environment


PRELUDE = "import db_standins; db_standins.install()\n"
