import dataclasses
import inspect
import json
import re

import pandas as pd
import pytest

from vorq import config
from vorq.biasparams import BiasParams
from vorq.config import (
    DataclassEnhancedJSONEncoder,
    PipelineDetails,
    _build_actual_config,
    clear_config,
    get_config,
    get_function_config,
    get_pipeline_details,
    load_config,
    vorq_config,
    vorq_pipeline_details,
)

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_empty_state_answers_none():
    assert get_config() is None
    assert get_function_config() is None
    assert get_pipeline_details() is None


def test_load_config_pushes_for_good_and_returns_the_same_object(write_json):
    path = write_json({"scan_bias_metrics": {"threshold": 0.2}})
    document = load_config(path)
    assert document == {"scan_bias_metrics": {"threshold": 0.2}}
    assert get_config() is document
    second = load_config(str(path))  # text and path object read the same file
    assert second == document and second is not document
    assert get_config() is second
    assert config._current_config == [document, second]


@pytest.mark.parametrize(
    "raw, expected",
    [
        (b'\xef\xbb\xbf{"a": 1}', {"a": 1}),  # UTF-8 with byte-order mark
        ('{"a": "\u00e9"}'.encode("utf-16"), {"a": "\u00e9"}),
        ('{"a": 1}'.encode("utf-32-le"), {"a": 1}),
        (b'{"a": 1, "a": 2}', {"a": 2}),  # the last duplicate wins
        (b"[1, 2]", [1, 2]),  # no shape check
    ],
)
def test_document_encodings_and_kinds(tmp_path, raw, expected):
    path = tmp_path / "doc.json"
    path.write_bytes(raw)
    assert load_config(path) == expected


def test_nan_and_infinity_are_accepted(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text('{"a": NaN, "b": Infinity, "c": -Infinity}')
    document = load_config(path)
    assert document["a"] != document["a"] and document["b"] == float("inf") and document["c"] == float("-inf")


def test_null_document_reads_as_nothing_loaded(tmp_path):
    path = tmp_path / "null.json"
    path.write_text("null")
    assert load_config(path) is None
    assert config._current_config == [None]
    assert get_config() is None


@pytest.mark.parametrize("content, error", [(b"{not json", json.JSONDecodeError), (None, FileNotFoundError)])
def test_unreadable_documents_raise_and_push_nothing(tmp_path, write_json, content, error):
    outer = load_config(write_json({"outer": {}}))
    path = tmp_path / "bad.json"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error):
        load_config(path)
    with pytest.raises(error):
        with vorq_config(path):
            pytest.fail("the body must not run")  # pragma: no cover
    assert config._current_config == [outer]


def test_vorq_config_blocks_nest_and_restore(write_json):
    outer_path = write_json({"scan": {"x": "outer"}})
    inner_path = write_json({"scan": {"x": "inner"}})
    block = vorq_config(outer_path)
    assert get_config() is None  # nothing happens until the block is entered
    with block as value:
        assert value is None
        assert get_config() == {"scan": {"x": "outer"}}
        with vorq_config(inner_path):
            assert get_config() == {"scan": {"x": "inner"}}
        assert get_config() == {"scan": {"x": "outer"}}
    assert get_config() is None
    assert config._current_config == []


def test_vorq_config_block_pops_on_exception(write_json):
    with pytest.raises(KeyError, match="boom"):
        with vorq_config(write_json({"a": 1})):
            raise KeyError("boom")
    assert config._current_config == []


def test_load_config_inside_block_leaves_with_the_block(write_json):
    with vorq_config(write_json({"block": 1})):
        load_config(write_json({"loaded": 1}))
        assert get_config() == {"loaded": 1}
    # The top entry was removed: the block's own document stays.
    assert config._current_config == [{"block": 1}]


def test_clear_config_inside_block_makes_leaving_fail(write_json):
    with pytest.raises(IndexError):
        with vorq_config(write_json({"a": 1})):
            clear_config()


def test_clear_config_touches_only_documents(write_json):
    load_config(write_json({"a": 1}))
    config._current_overriden_config["scan"] = {"x": 1}
    config._current_scan_names.append("scan")
    with vorq_pipeline_details("pipe", "run") as details:
        clear_config()
        assert get_config() is None
        assert get_pipeline_details() is details
        assert get_function_config() == {"scan": {"x": 1}}
    clear_config()  # an empty stack is fine


