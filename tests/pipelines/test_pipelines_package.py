import types

import pytest

import vorq.pipelines as pipelines


def test_all_is_sorted_unique_and_bound():
    names = pipelines.__all__
    assert len(names) == len(set(names))
    assert names == sorted(names, key=str.lower)
    namespace = {}
    exec("from vorq.pipelines import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(names)
    # Beyond its submodules, the package offers exactly the listed names.
    public = {name for name, value in vars(pipelines).items()
              if not name.startswith("_") and not isinstance(value, types.ModuleType)}
    assert public == set(names)


@pytest.mark.parametrize("name", ["Pipeline", "Step", "GetTreeSegmentLabelStep"])
def test_base_classes_are_not_offered(name):
    with pytest.raises(ImportError):
        exec("from vorq.pipelines import " + name, {})
