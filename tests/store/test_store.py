import copy
import pickle

import pytest

from vorq.store import NO_PICKLE_ITEMS, Store


class Named:
    def __init__(self, name):
        self.name = name


class Explodes:
    """A parent stand-in whose attribute reads fail with something other than a missing name."""

    def __getattr__(self, name):
        raise RuntimeError("broken parent")


def test_missing_name_get_and_set_default():
    s = Store()
    with pytest.raises(AttributeError) as info:
        s.anything
    assert info.value.args == ("anything",)
    assert isinstance(info.value.__context__, KeyError)
    assert s.get("anything", 5) == 5
    s.set_default("anything", 5)
    assert s.get("anything", 0) == 5
    with pytest.raises(TypeError):
        s.get("anything")  # the default is required


def test_child_reads_through_and_writes_stay_local():
    parent = Store()
    parent.dataset = "parent-data"
    child = Store(parent_store=parent)
    assert child.dataset == "parent-data"
    child.dataset = "child-data"
    assert child.dataset == "child-data"
    assert parent.dataset == "parent-data"
    del child.dataset
    assert child.dataset == "parent-data"
    with pytest.raises(AttributeError) as info:
        del child.dataset
    assert info.value.args == ("dataset",)
    assert isinstance(info.value.__context__, KeyError)

    child.set_default("dataset", "seeded")
    assert "dataset" not in child._db


def test_values_are_held_not_copied():
    parent = Store()
    parent.tags = []
    Store(parent_store=parent).tags.append("t")
    assert parent.tags == ["t"]


def test_parent_errors_other_than_missing_reach_the_caller():
    child = Store(parent_store=Explodes())
    for read in (lambda: child.x, lambda: child.get("x", 1), lambda: child.set_default("x", 1)):
        with pytest.raises(RuntimeError, match="broken parent") as info:
            read()
        # Raised by the parent, not while the child was handling its own miss.
        assert info.value.__context__ is None


def test_pipeline_name_answers_the_store_itself():
    s = Store()
    s.set_pipeline(Named("MyPipeline"))
    assert s.mypipeline is s
    with pytest.raises(AttributeError):
        s.MyPipeline
    s.mypipeline = 42
    assert s._db["mypipeline"] == 42
    assert s.mypipeline is s
    # A later association replaces the earlier one.
    s.set_pipeline(Named("Other"))
    assert s.other is s
    assert s.mypipeline == 42


def test_ancestor_pipeline_names_resolve_along_the_chain():
    root = Store()
    root.set_pipeline(Named("Root"))
    middle = Store(parent_store=root)
    middle.set_pipeline(Named("Middle"))
    leaf = Store(parent_store=middle)
    assert leaf.root is root
    assert leaf.middle is middle
    leaf.root = "shadow"
    assert leaf.root == "shadow"


@pytest.mark.parametrize("name", ["_db", "_parent_store", "get", "set_default"])
def test_reserved_names_are_ordinary_values(name):
    parent = Store()
    s = Store(parent_store=parent)
    db = s._db
    setattr(s, name, "value")
    assert s._db is db and s._parent_store is parent
    assert db[name] == "value"
    assert getattr(s, name) != "value"
    assert callable(s.get)


def test_set_default_needs_a_text_name():
    with pytest.raises(TypeError):
        Store().set_default(5, 1)


def test_state_leaves_out_large_items():
    s = Store()
    for key in ("dataset", "model", "repaired_datasets", "tags"):
        setattr(s, key, key)
    state = s.__getstate__()
    assert list(state) == ["_db", "_pipeline_name", "_parent_store"]
    assert state["_db"] == {"tags": "tags"}
    assert set(s._db) == {"dataset", "model", "repaired_datasets", "tags"}

    restored = pickle.loads(pickle.dumps(s))
    assert restored.tags == "tags"
    for key in ("dataset", "model", "repaired_datasets"):
        with pytest.raises(AttributeError):
            getattr(restored, key)
    assert copy.copy(s)._db == {"tags": "tags"}


def test_pickling_a_child_pickles_each_store_without_its_large_items():
    parent = Store()
    parent.dataset, parent.thresholds = "pd", [1]
    child = Store(parent_store=parent)
    child.set_pipeline(Named("Kid"))
    child.model, child.metrics = "m", {"a": 1}
    restored = pickle.loads(pickle.dumps(child))
    assert restored._db == {"metrics": {"a": 1}}
    assert restored.kid is restored
    assert restored._parent_store._db == {"thresholds": [1]}
    assert restored.thresholds == [1]
    with pytest.raises(AttributeError):
        restored.dataset


@pytest.fixture
def extra_left_out_key():
    NO_PICKLE_ITEMS.add("big")
    yield "big"
    NO_PICKLE_ITEMS.discard("big")


def test_left_out_keys_are_read_when_the_state_is_taken(extra_left_out_key):
    s = Store()
    s.big, s.small = 1, 2
    assert s.__getstate__()["_db"] == {"small": 2}
