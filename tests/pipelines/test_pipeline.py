import copy
import dataclasses
import gc
import logging
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest
from helpers.subprocess_env import python_environment

from vorq.pipeline import DEFAULT_ISSUE_LIMIT, Pipeline, PipelineState, Step
from vorq.store import Store



def phase_lines(caplog):
    return [(r.name, r.getMessage()) for r in caplog.records if r.name.startswith("vorq.pipeline")]


def test_defaults():
    p = Pipeline()
    assert re.fullmatch(r"BasePipeline\d{4}", p.name) and 1 <= int(p.name[-4:]) <= 999
    assert isinstance(p.store, Store) and p.store._parent_store is None
    assert getattr(p.store, p.name.lower()) is p.store
    assert p.state is PipelineState.IDLE and [s.value for s in PipelineState] == [0, 1, 2, 3]
    assert (p.id, p.parent_id, p.parent, p.model, p.deleted, p.start_date) == (-1, None, None, None, False, None)
    assert p.issues == p.dataissues == p.aggregate_issues == p.segments == p.child_pipelines == []
    assert p.issue_storage_limit == DEFAULT_ISSUE_LIMIT == 10000
    assert p.record_to_db is True
    assert p.log.name == "vorq.pipeline." + p.name


@pytest.mark.parametrize(
    "kind, prefix",
    [("base", "BasePipeline"), ("identify-feature-drift", "IdentifyFeatureDriftPipeline"), ("EDA", "EdaPipeline")],
)
def test_default_names(kind, prefix):
    cls = type("Kind", (Pipeline,), {"TYPE": kind})
    np.random.seed(3)
    expected = "%04d" % np.random.randint(1, 1000)
    np.random.seed(3)
    assert cls(name="").name == prefix + expected


def test_store_selection():
    given, inherited = Store(), Store()
    assert Pipeline(store=given, inherit_store=inherited).store is given

    p = Pipeline(inherit_store=inherited)
    assert p.store._parent_store is inherited
    p.store.thresholds = [1]
    assert inherited.get("thresholds", None) is None

    class Preset(Pipeline):
        def __init__(self):
            self.store = given
            self.model = "preset model"
            super().__init__(name="Preset")

    preset = Preset()
    assert preset.store is given and preset.model == "preset model"
    assert given.preset is given


def test_run_without_steps_fails_before_anything(caplog):
    caplog.set_level(logging.INFO)
    for steps in (None, []):
        p = Pipeline(steps=steps)
        with pytest.raises(NotImplementedError, match="^Pipeline must define steps$"):
            p.run()
        assert p.state is PipelineState.IDLE and p.start_date is None
    assert phase_lines(caplog) == []


def test_run_executes_steps_in_order_with_logger_and_pipeline(journal, record_step, caplog):
    caplog.set_level(logging.INFO)
    p = Pipeline(name="Runner", steps=[record_step("a"), record_step("b")])
    assert p.run() is None
    assert [(label, log, pipe) for label, log, pipe, _ in journal] == [
        ("a", "vorq.pipeline.Runner", p),
        ("b", "vorq.pipeline.Runner", p),
    ]
    assert p.state is PipelineState.COMPLETE and p.start_date.tzinfo is None
    assert phase_lines(caplog) == [
        ("vorq.pipeline.Runner", "Starting pipeline"),
        ("vorq.pipeline.Runner", "Completed pipeline"),
    ]


def test_failing_step_ends_failed_with_the_callers_exception(journal, record_step, fail_step, findings_step, caplog):
    caplog.set_level(logging.INFO)
    error = KeyError("boom")
    p = Pipeline(steps=[findings_step(1), record_step("before"), fail_step(error), record_step("after")])
    with pytest.raises(KeyError) as info:
        p.run()
    assert info.value is error
    assert p.state is PipelineState.FAILED
    assert [entry[0] for entry in journal] == ["before"]
    assert "Completed pipeline" not in [message for _, message in phase_lines(caplog)]
    # What the steps reported before the failure stays.
    assert len(p.issues) == len(p.segments) == len(p.aggregate_issues) == 1


