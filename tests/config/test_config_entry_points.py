import inspect

import pytest

from vorq import config
from vorq.biasparams import BiasParams
from vorq.config import (
    get_function_config,
    load_config,
    use_config_for_missing_args,
    use_config_section_for_missing_args,
    vorq_config,
)

BIAS = {
    "protected": "gender",
    "privileged": "male",
    "unprivileged": "female",
    "positive_outcome_label": 1,
    "negative_outcome_label": 0,
}


class Snapshot:
    """Stand-in for the snapshot's scan operations: each records what it ran with."""

    def __init__(self):
        self.seen = []

    @use_config_for_missing_args
    def scan_bias_metrics(self, threshold=0.1, bias_params=None, label=None, limit=5):
        """Scan documentation."""
        self.seen.append(get_function_config())
        return {"threshold": threshold, "bias_params": bias_params, "label": label, "limit": limit}

    @use_config_for_missing_args
    def scan_drift_metrics(self, threshold=0.5, **kwargs):
        self.seen.append(get_function_config())
        return threshold, kwargs

    @use_config_for_missing_args
    def scan_failing(self, threshold=0.1):
        self.seen.append(get_function_config())
        raise RuntimeError("scan failed")


class Builder:
    """Stand-in for a dataset builder: all entry points share the section "dataset"."""

    @classmethod
    @use_config_for_missing_args
    def dataset(cls, df=None, label=None, splits=(0.8, 0.2, 0.0), seed=2):
        return cls, df, label, splits, seed, get_function_config()

    @classmethod
    @use_config_section_for_missing_args("dataset")
    def datasets(cls, train=None, label=None, seed=2):
        return cls, train, label, seed, get_function_config()

    @classmethod
    @use_config_section_for_missing_args("dataset")
    def bias_params(cls, bias_params=None, protected=None):
        return bias_params, protected


@pytest.fixture
def snapshot():
    return Snapshot()


def test_section_fills_missing_arguments_and_explicit_ones_win(snapshot, write_json):
    load_config(write_json({"scan_bias_metrics": {"threshold": 0.3, "label": "section", "unknown": 1}}))
    assert snapshot.scan_bias_metrics() == {"threshold": 0.3, "bias_params": None, "label": "section", "limit": 5}
    # Positional and keyword arguments both win, an explicit none included.
    assert snapshot.scan_bias_metrics(0.9, label=None)["threshold"] == 0.9
    assert snapshot.scan_bias_metrics(0.9, label=None)["label"] is None


def test_section_null_passes_none_not_the_default(snapshot, write_json):
    load_config(write_json({"scan_bias_metrics": {"limit": None}}))
    assert snapshot.scan_bias_metrics()["limit"] is None


@pytest.mark.parametrize("document", [None, {"other_scan": {"threshold": 0.7}}])
def test_without_a_section_the_defaults_apply_and_the_record_is_kept(snapshot, tmp_path, document):
    if document is not None:
        path = tmp_path / "doc.json"
        path.write_text('{"other_scan": {"threshold": 0.7}}')
        load_config(path)
    assert snapshot.scan_bias_metrics()["threshold"] == 0.1
    record = {"threshold": 0.1, "bias_params": None, "label": None, "limit": 5}
    assert snapshot.seen == [{"scan_bias_metrics": record}]
    assert config._current_overriden_config == {"scan_bias_metrics": record}
    assert config._current_scan_names == []


def test_record_is_readable_during_the_call_only(snapshot, write_json):
    load_config(write_json({"scan_bias_metrics": {"threshold": 0.3, "bias_params": BIAS}}))
    snapshot.scan_bias_metrics(label="y")
    [seen] = snapshot.seen
    assert list(seen) == ["scan_bias_metrics"]
    record = seen["scan_bias_metrics"]
    # Explicit arguments first, then the section's; the nones the section did not name are left out.
    assert list(record) == ["label", "threshold", "bias_params", "limit"]
    assert record["threshold"] == 0.3 and record["limit"] == 5
    assert record["bias_params"] == BiasParams(**BIAS)
    assert get_function_config() is None
    assert config._current_overriden_config["scan_bias_metrics"] is record


def test_bias_params_conversion_only_for_section_values(snapshot, write_json):
    load_config(write_json({"scan_bias_metrics": {"bias_params": BIAS}}))
    converted = snapshot.scan_bias_metrics()["bias_params"]
    assert isinstance(converted, BiasParams) and converted == BiasParams(**BIAS)
    explicit = snapshot.scan_bias_metrics(bias_params=dict(BIAS))["bias_params"]
    assert explicit == BIAS and not isinstance(explicit, BiasParams)


def test_bias_params_under_extras_stays_a_map(snapshot, write_json):
    load_config(write_json({"scan_drift_metrics": {"extras": {"bias_params": BIAS}}}))
    threshold, kwargs = snapshot.scan_drift_metrics()
    assert threshold == 0.5 and kwargs == {"bias_params": BIAS}


def test_extras_fill_after_the_section_and_never_override(snapshot, write_json):
    load_config(
        write_json(
            {"scan_drift_metrics": {"threshold": 0.2, "extras": {"threshold": 0.9, "window": 3, "alpha": 0.01}}}
        )
    )
    assert snapshot.scan_drift_metrics(alpha=0.5) == (0.2, {"alpha": 0.5, "window": 3})
    record = snapshot.seen[-1]["scan_drift_metrics"]
    assert record == {"threshold": 0.2, "extras": {"alpha": 0.5, "window": 3}}


