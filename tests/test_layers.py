"""The package's imports follow the layers of the architecture: a module imports its own layer and
the layers below it, never one above, except where the allow-list names the import and its reason;
the three tree families share a layer and never import each other, and the four wings of the
pipelines, a layer between their shared helpers and the pipelines themselves, never reach each other,
not even through a chain of other modules. A tree family's wing, the private sub-package of one of
its trees, is imported only by that tree's module and never imports it back.

Every import counts, at module level or inside a function, except those under `if TYPE_CHECKING:`
(annotations only, never run). Those count for the one rule that the modules import one another
in no circle.
"""
from __future__ import annotations

import ast
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Optional, Tuple

import pytest

import vorq

PACKAGE = Path(vorq.__file__).resolve().parent

# The tree families: each builds its trees on the kit below them, never on another family.
FAMILIES = ("vorq.algorithms", "vorq.decisiontree", "vorq.eda_decisiontree")

# The wings of the pipelines: each holds the private helpers of one concern and builds on the shared
# helpers below them, never on another wing nor on the pipelines that assemble them.
WINGS = ("vorq.pipelines._bias", "vorq.pipelines._leakage", "vorq.pipelines._repair", "vorq.pipelines._root_cause")

# The wings of the tree families, each with its face: a wing holds the private helpers of one tree and
# builds on its family's shared modules (as a pipeline wing on `_shared`); in the package only the
# tree's module, its face, imports the wing, which never imports the face it serves.
FAMILY_WINGS = {"vorq.algorithms._concept_drift": "vorq.algorithms.concept_drift_decision_tree"}

# Lowest first. A name stands for the module and everything under it; the longest name that
# covers a module gives its layer.
LAYERS: List[Tuple[str, Tuple[str, ...]]] = [
    ("compiled core", ("vorq._core",)),
    # Records and the bus import nothing of the package: every layer may hold or raise them.
    ("event bus, plain records", (
        "vorq.db", "vorq.db.events", "vorq.biasparams", "vorq.snapshot_stage", "vorq.scans",
        "vorq.segment_summary", "vorq.algorithms.segment_types", "vorq.db.models.base", "vorq.db.models.charting",
        "vorq.db.models.config",
        "vorq.db.models.contributor", "vorq.db.models.data", "vorq.db.models.migration", "vorq.db.models.model",
        "vorq.db.models.scan", "vorq.db.models.schemaversion", "vorq.db.models.snapshot",
        "vorq.db.models.__template__",
    )),
    ("config, store, utils", (
        "vorq.config", "vorq.store", "vorq.utils", "vorq._version", "vorq.rule_text", "vorq._kernel_inputs",
        "vorq.transforms", "vorq._memo", "vorq._object_codes", "vorq._buffered_sums",
    )),
    # The record package with its sessions, and the records that open one: the session migrates the
    # database from the files shipped in the package's data.
    ("stored records", (
        "vorq.db.models", "vorq.db.models.session", "vorq.db.models.user", "vorq.db.models.project",
        "vorq.db.migrate", "vorq.db.serializer", "vorq.db._locks",
    )),
    ("dashboard connection", ("vorq.saas._login_state", "vorq.saas._transport", "vorq.saas.fetch")),
    ("datasets", ("vorq.datasets", "vorq.dataprofile")),
    ("charts", ("vorq.charting",)),
    ("metrics, measures, model", (
        "vorq.metrics", "vorq.custom_metrics", "vorq.measures", "vorq.drift_measures", "vorq.calculation_handlers",
        "vorq._sorted_two_sample", "vorq._pooled_statistics", "vorq._value_span", "vorq._segment_correlation",
        "vorq._legacy_random", "vorq._sample_distances", "vorq.model", "vorq._xgboost_model", "vorq._neighbour_space",
    )),
    ("expectations, data issues", ("vorq.expectations", "vorq.vorq_dataissues")),
    ("tree kit", ("vorq._trees",)),
    ("tree families", FAMILIES),
    ("pipeline framework", ("vorq.pipeline", "vorq.pipeline_output", "vorq.run_warnings")),
    ("pipelines' shared helpers", ("vorq.pipelines._shared",)),
    ("pipeline wings", WINGS),
    ("pipelines", ("vorq.pipelines",)),
    ("fingerprints", ("vorq.fingerprint",)),
    ("scan bodies", ("vorq._scans",)),
    ("snapshots, projects", ("vorq.snapshots", "vorq.projects")),
    ("database handlers, saas, telemetry", ("vorq.db.handlers", "vorq.saas", "vorq.telemetry")),
    ("package", ("vorq", "vorq.demo")),
]