def test_child_pipelines_share_the_parents_store(journal, record_step, caplog):
    caplog.set_level(logging.INFO)
    child = Pipeline(name="Child", steps=[record_step("child")])
    own_store = child.store
    parent = Pipeline(name="Parent", steps=[record_step("parent"), child])
    parent.run()
    assert [(label, store) for label, _, _, store in journal] == [("parent", parent.store), ("child", parent.store)]
    assert child.store is parent.store and child.store is not own_store
    assert child.parent_id == -1 and child.parent is parent
    assert child.state is parent.state is PipelineState.COMPLETE
    assert phase_lines(caplog) == [
        ("vorq.pipeline.Parent", "Starting pipeline"),
        ("vorq.pipeline.Parent", "Start Phase Child"),
        ("vorq.pipeline.Child", "Starting pipeline"),
        ("vorq.pipeline.Child", "Completed pipeline"),
        ("vorq.pipeline.Parent", "Completed Phase Child"),
        ("vorq.pipeline.Parent", "Completed pipeline"),
    ]


def test_child_keeps_its_own_parent_id(record_step):
    owner = Pipeline()
    owner.id = 7
    child = Pipeline(steps=[record_step("c")], parent_pipeline=owner)
    assert child.parent_id == 7 and child.parent is owner
    runner = Pipeline(steps=[child])
    runner.run()
    assert child.parent_id == 7
    # The pipeline that actually ran it is its parent now.
    assert child.parent is runner and child.store is runner.store


def test_failing_child_fails_the_parent(fail_step, caplog):
    caplog.set_level(logging.INFO)
    child = Pipeline(name="Child", steps=[fail_step(ValueError("bad"))])
    parent = Pipeline(name="Parent", steps=[child])
    with pytest.raises(ValueError, match="bad"):
        parent.run()
    assert child.state is parent.state is PipelineState.FAILED
    assert ("vorq.pipeline.Parent", "Completed Phase Child") not in phase_lines(caplog)


def test_parent_is_the_object_not_the_latest_pipeline(record_step):
    first = Pipeline(steps=[record_step("x")])
    first.parent_id = -1
    second = Pipeline()
    assert first.parent is None and second.parent is None

    child = Pipeline(steps=[record_step("x")])
    runner = Pipeline(steps=[child])
    runner.run()
    Pipeline()  # constructing more pipelines changes nothing
    assert child.parent is runner
    # The child does not keep its parent alive.
    del runner
    gc.collect()
    assert child.parent is None


def test_rerun_empties_the_same_lists(findings_step, fail_step):
    steps = [findings_step(2)]
    p = Pipeline(steps=steps)
    p.run()
    issues, segments = p.get_issues_output(), p.get_segments()
    assert len(issues) == 2 and len(segments) == 2
    steps.append(fail_step(RuntimeError("second run")))
    with pytest.raises(RuntimeError):
        p.run()
    assert p.get_issues_output() is issues and p.get_segments() is segments
    assert len(issues) == 2 and p.state is PipelineState.FAILED
    steps[:] = [fail_step(RuntimeError("third run"))]
    with pytest.raises(RuntimeError):
        p.run()
    assert issues == [] and segments == [] and p.aggregate_issues == []


def test_delete_and_undelete(caplog):
    caplog.set_level(logging.INFO)
    lone = Pipeline()
    lone.delete()
    assert lone.deleted and phase_lines(caplog) == []

    grandchild = Pipeline(name="G")
    a, b = Pipeline(name="A"), Pipeline(name="B")
    a.child_pipelines.append(grandchild)
    root = Pipeline(name="Root")
    root.child_pipelines.extend([a, b])
    root.delete()
    assert all(p.deleted for p in (root, a, b, grandchild))
    assert [message for _, message in phase_lines(caplog)] == [
        "Also deleted child pipelines: G",
        "Also deleted child pipelines: A, B",
    ]

    assert root.undelete(-1) is root
    assert not root.deleted and a.deleted and b.deleted
    assert root.undelete(3) is None
    grandchild.id = 3
    assert root.undelete(3) is grandchild and not grandchild.deleted


