"""The package's imports follow the layers of the architecture: a module imports its own layer and
the layers below it, never one above, except where the allow-list names the import and its reason.

Every import counts, at module level or inside a function, except those under `if TYPE_CHECKING:`
(annotations only, never run).
"""
from __future__ import annotations

import ast
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Tuple

import pytest

import vorq

PACKAGE = Path(vorq.__file__).resolve().parent

# Lowest first. A name stands for the module and everything under it; the longest name that
# covers a module gives its layer.
LAYERS: List[Tuple[str, Tuple[str, ...]]] = [
    ("compiled core", ("vorq._core",)),
    ("config, store, utils", (
        "vorq.config", "vorq.store", "vorq.utils", "vorq._version", "vorq.biasparams", "vorq.snapshot_stage",
        "vorq.rule_text", "vorq._kernel_inputs", "vorq.transforms", "vorq._memo",
    )),
    ("datasets", ("vorq.datasets", "vorq.dataprofile")),
    ("metrics, measures, model", (
        "vorq.metrics", "vorq.custom_metrics", "vorq.measures", "vorq.drift_measures", "vorq.calculation_handlers",
        "vorq._sorted_two_sample", "vorq._pooled_statistics", "vorq._segment_correlation", "vorq._legacy_random",
        "vorq._sample_distances",
        "vorq.model", "vorq._xgboost_model", "vorq.vorq_dataissues", "vorq.expectations",
    )),
    ("algorithms", ("vorq._trees", "vorq.algorithms", "vorq.decisiontree", "vorq.eda_decisiontree")),
    ("pipelines", ("vorq.pipeline", "vorq.pipeline_output", "vorq.pipelines", "vorq.fingerprint")),
    ("scan bodies", ("vorq._scans", "vorq.scans")),
    ("snapshots, projects", ("vorq.snapshots", "vorq.projects")),
    ("db", ("vorq.db",)),
    ("saas, telemetry", ("vorq.saas", "vorq.telemetry", "vorq.charting")),
    ("package", ("vorq", "vorq.demo")),
]

# (importing module or package, imported module or package, why the import goes up a layer)
ALLOWED: List[Tuple[str, str, str]] = [
    ("vorq.datasets.builders", "vorq.db.events",
     "the event bus: the builders announce every dataset they build, the database handlers store it"),
    ("vorq._scans", "vorq.db.events", "the event bus: the scan frame announces a scan's start and finish"),
    ("vorq.snapshots", "vorq.db.events", "the event bus: snapshots announce their creation"),
    ("vorq.projects", "vorq.db.events", "the event bus: projects announce their creation and their datasets"),
    ("vorq._scans", "vorq.db.models", "the scan frame hands the stored scan record along and names the scan types"),
    ("vorq.snapshots", "vorq.db.models", "snapshots look their stored records and scans up"),
    ("vorq.projects", "vorq.db.models", "projects look their stored records up"),
    ("vorq.snapshots", "vorq.saas.fetch", "listing a project's snapshots includes the dashboard's"),
    ("vorq.projects", "vorq.saas.fetch", "listing the projects includes the dashboard's"),
    ("vorq.projects", "vorq.charting", "a project sends the summary charts of the table it is opened with"),
    ("vorq.db.handlers", "vorq.charting", "the database handlers store the charts of the datasets they record"),
    ("vorq.db.handlers", "vorq.saas", "the database handlers hand what they wrote to the dashboard client"),
    ("vorq.telemetry", "vorq", "telemetry reports the package's version and tells a package run from its sources"),
]


def _covers(name: str, module: str) -> bool:
    """Whether `name` stands for `module`: itself or a module under it. The package itself stands
    only for its own module, so no module escapes the layers by being under it."""
    return module == name or (name != "vorq" and module.startswith(name + "."))


def _in_package(name: str) -> bool:
    return name == "vorq" or name.startswith("vorq.")


def layer_of(module: str) -> Optional[int]:
    best: Optional[Tuple[int, int]] = None
    for rank, (_, names) in enumerate(LAYERS):
        for name in names:
            if _covers(name, module) and (best is None or len(name) > best[0]):
                best = (len(name), rank)
    return None if best is None else best[1]


def allowance(importer: str, imported: str) -> Optional[Tuple[str, str, str]]:
    for entry in ALLOWED:
        if _covers(entry[0], importer) and _covers(entry[1], imported):
            return entry
    return None


def module_name(path: Path, package: Path = PACKAGE) -> str:
    parts = list(path.relative_to(package.parent).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def _is_type_checking(test: ast.expr) -> bool:
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING") or (
        isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING"
    )