TREE_FAMILIES = [name for name, _ in LAYERS].index("tree families")

# (importing module or package, imported module or package, why the import goes up a layer)
ALLOWED: List[Tuple[str, str, str]] = []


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


def imports_of(
    source: str, module: str, is_package: bool, annotations: bool = False
) -> Iterator[Tuple[str, int]]:
    """The names that `source` imports, with their line numbers: `from a.b import c` counts as an
    import of `a.b.c` (a module or a name of one, which the layer of its module covers). The imports
    for annotations only count with `annotations`."""
    tree = ast.parse(source)
    for node in ast.walk(tree) if annotations else _runtime_nodes(tree):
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


def import_graph(package: Path = PACKAGE, annotations: bool = False) -> Dict[str, List[Tuple[str, int]]]:
    graph = {}
    for path in sorted(package.rglob("*.py")):
        module = module_name(path, package)
        found = imports_of(path.read_text(encoding="utf-8"), module, path.name == "__init__.py", annotations)
        graph[module] = [(name, line) for name, line in found if _in_package(name)]
    return graph


def family_of(module: str) -> Optional[str]:
    """The tree family whose layer holds `module`, if any (a family's plain records lie lower)."""
    if layer_of(module) != TREE_FAMILIES:
        return None
    return next(name for name in FAMILIES if _covers(name, module))


def wing_of(module: str) -> Optional[str]:
    """The wing of the pipelines that holds `module`, if any."""
    return next((name for name in WINGS if _covers(name, module)), None)


def family_wing_of(module: str) -> Optional[str]:
    """The wing of a tree family that holds `module`, if any."""
    return next((name for name in FAMILY_WINGS if _covers(name, module)), None)


def family_wing_imports(graph: Dict[str, List[Tuple[str, int]]]) -> List[str]:
    """The imports into a family's wing from a module other than its face, and those of its face by the
    wing's own modules."""
    found = []
    for module, imports in graph.items():
        own = family_wing_of(module)
        for imported, line in imports:
            wing = family_wing_of(imported)
            if wing is not None and wing != own and module != FAMILY_WINGS[wing]:
                found.append(f"{module} (line {line}) imports {imported} of the wing of {FAMILY_WINGS[wing]}")
            if own is not None and _covers(FAMILY_WINGS[own], imported):
                found.append(f"{module} (line {line}) imports {imported}, the face of its wing")
    return found


def imports_between(graph: Dict[str, List[Tuple[str, int]]], group_of: Callable[[str], Optional[str]]) -> List[str]:
    """The imports from one member of a group (tree families, pipeline wings) into another."""
    return [
        f"{module} (line {line}) imports {imported}"
        for module, imports in graph.items()
        for imported, line in imports
        if group_of(module) is not None and group_of(imported) not in (None, group_of(module))
    ]


def module_edges(graph: Dict[str, List[Tuple[str, int]]]) -> Dict[str, Dict[str, int]]:
    """The modules each module imports, with the line of the first import of each (an imported name
    stands for the module that defines it; the compiled core imports nothing back)."""
    modules = set(graph)

    def defining(name: str) -> Optional[str]:
        if _covers("vorq._core", name):
            return None
        while name and name not in modules:
            name = name.rpartition(".")[0]
        return name or None

    edges: Dict[str, Dict[str, int]] = {}
    for module, imports in graph.items():
        edges[module] = {}
        for name, line in imports:
            found = defining(name)
            if found not in (None, module):
                edges[module].setdefault(found, line)
    return edges


def chains_between(graph: Dict[str, List[Tuple[str, int]]], group_of: Callable[[str], Optional[str]]) -> List[str]:
    """The shortest chain of imports from each member of a group (pipeline wings) to each module of
    another member that it reaches, directly or through modules of no group. A chain that passes
    through the importer's own member starts there, and one that reaches another member ends there."""
    edges = module_edges(graph)
    found = []
    for start in sorted(edges):
        group = group_of(start)
        if group is None:
            continue
        # Breadth first, so that each module is reached by its shortest chain.
        came_from: Dict[str, Tuple[str, int]] = {}
        frontier = [start]
        while frontier:
            following = []
            for module in frontier:
                for imported, line in sorted(edges[module].items()):
                    if imported == start or imported in came_from or group_of(imported) == group:
                        continue
                    came_from[imported] = (module, line)
                    if group_of(imported) is None:
                        following.append(imported)
                        continue
                    links, at = [imported], imported
                    while at != start:
                        at, line_at = came_from[at]
                        links.append(f"{at} (line {line_at})")
                    found.append(" -> ".join(reversed(links)))
            frontier = following
    return found


