"""`pandas.factorize` is reached from one module only, `vorq._object_codes`, whose `factorize` codes a column
of objects without holding the interpreter lock throughout and gives pandas' codes for anything else: a
caller that factorizes pandas' way directly codes the text columns of a scan's worker threads one after the
other.

The package's source is read as Python, so a comment or a docstring naming `pd.factorize` does not count;
every use does, called or handed on: an attribute `factorize` of anything but the home module (pandas under
any name, a pandas module below it, a Series or an Index), and a name imported from pandas.
"""
from __future__ import annotations

import ast
from pathlib import Path
from typing import Iterator, Set

import pytest

import vorq

PACKAGE = Path(vorq.__file__).resolve().parent
HOME = "vorq._object_codes"


def _root(node: ast.expr) -> ast.expr:
    while isinstance(node, ast.Attribute):
        node = node.value
    return node


def factorize_uses(source: str) -> Iterator[int]:
    """The lines of a module's source that reach a `factorize` other than the home module's."""
    tree = ast.parse(source)
    home_names: Set[str] = set()  # names bound to the home module
    pandas_names: Set[str] = set()  # names bound to pandas' factorize
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            home_names.update(alias.asname for alias in node.names if alias.name == HOME and alias.asname)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            for alias in node.names:
                if node.module + "." + alias.name == HOME:
                    home_names.add(alias.asname or alias.name)
                elif alias.name == "factorize" and node.module.split(".")[0] == "pandas":
                    pandas_names.add(alias.asname or alias.name)
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and node.attr == "factorize":
            root = _root(node)
            if not (isinstance(root, ast.Name) and root.id in home_names) and ast.unparse(node.value) != HOME:
                yield node.lineno
        elif isinstance(node, ast.Name) and node.id in pandas_names:
            yield node.lineno
        elif isinstance(node, ast.ImportFrom) and node.module and node.module.split(".")[0] == "pandas":
            if any(alias.name == "factorize" for alias in node.names):
                yield node.lineno


def test_pandas_factorize_is_reached_only_from_the_object_codes_module():
    found = []
    for path in sorted(PACKAGE.rglob("*.py")):
        module = ".".join(("vorq",) + path.relative_to(PACKAGE).with_suffix("").parts)
        if module == HOME:
            continue
        found += [module + ":" + str(line) for line in factorize_uses(path.read_text(encoding="utf-8"))]
    assert found == [], "pandas' factorize reached beside " + HOME + ": " + ", ".join(found)


@pytest.mark.parametrize("source, lines", [
    ("import pandas as pd\ncodes, uniques = pd.factorize(values)\n", [2]),
    ("import pandas\ncode = pandas.core.algorithms.factorize\n", [2]),
    ("from pandas import factorize as coded\ncoded(values)\n", [1, 2]),
    ("codes = frame['city'].factorize()[0]\n", [1]),
    # The home module's door, under any name, and mentions that are no use.
    ("from vorq._object_codes import factorize\nfactorize(values)\n", []),
    ("from vorq import _object_codes as codes\ncodes.factorize(values)\nimport vorq._object_codes\n"
     "vorq._object_codes.factorize(values)\n", []),
    ('def f(values):\n    """As `pd.factorize(values)` codes them."""\n    # not pd.factorize: it holds the lock\n', []),
])
def test_the_reading_finds_every_use_and_no_mention(source, lines):
    assert sorted(set(factorize_uses(source))) == lines