def _runtime_nodes(tree: ast.AST) -> Iterator[ast.AST]:
    """Every node except the bodies of `if TYPE_CHECKING:` (their `else` runs)."""
    for node in ast.iter_child_nodes(tree):
        yield node
        if isinstance(node, ast.If) and _is_type_checking(node.test):
            for child in node.orelse:
                yield child
                yield from _runtime_nodes(child)
        else:
            yield from _runtime_nodes(node)


def imports_of(source: str, module: str, is_package: bool) -> Iterator[Tuple[str, int]]:
    """The names that `source` imports, with their line numbers: `from a.b import c` counts as an
    import of `a.b.c` (a module or a name of one, which the layer of its module covers)."""
    for node in _runtime_nodes(ast.parse(source)):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name, node.lineno
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = module.split(".") if is_package else module.split(".")[:-1]
                base = base[: len(base) - node.level + 1]
                target = ".".join(base + ([node.module] if node.module else []))
            else:
                target = node.module or ""
            for alias in node.names:
                yield target + "." + alias.name, node.lineno


def import_graph(package: Path = PACKAGE) -> Dict[str, List[Tuple[str, int]]]:
    graph = {}
    for path in sorted(package.rglob("*.py")):
        module = module_name(path, package)
        found = imports_of(path.read_text(encoding="utf-8"), module, path.name == "__init__.py")
        graph[module] = [(name, line) for name, line in found if _in_package(name)]
    return graph


def upward_imports(graph: Dict[str, List[Tuple[str, int]]]) -> List[str]:
    found = []
    for module, imports in graph.items():
        for imported, line in imports:
            rank, imported_rank = layer_of(module), layer_of(imported)
            if rank is None or imported_rank is None or imported_rank <= rank or allowance(module, imported):
                continue
            found.append(
                f"{module} (line {line}, layer {LAYERS[rank][0]!r}) imports {imported} "
                f"(layer {LAYERS[imported_rank][0]!r})"
            )
    return found


@pytest.fixture(scope="module")
def graph():
    return import_graph()


def test_every_module_has_a_layer(graph):
    assert [module for module in graph if layer_of(module) is None] == []


def test_no_module_imports_a_layer_above_its_own(graph):
    assert upward_imports(graph) == []


def test_every_allowed_exception_is_still_taken(graph):
    taken = {allowance(module, imported) for module, imports in graph.items() for imported, _ in imports}
    assert [entry for entry in ALLOWED if entry not in taken] == []


def test_the_data_layers_reach_the_database_only_through_the_event_bus(graph):
    # Stricter than the order: no exception may ever let these packages at records or the dashboard.
    found = [
        (module, imported)
        for module, imports in graph.items()
        if any(_covers(name, module) for name in ("vorq.datasets", "vorq.algorithms", "vorq.pipelines"))
        for imported, _ in imports
        if (_covers("vorq.db", imported) and not _covers("vorq.db.events", imported)) or _covers("vorq.saas", imported)
    ]
    assert found == []


@pytest.mark.parametrize(
    "module, source, is_package, expected",
    [
        ("vorq.algorithms.x", "from vorq.snapshots import Snapshot", False, ["vorq.snapshots.Snapshot"]),
        ("vorq.algorithms.x", "def f():\n    import vorq.pipelines.steps\n", False, ["vorq.pipelines.steps"]),
        ("vorq.algorithms.x", "from ..pipelines import steps", False, ["vorq.pipelines.steps"]),
        ("vorq.algorithms", "from .rule_clauses import x", True, ["vorq.algorithms.rule_clauses.x"]),
        ("vorq.algorithms.x", "from vorq import projects", False, ["vorq.projects"]),
        ("vorq.algorithms.x", "if TYPE_CHECKING:\n    import vorq.projects\nelse:\n    import vorq.store\n", False,
         ["vorq.store"]),
        ("vorq.algorithms.x", "import typing\nif typing.TYPE_CHECKING:\n    import vorq.projects\n", False, []),
    ],
)
def test_the_walk_finds_every_kind_of_import(module, source, is_package, expected):
    assert [name for name, _ in imports_of(source, module, is_package) if _in_package(name)] == expected


def test_an_upward_import_is_reported():
    graph = {"vorq.algorithms.x": [("vorq.snapshots", 3)], "vorq.pipelines.y": [("vorq.algorithms.x", 1)]}
    assert upward_imports(graph) == [
        "vorq.algorithms.x (line 3, layer 'algorithms') imports vorq.snapshots (layer 'snapshots, projects')"
    ]
