"""The type stub of the compiled module describes the module that was built: the same functions with
the same parameters, one section per binding area."""
from __future__ import annotations

import ast
import re
from pathlib import Path
from typing import Dict, List, Tuple, Type, TypeVar

import pytest

import vorq
from vorq import _core

PACKAGE = Path(vorq.__file__).resolve().parent
BINDINGS = Path(__file__).resolve().parents[1] / "cpp" / "bindings"
Stubbed = TypeVar("Stubbed", ast.FunctionDef, ast.ClassDef)
SECTION = re.compile(r"^# --- .* \(cpp/bindings/(register_\w+\.cpp)\)$")


def stub_sections(kind: Type[Stubbed] = ast.FunctionDef) -> Dict[str, List[Stubbed]]:
    """The stub's functions (or classes) under the binding file that each section header names."""
    text = (PACKAGE / "_core.pyi").read_text(encoding="utf-8")
    functions = {node.lineno: node for node in ast.parse(text).body if isinstance(node, kind)}
    sections: Dict[str, List[Stubbed]] = {}
    current = None
    for number, line in enumerate(text.splitlines(), start=1):
        header = SECTION.match(line)
        if header:
            current = sections.setdefault(header.group(1), [])
        elif number in functions:
            assert current is not None, f"{functions[number].name} stands before the first section"
            current.append(functions[number])
    return sections


def stub_parameters(function: ast.FunctionDef) -> List[Tuple[str, bool]]:
    """(name, has a default) of each parameter."""
    arguments = function.args.args
    defaults = [False] * (len(arguments) - len(function.args.defaults)) + [True] * len(function.args.defaults)
    return [(argument.arg, default) for argument, default in zip(arguments, defaults)]


def built_parameters(name: str) -> List[Tuple[str, bool]]:
    """(name, has a default) of each parameter, from the signature line pybind11 writes first in
    the docstring: `name(a: type, b: type = 1) -> type`."""
    signature = getattr(_core, name).__doc__.splitlines()[0]
    inside = signature[len(name) + 1: signature.rindex(") ->")]
    parameters, depth, start = [], 0, 0
    for position, character in enumerate(inside + ","):
        if character in "[(":
            depth += 1
        elif character in "])":
            depth -= 1
        elif character == "," and depth == 0:
            parameters.append(inside[start:position].strip())
            start = position + 1
    return [(text.split(":")[0].strip(), "=" in text) for text in parameters if text]


def built_functions() -> List[str]:
    # A class is callable too, but the stub describes it as a class (see built_classes).
    return sorted(
        name for name in dir(_core)
        if not name.startswith("_") and callable(getattr(_core, name)) and not isinstance(getattr(_core, name), type)
    )


def built_classes() -> List[str]:
    return sorted(name for name in dir(_core) if not name.startswith("_") and isinstance(getattr(_core, name), type))


def test_the_stub_lists_the_built_functions():
    listed = sorted(function.name for functions in stub_sections().values() for function in functions)
    assert listed == built_functions()


@pytest.mark.parametrize("name", built_functions())
def test_the_stub_gives_the_built_parameters(name):
    (function,) = [f for functions in stub_sections().values() for f in functions if f.name == name]
    assert stub_parameters(function) == built_parameters(name)


@pytest.mark.parametrize("name", built_classes())
def test_the_stub_gives_the_built_fields_of_each_class(name):
    (stubbed,) = [c for classes in stub_sections(ast.ClassDef).values() for c in classes if c.name == name]
    fields = sorted(statement.target.id for statement in stubbed.body if isinstance(statement, ast.AnnAssign))
    built = sorted(field for field, value in vars(getattr(_core, name)).items() if isinstance(value, property))
    assert fields == built


def test_the_stub_lists_the_built_classes():
    assert sorted(c.name for classes in stub_sections(ast.ClassDef).values() for c in classes) == built_classes()


@pytest.mark.skipif(not BINDINGS.is_dir(), reason="the binding sources are not beside the tests")
def test_each_binding_file_has_one_section_with_its_functions():
    sections = stub_sections()
    assert sorted(sections) == sorted(path.name for path in BINDINGS.glob("register_*.cpp"))
    for file_name, functions in sections.items():
        source = (BINDINGS / file_name).read_text(encoding="utf-8")
        bound = sorted(re.findall(r'm\.def\(\s*"(\w+)"', source))
        assert sorted(function.name for function in functions) == bound, file_name
    for file_name, classes in stub_sections(ast.ClassDef).items():
        source = (BINDINGS / file_name).read_text(encoding="utf-8")
        bound = sorted(re.findall(r'py::class_<\w+>\(\s*m,\s*"(\w+)"', source))
        assert sorted(stubbed.name for stubbed in classes) == bound, file_name


def test_the_package_says_it_is_typed():
    assert (PACKAGE / "py.typed").is_file()