def import_circles(graph: Dict[str, List[Tuple[str, int]]]) -> List[List[str]]:
    """The sets of modules, each of two or more, that reach one another through their imports (an
    imported name stands for the module that defines it; the compiled core imports nothing back)."""
    edges = {module: sorted(imported) for module, imported in module_edges(graph).items()}
    # Tarjan's strongly connected components, with an explicit stack: the graph is a few hundred deep.
    index: Dict[str, int] = {}
    low: Dict[str, int] = {}
    stack: List[str] = []
    on_stack = set()
    circles = []
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(edges[start]))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(edges[child])))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    circles.append(sorted(members))
    return circles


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


def private_imports_from_outside(graph: Dict[str, List[Tuple[str, int]]], package: str) -> List[str]:
    """The imports, by modules outside `package`, of a private module or name under it (one whose
    name below the package begins with an underscore)."""
    return [
        f"{module} (line {line}) imports {imported}"
        for module, imports in graph.items()
        if not _covers(package, module)
        for imported, line in imports
        if _covers(package, imported) and any(part.startswith("_") for part in imported[len(package) + 1:].split("."))
    ]


@pytest.fixture(scope="module")
def graph():
    return import_graph()


@pytest.fixture(scope="module")
def graph_with_annotations():
    return import_graph(annotations=True)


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
        if any(_covers(name, module) for name in ("vorq.datasets", "vorq._trees", *FAMILIES, "vorq.pipelines"))
        for imported, _ in imports
        if (_covers("vorq.db", imported) and not _covers("vorq.db.events", imported)) or _covers("vorq.saas", imported)
    ]
    assert found == []


def test_the_tree_families_never_import_each_other(graph):
    assert imports_between(graph, family_of) == []


def test_the_pipeline_wings_never_import_each_other(graph):
    assert imports_between(graph, wing_of) == []


def test_the_pipeline_wings_never_reach_each_other_through_other_modules(graph):
    assert chains_between(graph, wing_of) == []


def test_a_family_wing_is_imported_only_by_its_face_and_never_imports_it(graph):
    assert family_wing_imports(graph) == []


def test_every_family_wing_and_its_face_are_modules_of_the_package(graph):
    for wing, face in FAMILY_WINGS.items():
        assert wing in graph and face in graph and family_of(wing) == family_of(face) is not None


def test_no_modules_import_each_other_in_a_circle(graph_with_annotations):
    # Annotations included: a record typed by the class built on it still draws the circle.
    assert import_circles(graph_with_annotations) == []


def test_no_module_outside_the_datasets_imports_a_private_module_of_theirs(graph):
    # The datasets' private modules may change with the datasets alone; what others read is public.
    assert private_imports_from_outside(graph, "vorq.datasets") == []


def test_a_private_import_of_the_datasets_from_outside_is_reported_and_one_inside_is_not():
    graph = {
        "vorq.pipelines.x": [("vorq.datasets._continuous_text.text_columns", 3),
                             ("vorq.datasets.continuous_text.text_columns", 4), ("vorq.datasets", 5)],
        "vorq.datasets.builders.y": [("vorq.datasets.builders._paired_inputs.paired_target", 2)],
        "vorq.dataprofile.z": [("vorq.datasets.pandas._construction", 7)],
    }
    assert private_imports_from_outside(graph, "vorq.datasets") == [
        "vorq.pipelines.x (line 3) imports vorq.datasets._continuous_text.text_columns",
        "vorq.dataprofile.z (line 7) imports vorq.datasets.pandas._construction",
    ]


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
        "vorq.algorithms.x (line 3, layer 'tree families') imports vorq.snapshots (layer 'snapshots, projects')"
    ]


def test_an_import_between_families_is_reported_and_one_of_a_family_record_is_not():
    graph = {
        "vorq.decisiontree._x": [("vorq.eda_decisiontree._base_tree.BaseTree", 2)],
        "vorq.decisiontree._y": [("vorq.algorithms.segment_types.SegmentSummary", 4), ("vorq._trees.split_search", 5)],
    }
    assert imports_between(graph, family_of) == [
        "vorq.decisiontree._x (line 2) imports vorq.eda_decisiontree._base_tree.BaseTree"
    ]


