"""The table of store keys names every key the package passes through a store, and only those.

The keys are found in the source: an attribute of a store (`store.x`, `pipeline.store.x`), the name
given to `get`, `set_default`, `getattr`, `setattr`, `hasattr` or `delattr`, whether it is written
out, a module constant, or the loop variable over a list of names. A store is a name `store` or
`..._store`, an attribute `.store`, or a name bound to one of those. A name built at run time
(`self.get_issue_name() + "_data"`) is known only by its literal end.
"""
from __future__ import annotations

import ast
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Set, Tuple

import pytest

import vorq
from vorq.store import NO_PICKLE_ITEMS, STORE_KEYS, Store

PACKAGE = Path(vorq.__file__).resolve().parent
NOT_KEYS = set(dir(Store)) | {"_db", "_parent_store", "_pipeline_name"}
NAMED_BY_CALL = {"get": 0, "set_default": 0, "getattr": 1, "setattr": 1, "hasattr": 1, "delattr": 1}


def _names(node: ast.expr, constants: Dict[str, List[str]]) -> Optional[List[str]]:
    """The texts `node` stands for, when it is made of literal texts and module constants."""
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return [node.value]
    if isinstance(node, (ast.Tuple, ast.List, ast.Set)):
        found: List[str] = []
        for element in node.elts:
            names = _names(element, constants)
            if names is None:
                return None
            found += names
        return found
    if isinstance(node, ast.Name) and node.id in constants:
        return constants[node.id]
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
        left, right = _names(node.left, constants), _names(node.right, constants)
        return None if left is None or right is None else left + right
    return None


def _loop_names(tree: ast.AST, constants: Dict[str, List[str]]) -> Dict[str, List[str]]:
    """Loop variable -> the texts it runs over: `for name in ("a", "b")`, and a tuple target over a
    list of tuples (`for key, value in (("a", x), ...)`)."""
    loops: Dict[str, List[str]] = {}
    for node in ast.walk(tree):
        if not isinstance(node, (ast.For, ast.comprehension)):
            continue
        if isinstance(node.target, ast.Name):
            names = _names(node.iter, constants)
            if names is not None:
                loops.setdefault(node.target.id, []).extend(names)
        elif isinstance(node.target, ast.Tuple) and isinstance(node.iter, (ast.Tuple, ast.List)):
            for position, target in enumerate(node.target.elts):
                if isinstance(target, ast.Name):
                    for row in node.iter.elts:
                        if isinstance(row, ast.Tuple) and position < len(row.elts):
                            loops.setdefault(target.id, []).extend(_names(row.elts[position], constants) or [])
    return loops


def key_uses(source: str, constants: Dict[str, List[str]]) -> Iterator[Tuple[Optional[str], Optional[str], int]]:
    """(key, None, line) for each key `source` uses, and (None, literal end, line) for a key built at
    run time."""
    tree = ast.parse(source)
    aliases: Set[str] = set()

    def is_store(node: ast.expr) -> bool:
        if isinstance(node, ast.Name):
            return node.id == "store" or node.id.endswith("_store") or node.id in aliases
        return isinstance(node, ast.Attribute) and node.attr == "store"

    assignments = [node for node in ast.walk(tree) if isinstance(node, ast.Assign)]
    grown = True
    while grown:
        before = len(aliases)
        for node in assignments:
            if is_store(node.value):
                aliases.update(target.id for target in node.targets if isinstance(target, ast.Name))
        grown = len(aliases) > before
    loops = _loop_names(tree, constants)

    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and is_store(node.value) and node.attr not in NOT_KEYS:
            yield node.attr, None, node.lineno
        elif isinstance(node, ast.Call):
            if isinstance(node.func, ast.Attribute) and node.func.attr in ("get", "set_default"):
                name, store = node.func.attr, node.func.value
            elif isinstance(node.func, ast.Name) and node.func.id in NAMED_BY_CALL and node.args:
                name, store = node.func.id, node.args[0]
            else:
                continue
            position = NAMED_BY_CALL[name]
            if not is_store(store) or len(node.args) <= position:
                continue
            key = node.args[position]
            names = _names(key, constants)
            if names is None and isinstance(key, ast.Name):
                names = loops.get(key.id)
            if names is not None:
                yield from ((found, None, node.lineno) for found in names)
            elif isinstance(key, ast.BinOp) and isinstance(key.right, ast.Constant):
                yield None, key.right.value, node.lineno
            else:
                yield None, "", node.lineno


def _module_name(path: Path) -> str:
    parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


SOURCES = {_module_name(path): path for path in sorted(PACKAGE.rglob("*.py"))}


_CONSTANTS: Dict[str, Dict[str, List[str]]] = {}


def module_constants(module: str) -> Dict[str, List[str]]:
    """The module's constants that hold texts, its own and those it imports from the package, read
    from the source (importing every module would run what only some hosts run)."""
    if module in _CONSTANTS:
        # Read already, or being read further up an import circle.
        return _CONSTANTS[module]
    constants = _CONSTANTS[module] = {}
    for node in ast.parse(SOURCES[module].read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ImportFrom) and node.module in SOURCES and not node.level:
            imported = module_constants(node.module)
            constants.update((alias.asname or alias.name, imported[alias.name]) for alias in node.names
                             if alias.name in imported)
        elif isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            names = _names(node.value, constants)
            if names is not None:
                constants[node.targets[0].id] = names
    return constants


@pytest.fixture(scope="module")
def uses() -> List[Tuple[str, Optional[str], Optional[str], int]]:
    return [
        (module, key, end, line)
        for module, path in SOURCES.items()
        for key, end, line in key_uses(path.read_text(encoding="utf-8"), module_constants(module))
    ]


def test_every_key_the_package_uses_is_in_the_table(uses):
    assert [f"{module} line {line}: {key}" for module, key, _, line in uses if key and key not in STORE_KEYS] == []


def test_every_key_of_the_table_is_used(uses):
    used = {key for _, key, _, _ in uses if key}
    ends = {end for _, _, end, _ in uses if end}
    assert [key for key in STORE_KEYS if key not in used and not any(key.endswith(end) for end in ends)] == []


def test_a_key_built_at_run_time_keeps_a_literal_end(uses):
    # Else the table could not be checked against it.
    assert [f"{module} line {line}" for module, key, end, line in uses if key is None and not end] == []


def test_the_items_a_pickle_leaves_out_are_store_keys():
    assert NO_PICKLE_ITEMS <= set(STORE_KEYS)


@pytest.mark.parametrize(
    "source, expected",
    [
        ("pipeline.store.dataset = d\nx = self.store.bias_params", ["dataset", "bias_params"]),
        ("store.get('kpis', None)\ndata_store.set_default('tags', [])", ["kpis", "tags"]),
        ("setattr(store, 'a', 1)\nhasattr(pipeline.store, 'b')\ngetattr(store, NAMES)", ["a", "b", "c", "d"]),
        ("for name in ('e', 'f'):\n    store.set_default(name, {})", ["e", "f"]),
        ("for key, value in (('g', 1), ('h', 2)):\n    setattr(store, key, value)", ["g", "h"]),
        ("ps = pipeline.store\nps.i = 1\nother.j = 2\nstore.set_pipeline(p)", ["i"]),
        ("setattr(store, self.kind() + '_data', rows)", [("", "_data")]),
    ],
)
def test_the_walk_finds_every_form_of_use(source, expected):
    found = [key if key else ("", end) for key, end, _ in key_uses(source, {"NAMES": ["c", "d"]})]
    assert found == expected