def test_extras_key_the_operation_rejects_fails_at_the_call(snapshot, write_json):
    load_config(write_json({"scan_bias_metrics": {"extras": {"window": 3}}}))
    with pytest.raises(TypeError, match="unexpected keyword argument 'window'"):
        snapshot.scan_bias_metrics()
    assert snapshot.seen == []
    assert config._current_overriden_config["scan_bias_metrics"]["extras"] == {"window": 3}
    assert config._current_scan_names == []


def test_extras_ignored_when_nothing_is_missing_or_extras_is_no_object(snapshot, write_json):
    load_config(write_json({"scan_bias_metrics": {"extras": {"window": 3}}, "scan_drift_metrics": {"extras": [1]}}))
    assert snapshot.scan_bias_metrics(0.1, None, "y", 5)["limit"] == 5
    assert snapshot.seen[-1]["scan_bias_metrics"] == {"threshold": 0.1, "bias_params": None, "label": "y", "limit": 5}
    assert snapshot.scan_drift_metrics() == (0.5, {})


def test_dataset_section_extras_apply_only_to_dataset(write_json):
    load_config(write_json({"dataset": {"label": "target", "extras": {"seed": 7}}}))
    cls, _, label, splits, seed, seen = Builder.dataset(df="frame")
    assert (cls, label, splits, seed) == (Builder, "target", (0.8, 0.2, 0.0), 7)
    # The class is passed by name and never recorded; df is explicit, label from the section.
    assert seen["dataset"] == {"df": "frame", "label": "target", "seed": 7, "splits": (0.8, 0.2, 0.0)}
    assert Builder.datasets(train="t")[1:4] == ("t", "target", 2)
    assert Builder.bias_params() == (None, None)


def test_nested_calls_show_the_innermost_name(write_json):
    load_config(write_json({"dataset": {"label": "target"}}))
    seen = []

    class Scanner:
        @use_config_for_missing_args
        def scan_data_issues(self, rounds=1):
            seen.append(get_function_config())
            Builder.dataset(df="inner")
            seen.append(get_function_config())
            Builder.datasets(train="again")
            seen.append(get_function_config())

    Scanner().scan_data_issues()
    assert [list(entry) for entry in seen] == [["scan_data_issues"]] * 3
    assert config._current_overriden_config["dataset"]["train"] == "again"  # the later call replaced the record
    assert get_function_config() is None


def test_same_section_inner_call_replaces_the_record_seen_by_the_outer_call():
    seen = []

    @use_config_section_for_missing_args("dataset")
    def outer(value=1):
        inner(value=2)
        seen.append(get_function_config())

    @use_config_section_for_missing_args("dataset")
    def inner(value=0):
        seen.append(get_function_config())

    outer()
    assert seen == [{"dataset": {"value": 2}}, {"dataset": {"value": 2}}]


def test_failing_operation_keeps_its_record_and_restores_the_stack(snapshot):
    config._current_scan_names.append("outer")
    with pytest.raises(RuntimeError, match="scan failed"):
        snapshot.scan_failing(threshold=0.4)
    assert config._current_scan_names == ["outer"]
    assert config._current_overriden_config["scan_failing"] == {"threshold": 0.4}


@pytest.mark.parametrize(
    "section, error",
    [
        (5, TypeError),  # a section that is not an object
        ({"bias_params": {"protected": "gender"}}, TypeError),  # fields of BiasParams missing
        ({"bias_params": [1, 2]}, TypeError),
    ],
)
def test_errors_before_recording_leave_no_trace(snapshot, write_json, section, error):
    config._current_overriden_config["scan_bias_metrics"] = {"previous": True}
    load_config(write_json({"scan_bias_metrics": section}))
    with pytest.raises(error):
        snapshot.scan_bias_metrics()
    assert snapshot.seen == []
    assert config._current_overriden_config == {"scan_bias_metrics": {"previous": True}}
    assert config._current_scan_names == []


def test_circular_argument_fails_before_the_operation_runs(snapshot):
    loop = {}
    loop["self"] = loop
    with pytest.raises(ValueError, match="Circular reference"):
        snapshot.scan_bias_metrics(label=loop)
    assert snapshot.seen == [] and config._current_scan_names == []


def test_positional_binding(snapshot):
    # Surplus positional arguments are dropped; a keyword replaces a positional of the same name.
    assert snapshot.scan_bias_metrics(0.2, None, "x", 6, "surplus", threshold=0.3) == {
        "threshold": 0.3,
        "bias_params": None,
        "label": "x",
        "limit": 6,
    }


def test_wrapper_shows_the_operation():
    wrapped = Snapshot.__dict__["scan_bias_metrics"]
    assert wrapped.__name__ == "scan_bias_metrics"
    assert wrapped.__qualname__ == "Snapshot.scan_bias_metrics"
    assert wrapped.__doc__ == "Scan documentation."
    assert str(inspect.signature(wrapped)) == "(self, threshold=0.1, bias_params=None, label=None, limit=5)"
    assert inspect.signature(wrapped.__wrapped__) == inspect.signature(wrapped)


def test_document_changes_are_seen_by_later_calls(snapshot, write_json):
    document = load_config(write_json({"scan_bias_metrics": {"threshold": 0.3}}))
    document["scan_bias_metrics"]["threshold"] = 0.4
    assert snapshot.scan_bias_metrics()["threshold"] == 0.4


def test_scoped_document_fills_only_inside_its_block(snapshot, write_json):
    with vorq_config(write_json({"scan_bias_metrics": {"threshold": 0.6}})):
        assert snapshot.scan_bias_metrics()["threshold"] == 0.6
    assert snapshot.scan_bias_metrics()["threshold"] == 0.1