def test_an_import_between_wings_is_reported_and_one_of_the_shared_helpers_is_not():
    graph = {
        "vorq.pipelines._leakage.x": [("vorq.pipelines._bias.segment_tables.f", 2)],
        "vorq.pipelines._repair.y": [("vorq.pipelines._shared.log_text.g", 4), ("vorq.pipelines.steps", 5)],
    }
    assert imports_between(graph, wing_of) == [
        "vorq.pipelines._leakage.x (line 2) imports vorq.pipelines._bias.segment_tables.f"
    ]


def test_a_chain_between_wings_is_reported_from_where_it_leaves_its_wing_to_where_it_arrives():
    graph = {
        "vorq.pipelines._leakage.x": [("vorq.pipelines.steps.LabelStep", 3), ("vorq.pipelines._shared.log_text.f", 4)],
        "vorq.pipelines.steps": [("vorq.pipelines._bias.labels.LabelStep", 7), ("vorq.pipelines._bias.labels", 9)],
        "vorq.pipelines._bias.labels": [("vorq.pipelines._shared.log_text", 1)],
        "vorq.pipelines._shared.log_text": [("vorq._core", 2)],
        "vorq.pipelines._repair.y": [("vorq.pipelines._repair.z.g", 2)],
        "vorq.pipelines._repair.z": [("vorq.pipelines._shared.log_text", 1), ("vorq.pipelines._root_cause.segments.h", 5)],
        "vorq.pipelines._root_cause.segments": [("vorq.pipelines._shared.log_text.f", 8)],
    }
    assert chains_between(graph, wing_of) == [
        "vorq.pipelines._leakage.x (line 3) -> vorq.pipelines.steps (line 7) -> vorq.pipelines._bias.labels",
        "vorq.pipelines._repair.z (line 5) -> vorq.pipelines._root_cause.segments",
    ]


def test_a_wing_that_imports_a_pipeline_imports_a_layer_above_its_own():
    graph = {"vorq.pipelines._repair.binning": [("vorq.pipelines.identify_drift_pipeline.calculate_breakpoints", 4)]}
    assert upward_imports(graph) == [
        "vorq.pipelines._repair.binning (line 4, layer 'pipeline wings') imports "
        "vorq.pipelines.identify_drift_pipeline.calculate_breakpoints (layer 'pipelines')"
    ]


def test_a_family_wing_reached_past_its_face_or_reaching_its_face_is_reported():
    graph = {
        "vorq.algorithms.concept_drift_decision_tree": [("vorq.algorithms._concept_drift.growth.NodeGrowth", 3)],
        "vorq.algorithms.drift_decision_tree": [("vorq.algorithms._concept_drift.columns", 5)],
        "vorq.algorithms._concept_drift.growth": [
            ("vorq.algorithms._concept_drift.columns.ColumnCodes", 2),
            ("vorq.algorithms.abstract_decision_tree.TreeNode", 4),
            ("vorq.algorithms.concept_drift_decision_tree.VorqConceptDriftDecisionTree", 9),
        ],
    }
    assert family_wing_imports(graph) == [
        "vorq.algorithms.drift_decision_tree (line 5) imports vorq.algorithms._concept_drift.columns of the wing of "
        "vorq.algorithms.concept_drift_decision_tree",
        "vorq.algorithms._concept_drift.growth (line 9) imports "
        "vorq.algorithms.concept_drift_decision_tree.VorqConceptDriftDecisionTree, the face of its wing",
    ]


def test_a_circle_is_found_through_imported_names():
    graph = {
        "vorq.a": [("vorq.b.f", 1), ("vorq._core", 2)],
        "vorq.b": [("vorq.c.g", 1)],
        "vorq.c": [("vorq.a", 3)],
        "vorq.d": [("vorq.a.h", 1)],
    }
    assert import_circles(graph) == [["vorq.a", "vorq.b", "vorq.c"]]


def test_the_walk_with_annotations_finds_what_only_types_need():
    source = "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    import vorq.projects\n"
    assert [name for name, _ in imports_of(source, "vorq.db.models.x", False, annotations=True)] == [
        "typing.TYPE_CHECKING", "vorq.projects",
    ]
