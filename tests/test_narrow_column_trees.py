"""Every tree family grows the same tree on a column of any numeric storage type, beside a text column,
as on the same table with that column cast to float64: the same nodes, row masks and scores, and
rules that name the same numbers (a threshold of a narrow float at its own precision, a truth value
as True or False). Every rule reads back to exactly its rows of the table as it is."""
from __future__ import annotations

from typing import Any, Dict, List, Tuple

import numpy as np
import pandas as pd
import pytest

from vorq import rule_text
from vorq._object_codes import holds_objects
from vorq._kernel_inputs import kernel_table, storage_dtypes
from vorq._sample_distances import hellinger_distance
from vorq.algorithms import VorqConceptDriftDecisionTree, VorqDriftDecisionTreePandas, VorqMetricDecisionTreePandas
from vorq.decisiontree import SkewIssueDecisionTree
from vorq.drift_measures import kl_divergence, psi
from vorq.eda_decisiontree import VorqEDADecisionTree

from helpers.narrow_columns import assert_same_rule

ROWS, COMPARISON_ROWS = 240, 160

# The storage type of the column `v`, whether the trees split it by category, and whether it has
# missing values.
COLUMNS = [
    ("int8", False, False), ("int16", False, False), ("int32", False, False), ("uint8", False, False),
    ("uint16", False, False), ("uint32", False, False), ("uint64", False, False), ("float16", False, False),
    ("float32", False, False), ("Int8", False, True), ("Int64", False, False), ("UInt32", False, True),
    ("Float32", False, True), ("Float64", False, True), ("int8", True, False), ("Int16", True, True), ("bool", True, False),
    ("boolean", True, True),
]


def values(rng: np.random.Generator, dtype: str, rows: int, missing: bool) -> pd.Series:
    if dtype in ("bool", "boolean"):
        drawn: Any = rng.random(rows) < 0.4
    elif dtype.lower().startswith("float"):
        # Ties and values a float16 holds only roughly, so thresholds fall between stored numbers.
        drawn = np.round(rng.normal(0.0, 3.0, rows), 3)
    else:
        drawn = rng.integers(0, 40, rows)
    column = pd.Series(drawn).astype(dtype)
    if missing:
        column[rng.random(rows) < 0.1] = pd.NA
    return column


def frame(dtype: str, missing: bool, rows: int, seed: int, shift: float) -> pd.DataFrame:
    """`v` of the storage type, a text column and a code; the label, the score `s` and the group
    depend on `v` (through its float64 values) so that the trees split on it."""
    rng = np.random.default_rng(seed)
    v = values(rng, dtype, rows, missing)
    wide = v.astype(np.float64).fillna(0.0).to_numpy()
    high = wide > np.median(wide)
    table = pd.DataFrame({
        "v": v, "t": rng.choice(["Paris", "Rome", "Oslo"], rows), "c": rng.integers(0, 3, rows),
        "group": np.where(rng.random(rows) < np.where(high, 0.8, 0.3), "p", "u"),
    })
    table["label"] = (rng.random(rows) < np.where(high, 0.8 - shift * 0.6, 0.3)).astype(np.int64)
    table["s"] = rng.normal(np.where(high, shift, 0.0), 1.0)
    return table


def as_float64(table: pd.DataFrame) -> pd.DataFrame:
    return table.astype({"v": np.float64})


def kinds(categorical: bool) -> Dict[str, List[str]]:
    return {"categorical": ["t", "c"] + (["v"] if categorical else []),
            "continuous": ["s"] + ([] if categorical else ["v"])}


def array_engine_segments(tree: Any) -> List[Tuple[str, np.ndarray, Any]]:
    tree.build_decision_tree()
    return [(rule, np.asarray(summary.business_rule_or_mask, dtype=bool), summary.score)
            for rule, summary in tree.get_all_segments(include_segments_below_min=True).items()]


def metric_segments(table: pd.DataFrame, categorical: bool) -> List[Tuple[str, np.ndarray, Any]]:
    predictions = np.where(table["s"] > 0.3, table["label"], 1 - table["label"])
    return array_engine_segments(VorqMetricDecisionTreePandas(
        x=table[["v", "t", "c"]], y=table[["label"]], predictions=predictions, threshold=0.99, min_samples=15,
        **kinds(categorical)))