def _comparable(value):
    """A value's text form with sets in sorted order: a reloaded set may iterate differently, and
    the NaN values of a copied issue are other objects than the original's."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return (type(value).__name__, [_comparable(getattr(value, f.name)) for f in dataclasses.fields(value)])
    if isinstance(value, (set, frozenset)):
        return sorted(repr(item) for item in value)
    if isinstance(value, dict):
        return [(repr(key), _comparable(item)) for key, item in value.items()]
    if isinstance(value, (list, tuple)):
        return [_comparable(item) for item in value]
    return repr(value)


def test_pickle_round_trip(findings_step):
    p = Pipeline(name="Saved", steps=[findings_step(2)], issue_storage_limit=5)
    p.store.dataset, p.store.thresholds = "big", [("step", "t", 0.1)]
    p.run()
    loaded = pickle.loads(pickle.dumps(p))
    assert set(vars(loaded)) == set(vars(p))
    for name, value in vars(p).items():
        if name not in ("log", "store", "_parent_ref", "steps"):
            assert _comparable(getattr(loaded, name)) == _comparable(value), name
    assert loaded.log.name == "vorq.pipeline.Saved"
    assert loaded.store.thresholds == [("step", "t", 0.1)] and loaded.store.get("dataset", None) is None
    assert loaded.parent is None
    # The segment index still answers for the loaded list.
    assert loaded.add_segment(p.segments[1]) == "segment 1" and len(loaded.segments) == 2


def test_copies_keep_parent_and_child_on_one_store(record_step):
    child = Pipeline(steps=[record_step("c")])
    parent = Pipeline(steps=[child])
    parent.run()
    clone = copy.deepcopy(parent)
    assert clone.steps[0].store is clone.store and clone.store is not parent.store


@pytest.mark.parametrize("token", [None, "0" * 32, 12])
def test_unpickling_refuses_states_this_process_did_not_write(token):
    state = Pipeline(name="Foreign").__getstate__()
    if token is None:
        del state["_state_token"]
    else:
        state["_state_token"] = token
    with pytest.raises(pickle.UnpicklingError):
        Pipeline.__new__(Pipeline).__setstate__(state)


def test_unpickling_a_file_from_another_process_is_refused(tmp_path):
    saved = tmp_path / "pipeline.pkl"
    script = "import pickle,sys; from vorq.pipeline import Pipeline; pickle.dump(Pipeline(name='P'), open(sys.argv[1], 'wb'))"
    subprocess.run([sys.executable, "-c", script, str(saved)], env=python_environment(), check=True, capture_output=True)
    with pytest.raises(pickle.UnpicklingError):
        pickle.loads(saved.read_bytes())


def test_text_forms_and_abstract_step():
    class Alpha(Step):
        def execute(self, log, pipeline, **kwargs):
            pass

    class Incomplete(Step):
        pass

    assert repr(Alpha()) == "<Step: Alpha>"
    assert repr(Pipeline(name="P")) == "<P (-1)>"
    with pytest.raises(TypeError):
        Incomplete()


@pytest.mark.parametrize(
    "setup, expected",
    [
        ("", "INFO:vorq.pipeline.P:Starting pipeline\n"),
        # A host that configured logging first keeps its own output.
        ("logging.basicConfig(stream=sys.stdout, format='host %(message)s', level=logging.INFO);", "host Starting pipeline\n"),
    ],
)
def test_import_sets_the_root_log_output_once(setup, expected):
    script = (
        "import logging, sys;" + setup + "import vorq.pipeline;"
        "logging.getLogger('quiet').debug('hidden');"
        "vorq.pipeline.logger.getChild('P').info('Starting pipeline')"
    )
    out = subprocess.run([sys.executable, "-c", script], env=python_environment(), check=True, capture_output=True, text=True)
    assert out.stdout == expected and out.stderr == ""
