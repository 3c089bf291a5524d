"""Defines a function for turning sqlalchemy objects into JSON

The tree of a record holds the record and every record related to it, with enough of each to
re-assemble at the dashboard side.
"""
from __future__ import annotations

import json
import math
from datetime import datetime
from enum import Enum
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Set, Union

from sqlalchemy import JSON, inspect

from vorq.db.serializer import json_serializer

if TYPE_CHECKING:
    from vorq.db.models import Base

ObjectTree = Dict[str, Dict[int, Dict[str, Any]]]

BAD_FLOATS = (float("inf"), float("-inf"), float("nan"))


class ExcludedRecord(Exception):
    """Indicates a record should not be included in the serialisation"""


# Table name -> mapper description of the first record class seen with that name.
inspection_cache: Dict[str, Any] = {}

# (table name, relationship name) pairs never followed: a project's snapshots would pull in every
# snapshot of the project and everything below them.
IGNORE_RELATIONS = (("project", "snapshots"),)

_SKIP = object()
_END = object()


def create_object_tree(
    record: "Base", exclude: Optional[Set["Base"]] = None, _tree: Optional[ObjectTree] = None
) -> ObjectTree:
    """Return a nested dictionary of records from a given base record

    Arguments:
        record: the record to serialise, with every record reachable through its relationships
        exclude: Do not serialise records of these type(s)
            This excludes the original record passed in.
        _tree: the tree to add to (for nested calls)
    """
    if exclude is None:
        exclude = set()
    if _tree is None:
        tree: ObjectTree = {}
    else:
        tree = _tree
        if type(record) in exclude:
            raise ExcludedRecord()
    _walk(record, exclude, tree)
    return tree


def _record_ref(row: "Base") -> Dict[str, Union[str, int]]:
    """Create a 'record ref' - just the table name and row id"""
    return {"__tablename__": row.__tablename__, "id": row.id}


class _Visit:
    """A record whose data is being gathered: the walk keeps an explicit stack of these instead of
    recursing, so long chains of related records cannot exhaust the interpreter's call stack."""

    __slots__ = ("record", "table", "id", "data", "relationships", "key", "related", "refs")

    def __init__(self, record: Any, table: str, record_id: Any, data: Dict[str, Any], relationships: Iterator[Any]):
        self.record = record
        self.table = table
        self.id = record_id
        self.data = data
        self.relationships = relationships
        # While a relationship to many records is being walked: its key, the related records still to
        # visit and the references gathered so far.
        self.key: Optional[str] = None
        self.related: Optional[Iterator[Any]] = None
        self.refs: List[Dict[str, Union[str, int]]] = []


def _walk(record: Any, exclude: Set[Any], tree: ObjectTree) -> None:
    """Add `record` and the records reachable from it to `tree`, depth first, a record's own entry
    before the records related to it."""
    first = _enter(record, tree)
    stack = [first] if first is not None else []
    while stack:
        visit = stack[-1]
        if visit.related is not None:
            related = next(visit.related, _END)
            if related is _END:
                visit.data[visit.key] = visit.refs
                visit.related = None
            elif type(related) in exclude:
                # One excluded record drops the whole relationship; records already visited stay.
                visit.related = None
            else:
                visit.refs.append(_record_ref(related))
                _push(stack, related, tree)
            continue
        relationship = next(visit.relationships, _END)
        if relationship is _END:
            tree[visit.table][visit.id] = visit.data
            stack.pop()
            continue
        key = relationship.key
        value = getattr(visit.record, key)
        if (visit.table, key) in IGNORE_RELATIONS or value is None:
            continue
        if relationship.uselist:
            visit.key = key
            visit.related = iter(value)
            visit.refs = []
        elif type(value) not in exclude:
            visit.data[key] = _record_ref(value)
            _push(stack, value, tree)


def _push(stack: List[_Visit], record: Any, tree: ObjectTree) -> None:
    visit = _enter(record, tree)
    if visit is not None:
        stack.append(visit)


def _enter(record: Any, tree: ObjectTree) -> Optional[_Visit]:
    """Reserve the record's place in the tree and gather its columns; None when it is already there
    (serialised, or being serialised further up the walk, which is how cycles end)."""
    table = record.__tablename__
    record_id = record.id
    if record_id in tree.get(table, {}):
        return None
    tree.setdefault(table, {})[record_id] = {}
    if table not in inspection_cache:
        inspection_cache[table] = inspect(type(record))
    mapper = inspection_cache[table]
    data: Dict[str, Any] = {}
    for column in mapper.columns:
        value = getattr(record, column.name)
        if isinstance(column.type, JSON):
            value = _as_stored(value)
        value = _column_value(value)
        if value is not _SKIP:
            data[column.name] = value
    return _Visit(record, table, record_id, data, iter(mapper.relationships))


def _as_stored(value: Any) -> Any:
    """A JSON column's value as the store holds it: what the store's serializer wrote, read back.

    Records keep the values they were given after their commit, and those may be objects only the
    store's serializer can write (the bias parameters in a dataset's configuration, numpy numbers).
    """
    return json.loads(json_serializer(value))


def _column_value(value: Any) -> Any:
    """A column value as JSON can carry it; `_SKIP` for byte strings, which are not sent."""
    if isinstance(value, datetime):
        return value.isoformat()
    if isinstance(value, Enum):
        return value.name
    if isinstance(value, (bytes, bytearray)):
        return _SKIP
    # NaN never equals itself, so the membership test finds the infinities and `isnan` the rest.
    if isinstance(value, float) and (value in BAD_FLOATS or math.isnan(value)):
        return str(value)
    return value