def drift_segments(table: pd.DataFrame, comparison: pd.DataFrame,
                   categorical: bool) -> List[Tuple[str, np.ndarray, Any]]:
    edges = np.linspace(-4.0, 5.0, 10)
    return array_engine_segments(VorqDriftDecisionTreePandas(
        x=table[["v", "t", "c", "s"]], y=comparison[["v", "t", "c", "s"]], score_feature="s", measure=psi,
        threshold=99.0, min_samples=15, breakpoints=edges, is_categorical=False, **kinds(categorical)))


def concept_drift_segments(table: pd.DataFrame, comparison: pd.DataFrame,
                           categorical: bool) -> List[Tuple[str, np.ndarray, Any]]:
    split_kinds = kinds(categorical)
    columns = ["v", "t", "c", "label"]
    return array_engine_segments(VorqConceptDriftDecisionTree(
        x=table[columns], y=comparison[columns], score_feature="c", target_feature="label", measure=kl_divergence,
        categorical=split_kinds["categorical"] + ["label"], continuous=split_kinds["continuous"], threshold=99.0,
        min_samples=15))


def issue_segments(table: pd.DataFrame, categorical: bool) -> List[Tuple[str, np.ndarray, Any]]:
    split_kinds = kinds(categorical)
    tree = SkewIssueDecisionTree(
        x=table[["v", "t", "group"]], y=table["label"].to_numpy(), categorical=split_kinds["categorical"] + ["group"],
        continuous=split_kinds["continuous"], protected="group", privileged="p", unprivileged="u", positive_class=1,
        negative_class=0, threshold=0.99, min_samples=15)
    found, waiting = [], [tree]
    while waiting:
        node = waiting.pop()
        found.append((node.segment_name or "all", node.mask, node.score))
        waiting.extend(node.children)
    return found


def exploratory_segments(table: pd.DataFrame, categorical: bool) -> List[Tuple[str, np.ndarray, Any]]:
    tree = VorqEDADecisionTree(x=table[["v", "t", "c"]], y=table["label"].to_numpy(), distance_metric=hellinger_distance,
                               threshold=1.01, min_samples=15, **kinds(categorical))
    summary = tree.get_demographic_summary(merge_subsegments=False)
    return [(name, np.asarray(mask, dtype=bool), None) for name, mask in zip(summary["segment"], summary["segment_mask"])]


FAMILIES = {
    "metric": lambda base, comparison, categorical: metric_segments(base, categorical),
    "drift": drift_segments,
    "concept drift": concept_drift_segments,
    "issue": lambda base, comparison, categorical: issue_segments(base, categorical),
    "exploratory": lambda base, comparison, categorical: exploratory_segments(base, categorical),
}


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("dtype, categorical, missing", COLUMNS,
                         ids=[f"{dtype}{' categorical' if kind else ''}" for dtype, kind, _ in COLUMNS])
def test_a_narrow_column_grows_the_tree_of_its_float64_cast(family, dtype, categorical, missing):
    base, comparison = frame(dtype, missing, ROWS, 1, 0.0), frame(dtype, missing, COMPARISON_ROWS, 2, 1.0)
    grow = FAMILIES[family]
    narrow = grow(base, comparison, categorical)
    wide = grow(as_float64(base), as_float64(comparison), categorical)
    assert len(narrow) == len(wide) > 2
    for (narrow_rule, narrow_mask, narrow_score), (wide_rule, wide_mask, wide_score) in zip(narrow, wide):
        assert np.array_equal(narrow_mask, wide_mask), narrow_rule
        assert narrow_score == wide_score or (narrow_score != narrow_score and wide_score != wide_score), narrow_rule
        assert_same_rule(narrow_rule, wide_rule, {"v": base["v"].dtype})
        if narrow_rule not in ("", "all"):
            assert np.array_equal(rule_text.evaluate(base, narrow_rule), narrow_mask), narrow_rule


@pytest.mark.parametrize("dtype, categorical, missing", COLUMNS,
                         ids=[f"{dtype}{' categorical' if kind else ''}" for dtype, kind, _ in COLUMNS])
def test_a_tree_reads_a_numeric_column_in_the_form_of_its_kind(dtype, categorical, missing):
    table = frame(dtype, missing, 50, 3, 0.0)
    read = kernel_table(table)
    expected = np.float64 if missing or dtype.lower().startswith("float") else np.int64
    assert read["v"].dtype == expected
    assert holds_objects(read["t"].dtype) and read["s"].dtype == np.float64
    assert read["v"].astype(np.float64).equals(table["v"].astype(np.float64))
    # The storage types stay known, and a table in that form is read as it is.
    assert storage_dtypes(read) == list(table.dtypes)
    assert kernel_table(read) is read
