"""Argument configuration

Process-wide context that shapes how the entry points run without being passed through
every call: the stack of loaded configuration documents, the stack of pipeline details,
and the effective-argument records of the configurable entry points with the stack of
those that are running now.  Scoped blocks and wrappers push and pop these stacks in
strict nesting order, also when an exception passes; readers take the innermost entry.
Nothing here is saved or locked: configured calls run from the caller's thread.
"""
from __future__ import annotations

import functools
import inspect
import json
import uuid
from contextlib import contextmanager
from dataclasses import asdict, dataclass, is_dataclass
from typing import Any, Callable, Dict, Iterator, List, Optional

from vorq.biasparams import BiasParams

__all__ = [
    "DataclassEnhancedJSONEncoder",
    "INSTANCE_MAPPINGS",
    "PipelineDetails",
    "clear_config",
    "get_config",
    "get_function_config",
    "get_pipeline_details",
    "load_config",
    "use_config_for_missing_args",
    "use_config_section_for_missing_args",
    "vorq_config",
    "vorq_pipeline_details",
]


@dataclass(frozen=True)
class PipelineDetails:
    """The pipeline name and run id that a new snapshot takes while a details block is open."""

    name: str
    run_id: str


class DataclassEnhancedJSONEncoder(json.JSONEncoder):
    """JSON encoder that writes data record instances as maps of their fields."""

    def default(self, o: Any) -> Any:
        if is_dataclass(o):
            return asdict(o)
        return super().default(o)


# Section values under these parameter names are turned into typed records.
INSTANCE_MAPPINGS: Dict[str, Callable[..., Any]] = {"bias_params": BiasParams}

# Loaded documents, top last.
_current_config: List[Any] = []
# Record key (section name) -> effective-argument record of the latest configured call.
_current_overriden_config: Dict[str, Dict[str, Any]] = {}
# Record keys of the configured calls running now, innermost last.
_current_scan_names: List[str] = []
# Details of the open pipeline-details blocks, innermost last.
_current_pipeline_and_run_ids: List[PipelineDetails] = []


def _read_document(src: Any) -> Any:
    # Binary mode lets the JSON reader detect UTF-8/16/32 and a UTF-8 byte-order mark itself.
    with open(str(src), "rb") as file:
        return json.load(file)


def load_config(src: Any) -> Any:
    """Read the JSON document at `src` and keep it in force for the rest of the process."""
    document = _read_document(src)
    _current_config.append(document)
    return document


@contextmanager
def vorq_config(src: Any) -> Iterator[None]:
    """Keep the JSON document at `src` in force for the duration of the block."""
    loaded = False
    try:
        document = _read_document(src)
        loaded = True
        _current_config.append(document)
        yield None
    finally:
        # The top entry goes, whatever it is: a document loaded inside the block leaves with it.
        if loaded:
            _current_config.pop()


def get_config() -> Any:
    """The configuration document in force, or None."""
    return _current_config[-1] if _current_config else None


def clear_config() -> None:
    """Unload every configuration document; records and pipeline details stay."""
    if _current_config:
        _current_config.clear()


@contextmanager
def vorq_pipeline_details(pipeline_name: str, run_id: Optional[str] = None) -> Iterator[PipelineDetails]:
    """Keep a pipeline name and run id (a fresh UUID unless given) in force for the block."""
    if run_id is None:
        run_id = str(uuid.uuid4())
    details = PipelineDetails(name=pipeline_name, run_id=run_id)
    _current_pipeline_and_run_ids.append(details)
    try:
        yield details
    finally:
        if _current_pipeline_and_run_ids:
            _current_pipeline_and_run_ids.pop()


def get_pipeline_details() -> Optional[PipelineDetails]:
    """The innermost pipeline details in force, or None."""
    return _current_pipeline_and_run_ids[-1] if _current_pipeline_and_run_ids else None


def get_function_config() -> Optional[Dict[str, Dict[str, Any]]]:
    """{innermost running record key: its effective-argument record}, or None when none runs."""
    if not _current_scan_names:
        return None
    name = _current_scan_names[-1]
    return {name: _current_overriden_config[name]}


def _build_actual_config(
    function_sig: inspect.Signature,
    arg_names: List[str],
    current_wrapped_args: Dict[str, Any],
    default_params: Optional[Dict[str, Any]] = None,
) -> Dict[str, Any]:
    """The effective-argument record of a configured call: what it runs with, plus declared defaults.

    Values stay the argument objects themselves; values that cannot be written as JSON are
    left out so that the record can be stored with a scan or a dataset.
    """
    actual_config = dict(current_wrapped_args)
    actual_config.pop("self", None)
    actual_config.pop("cls", None)

    for name in arg_names:
        if name in current_wrapped_args:
            continue
        default = function_sig.parameters[name].default
        if default is not inspect.Parameter.empty:
            actual_config[name] = default

    # The further keyword arguments too: one that cannot be written would fail the storing of the record.
    for name in list(actual_config):
        try:
            text = json.dumps(actual_config[name], cls=DataclassEnhancedJSONEncoder)
        except (TypeError, OverflowError):
            del actual_config[name]
            continue
        # A none that the consulted section did not ask for is only an unset option.
        if name in arg_names and text == "null" and default_params is not None and name not in default_params:
            del actual_config[name]

    if "extras" not in actual_config:
        extras = {key: value for key, value in actual_config.items() if key not in arg_names}
        if extras:
            for key in extras:
                del actual_config[key]
            actual_config["extras"] = extras
    return actual_config


def _configurable(fn: Callable[..., Any], section_name: str, apply_extras: bool) -> Callable[..., Any]:
    # Taken once per wrapped operation, never per call.
    sig = inspect.signature(fn)
    arg_names = list(sig.parameters)

    @functools.wraps(fn)
    def wrapped(*args: Any, **kwargs: Any) -> Any:
        # Pair purely by declaration order; surplus positional arguments are dropped.
        argv = dict(zip(arg_names, args))
        argv.update(kwargs)
        missing_args = [name for name in arg_names if name not in argv]
        config = get_config()
        default_params = None
        if config is not None and missing_args and section_name in config:
            default_params = config[section_name]
            for name in missing_args:
                if name not in default_params:
                    continue
                if name in INSTANCE_MAPPINGS:
                    argv[name] = INSTANCE_MAPPINGS[name](**default_params[name])
                else:
                    argv[name] = default_params[name]
            if (
                apply_extras
                and "extras" in default_params
                and "extras" not in missing_args
                and isinstance(default_params["extras"], dict)
            ):
                for key, value in default_params["extras"].items():
                    if key not in argv:
                        argv[key] = value

        _current_overriden_config[section_name] = _build_actual_config(
            function_sig=sig,
            arg_names=arg_names,
            current_wrapped_args=argv,
            default_params=default_params,
        )
        _current_scan_names.append(section_name)
        try:
            return fn(**argv)
        finally:
            _current_scan_names.pop()

    return wrapped


def use_config_for_missing_args(fn: Callable[..., Any]) -> Callable[..., Any]:
    """Fill the arguments a call leaves out from the section named after `fn`, extras included."""
    return _configurable(fn, fn.__name__, apply_extras=True)


def use_config_section_for_missing_args(section_name: str) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    """Make a decorator that fills missing arguments from the section `section_name` (no extras)."""

    def inner(fn: Callable[..., Any]) -> Callable[..., Any]:
        return _configurable(fn, section_name, apply_extras=False)

    return inner