def test_pipeline_details_blocks():
    with vorq_pipeline_details("first") as first:
        assert first.name == "first"
        assert UUID4.match(first.run_id) and len(first.run_id) == 36
        assert get_pipeline_details() is first
        with vorq_pipeline_details("inner", run_id="") as inner:
            assert inner == PipelineDetails(name="inner", run_id="")
            assert get_pipeline_details() is inner
        assert get_pipeline_details() is first
    with vorq_pipeline_details("first") as second:
        assert second.run_id != first.run_id
    with vorq_pipeline_details("given", "run-7") as given:
        assert given.run_id == "run-7"
    assert get_pipeline_details() is None


def test_pipeline_details_block_pops_on_exception_and_tolerates_empty_stack():
    with pytest.raises(RuntimeError):
        with vorq_pipeline_details("p"):
            raise RuntimeError
    assert get_pipeline_details() is None
    with vorq_pipeline_details("p"):
        config._current_pipeline_and_run_ids.clear()
    assert get_pipeline_details() is None


def test_pipeline_details_record():
    a, b = PipelineDetails("p", "r"), PipelineDetails(name="p", run_id="r")
    assert a == b and hash(a) == hash(b) and a != PipelineDetails("p", "other")
    assert repr(a) == "PipelineDetails(name='p', run_id='r')"
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.name = "q"


def test_encoder_writes_records_as_maps():
    params = BiasParams("gender", "male", "female", 1, 0)
    text = json.dumps({"bp": params, "pd": PipelineDetails("p", "r")}, cls=DataclassEnhancedJSONEncoder)
    assert json.loads(text) == {
        "bp": {
            "protected": "gender",
            "privileged": "male",
            "unprivileged": "female",
            "positive_outcome_label": 1,
            "negative_outcome_label": 0,
        },
        "pd": {"name": "p", "run_id": "r"},
    }
    for value in ({1, 2}, BiasParams, object()):
        with pytest.raises(TypeError):
            json.dumps(value, cls=DataclassEnhancedJSONEncoder)


def _entry(self, a, b=1, c=None, **kwargs):
    """Stand-in entry point of the worked examples."""


SIG = inspect.signature(_entry)
NAMES = list(SIG.parameters)


@pytest.mark.parametrize(
    "argv, section, expected",
    [
        # No section: self goes, defaults of b and c follow d, d moves under extras.
        ({"self": "obj", "a": 5, "d": 2}, None, {"a": 5, "b": 1, "c": None, "extras": {"d": 2}}),
        # A section that filled b: c's none was not asked for by the section and goes.
        ({"self": "obj", "a": 5, "d": 2, "b": 3}, {"b": 3}, {"a": 5, "b": 3, "extras": {"d": 2}}),
        # A none that the section names stays.
        ({"self": "obj", "a": None, "c": None}, {"c": None}, {"c": None, "b": 1}),
        # "extras" already present: nothing is gathered.
        ({"a": 1, "extras": "given", "d": 2}, None, {"a": 1, "extras": "given", "d": 2, "b": 1, "c": None}),
    ],
)
def test_build_actual_config_worked_examples(argv, section, expected):
    before = dict(argv)
    record = _build_actual_config(function_sig=SIG, arg_names=NAMES, current_wrapped_args=argv, default_params=section)
    assert record == expected
    assert list(record) == list(expected)
    assert argv == before and list(argv) == list(before)  # the argument map itself is not changed
    assert "self" not in record and "cls" not in record


def test_build_actual_config_drops_what_json_cannot_write_and_keeps_objects():
    def entry(cls, frame, kind, func, items, params, big, fine, keyed):
        pass

    sig = inspect.signature(entry)
    params = BiasParams("gender", "male", "female", 1, 0)
    fine = {"nested": [1, 2.5, "x", None, float("nan")]}
    argv = {
        "cls": int,
        "frame": pd.DataFrame({"a": [1]}),
        "kind": str,
        "func": len,
        "items": {1, 2},
        "params": params,
        "big": 10**400,  # finite int beyond float range still writes; kept
        "fine": fine,
        "keyed": {(1, 2): "tuple key"},
    }
    record = _build_actual_config(function_sig=sig, arg_names=list(sig.parameters), current_wrapped_args=argv)
    assert list(record) == ["params", "big", "fine"]
    assert record["params"] is params and record["fine"] is fine


def test_build_actual_config_lets_circular_reference_error_pass():
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="Circular reference"):
        _build_actual_config(function_sig=SIG, arg_names=NAMES, current_wrapped_args={"a": loop})
