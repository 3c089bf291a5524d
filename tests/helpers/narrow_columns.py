"""How the rules of a tree grown on a table of narrow columns compare with those of the same table
cast to float64: clause by clause, naming the same numbers."""
from __future__ import annotations

from typing import Any, Mapping

import pandas as pd

from vorq import rule_text
from vorq._trees.split_search import stored_threshold


def same_number(narrow: Any, wide: Any, storage: Any, threshold: bool) -> bool:
    """Whether a literal of a rule over the table as it is names the number of the float64 table's: a
    threshold at the storage type's precision; a number that the issue trees quote as a text (as they
    quote every category not made of digits alone) by its text."""
    if isinstance(wide, str) and not isinstance(narrow, str):
        wide = float(wide)
    if threshold:
        wide = stored_threshold(storage, wide)
    return bool(narrow == wide or (narrow != narrow and wide != wide))


def assert_same_rule(narrow: str, wide: str, storage: Mapping[str, Any]) -> None:
    """`narrow` (a rule over the table as it is, whose columns have the `storage` types) and `wide` (the
    rule in the same place over the float64 cast) hold the same clauses of the same numbers; a truth
    value is named True or False."""
    if narrow in ("", "all") or wide in ("", "all"):
        assert narrow == wide
        return
    narrow_clauses, wide_clauses = rule_text.parse_rule(narrow), rule_text.parse_rule(wide)
    assert len(narrow_clauses) == len(wide_clauses), (narrow, wide)
    for mine, theirs in zip(narrow_clauses, wide_clauses):
        assert (mine.column, mine.operator, mine.negated) == (theirs.column, theirs.operator, theirs.negated)
        dtype = storage.get(mine.column)
        threshold = mine.operator not in ("==", "!=", "in")
        assert same_number(mine.value, theirs.value, dtype, threshold), (narrow, wide)
        if dtype is not None and pd.api.types.is_bool_dtype(dtype):
            # A missing value is named NaN (the issue trees write it as the text "nan").
            named = mine.value if isinstance(mine.value, tuple) else (mine.value,)
            assert all(isinstance(value, bool) for value in named if value == value and value != "nan"), narrow
