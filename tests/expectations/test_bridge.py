import importlib.util
import math
import re
import unicodedata

import numpy as np
import pandas as pd
import pytest
from helpers.ge_run_results import RunResults, expectation

from vorq import rule_text
from vorq.dataprofile import FeatureDataProfile, FeatureType
from vorq.expectations import (
    ExpectationResult,
    add_json_suite_to_validator,
    expectations_from_data_profile,
    get_expectation_results,
    get_min_max_threshold,
    query_condition,
)


def same_bounds(found, expected):
    return len(found) == len(expected) and all(
        a == b or a is b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))
        for a, b in zip(found, expected)
    )


@pytest.mark.parametrize("kwargs, expected", [
    ({"column": "a"}, (math.nan, math.nan)),
    ({"min_value": 1, "max_value": 5, "mostly": 0.9}, (1, 5)),
    ({"min_value": 1}, (1, math.nan)),
    ({"min_value": 1, "min_other": 3, "max_value": None}, (3, None)),
])
def test_thresholds_from_expectation_arguments(kwargs, expected):
    assert same_bounds(get_min_max_threshold(kwargs), expected)


def test_run_results_are_flattened_from_the_first_validation_only():
    first = [
        expectation("expect_column_values_to_be_between", {"column": "age", "min_value": 0, "max_value": 9},
                    element_count=10, unexpected_count=2),
        expectation("expect_compound_columns_to_be_unique", {"column_list": ["a", "b"]}, success=True),
        expectation("expect_table_row_count_to_equal", {"value": 3}, observed_value=4),
    ]
    second = [expectation("expect_column_values_to_not_be_null", {"column": "x"})]
    results = get_expectation_results(RunResults(first, second))
    assert results[0] == ExpectationResult(False, "expect_column_values_to_be_between", "age", 10, 2, (0, 9))
    assert (results[1].column, results[1].count, results[1].failed, results[1].success) == ("a, b", None, None, True)
    assert results[2].column is None and len(results) == 3
    assert get_expectation_results(RunResults()) == []


NOT_RAISED = {"raised_exception": False, "exception_message": None, "exception_traceback": None}
MISSING_COLUMN = {"raised_exception": True, "exception_message": 'The column "mean area" does not exist.',
                  "exception_traceback": "..."}


@pytest.mark.parametrize("exception_info", [
    MISSING_COLUMN,
    # A result records the exceptions of the metrics it could not compute, keyed by the metric.
    {"('column_values.nonnull.condition', 'id', ())": MISSING_COLUMN, "('table.row_count', 'id', ())": NOT_RAISED},
])
def test_an_expectation_that_raised_is_an_error_not_a_failure(exception_info):
    run = RunResults([expectation("expect_column_values_to_not_be_null", {"column": "mean area"},
                                  exception_info=exception_info)])
    with pytest.raises(ValueError, match=re.escape(
            "The expectation \"expect_column_values_to_not_be_null\" on the column 'mean area' could not be "
            'evaluated: The column "mean area" does not exist.')):
        get_expectation_results(run)
    evaluated = RunResults([expectation("expect_column_values_to_not_be_null", {"column": "a"},
                                        exception_info=NOT_RAISED, element_count=3, unexpected_count=1)])
    assert get_expectation_results(evaluated)[0].failed == 1


class RecordingValidator:
    def __init__(self):
        self.calls = []

    def expect_column_values_to_not_be_null(self, **kwargs):
        self.calls.append(("not_null", kwargs))

    def expect_column_values_to_be_between(self, **kwargs):
        self.calls.append(("between", kwargs))

    def save_expectation_suite(self, **kwargs):
        self.calls.append(("save", kwargs))


def test_json_suite_calls_the_expectations_it_names():
    validator = RecordingValidator()
    add_json_suite_to_validator(validator, [
        {"expect_column_values_to_not_be_null": "age"},
        {"expect_column_values_to_not_be_null": ["a", "b"],
         "expect_column_values_to_be_between": {"column": "age", "min_value": 0, "max_value": 120}},
    ])
    assert validator.calls == [
        ("not_null", {"column": "age"}), ("not_null", {"column": ["a", "b"]}),
        ("between", {"column": "age", "min_value": 0, "max_value": 120}),
    ]


@pytest.mark.parametrize("name", ["save_expectation_suite", "__class__", "test_yaml_config", 3])
def test_json_suite_may_name_expectations_only(name):
    validator = RecordingValidator()
    with pytest.raises(ValueError, match='names beginning with "expect_"'):
        add_json_suite_to_validator(validator, [{"expect_column_values_to_not_be_null": "a"}, {name: {}}])
    assert validator.calls == [("not_null", {"column": "a"})]


def test_json_suite_stops_at_an_unknown_expectation():
    validator = RecordingValidator()
    with pytest.raises(AttributeError):
        add_json_suite_to_validator(validator, [{"expect_nothing": "a"}, {"expect_column_values_to_not_be_null": "b"}])
    assert validator.calls == []


def test_expectations_of_a_continuous_profile():
    profile = FeatureDataProfile(feature="age", type=FeatureType.Continuous, minimum=0, maximum=120,
                                 missing_values_percentage=0.25)
    between, not_null = expectations_from_data_profile(profile)
    assert between == {"expect_column_values_to_be_between": {
        "column": "age", "min_value": 0, "max_value": 120, "mostly": 0.9, "row_condition": None,
        "result_format": "COMPLETE"}}
    assert not_null == {"expect_column_values_to_not_be_null": {"column": "age", "mostly": 0.75}}


def test_a_continuous_profile_without_values_expects_only_its_missing_share():
    profile = FeatureDataProfile(feature="age", type=FeatureType.Continuous, minimum=math.nan, maximum=math.nan,
                                 condition='"city" = None', missing_values_percentage=0.5)
    assert expectations_from_data_profile(profile) == [
        {"expect_column_values_to_not_be_null": {"column": "age", "mostly": 0.5}}]


@pytest.mark.parametrize("margin, bounds", [(0.1, (9.0, 11.0)), (2, (0, 30)), (0, (10, 10))])
def test_expectations_of_a_categorical_profile(margin, bounds):
    profile = FeatureDataProfile(feature="city", type=FeatureType.Categorical, distinct_values=10)
    (counted,), (not_null,) = [list(entry.values()) for entry in expectations_from_data_profile(profile, margin)]
    assert (counted["min_value"], counted["max_value"]) == bounds
    assert list(counted) == ["column", "min_value", "max_value", "row_condition", "result_format"]
    assert not_null["mostly"] == 1 - margin


@pytest.mark.parametrize("condition, clause", [
    ('"region" = "north"', ("region", "north")),
    ('"home owner" = 3', ("home owner", 3)),
    ('"flag" = True', ("flag", True)),
    # Quotes and backslashes in a value stay inside it.
    ('"name" = "it\'s \\"x\\" \\\\"', ("name", 'it\'s "x" \\')),
    # A date is compared as its text; the empty group of missing values selects no row either way.
    ('"day" = 2021-01-01 00:00:00', ("day", "2021-01-01 00:00:00")),
    ('"x" = nan', ("x", "nan")),
    ('"x" = -inf', ("x", -math.inf)),
    ('"x" = 1e-05', ("x", 1e-05)),
])
def test_group_conditions_are_written_as_rule_texts(condition, clause):
    profile = FeatureDataProfile(feature="age", minimum=1.0, maximum=2.0, condition=condition)
    (arguments,) = expectations_from_data_profile(profile)[0].values()
    assert arguments["condition_parser"] == "pandas"
    (read,) = rule_text.parse_rule(arguments["row_condition"])
    assert (read.column, read.operator, read.value) == (clause[0], "==", clause[1])
    assert type(read.value) is type(clause[1])


@pytest.mark.parametrize("name", ["a`b", "a#b", "it's"])
def test_a_group_name_that_pandas_cannot_read_is_refused(name):
    profile = FeatureDataProfile(feature="age", condition=rule_text.quote_text(name) + " = 1")
    with pytest.raises(ValueError, match="cannot be written in a Great Expectations row condition"):
        expectations_from_data_profile(profile)


@pytest.mark.parametrize("condition", [
    '@pd.io.common.os.system("touch F") == 0',
    "`x1`.__class__ == 1",
    'x1 == __import__("os").getcwd()',
    "`x1` == 1 or `x1` == 2",
    "`x1` == 1 & `x1` == 2",
    "(`x1` == 1)",
    "x1 == x2",
    'col("x1") > 1',
])
def test_a_suite_row_condition_must_be_a_rule_text(condition):
    validator = RecordingValidator()
    suite = [{"expect_column_values_to_not_be_null": "a"},
             {"expect_column_values_to_not_be_null": {"column": "x1", "row_condition": condition,
                                                      "condition_parser": "pandas"}}]
    with pytest.raises(ValueError, match="of an expectation suite must be a rule text: Unsupported text"):
        add_json_suite_to_validator(validator, suite)
    assert validator.calls == [("not_null", {"column": "a"})]


@pytest.mark.parametrize("condition, written", [
    ("`x1` > 2 and not `city` == \"it's\"",
     '(`x1`.gt(2) and `x1`.notna()) and not (`city`.eq("it\\x27s") and `city`.notna())'),
    ("x1 <= 2.5 and `home owner` != True",
     "(`x1`.le(2.5) and `x1`.notna()) and (`home owner`.ne(True) or `home owner`.isna())"),
    ('`city` == "a\\u2028b#\\\\\\"\\t`"', '(`city`.eq("a\\u2028b#\\\\\\"\\x09\\x60") and `city`.notna())'),
    ('0.5 < x1 <= 2 and not city in ["a", "it\'s"] and `n` in []',
     '(`x1`.gt(0.5) and `x1`.notna()) and (`x1`.le(2) and `x1`.notna()) and '
     'not ((`city`.eq("a") or `city`.eq("it\\x27s")) and `city`.notna()) and `n` in []'),
    ("all", None),
])
def test_a_suite_row_condition_is_written_again_by_the_system(condition, written):
    validator = RecordingValidator()
    add_json_suite_to_validator(validator, [{"expect_column_values_to_not_be_null": {
        "column": "x1", "row_condition": condition, "condition_parser": "great_expectations__experimental__"}}])
    assert validator.calls == [("not_null", {"column": "x1", "row_condition": written, "condition_parser": "pandas"})]


@pytest.mark.parametrize("suite, message", [
    ([1], "each entry of the suite must be an object, not 1."),
    (["expect_column_values_to_not_be_null"], "each entry of the suite must be an object"),
    ([{"expect_column_values_to_not_be_null": {"column": "a", "row_condition": 3}}], "is not a text"),
    ([{"expect_column_values_to_not_be_null": {"column": "a", "row_condition": "`a#b` == 1"}}],
     'The name "a#b" cannot be written'),
])
def test_malformed_suites_are_refused_by_name(suite, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        add_json_suite_to_validator(RecordingValidator(), suite)


# A written row condition is read by Great Expectations, which evaluates it on pandas as
# `DataFrame.query(condition, parser="pandas")` with the pandas it is installed beside; where it cannot be
# installed (its releases need NumPy 1), no evaluator reads these conditions, and the pandas there says nothing.
WITH_GREAT_EXPECTATIONS = pytest.mark.skipif(
    importlib.util.find_spec("great_expectations") is None,
    reason="great_expectations is not installed: the row conditions are evaluated as it evaluates them")


@WITH_GREAT_EXPECTATIONS
def test_written_row_conditions_select_in_pandas_the_rows_the_rule_selects():
    values = ["a#b", 'say "hi"', "back\\slash", "x\u2028y", "O'Hare", "tick`s", "tab\tnew\nline", "é東\U0001f600",
              "\\x41", "plain"]
    frame = pd.DataFrame({"city name": values, "n": list(range(len(values)))})
    for value in values:
        clauses = (rule_text.Clause("city name", "==", value), rule_text.Clause("n", "in", (0, 3, 4, 5, 9), True))
        rule = " and ".join(("not " if clause.negated else "") + rule_text.format_clause(*clause[:3])
                            for clause in clauses)
        written = query_condition(rule_text.parse_rule(rule))
        selected = frame.query(written, parser="pandas").index.tolist()
        assert selected == list(np.flatnonzero(rule_text.evaluate(frame, rule))), written


UNREADABLE_NAMES = ["a#b", 'a"b', "a\\b", "a\u2028b", "a`b", "a\tb"]
# Names that the interpreter folds to another name: a full-width letter, the micro sign, a ligature.
FOLDED_NAMES = ["\uff58", "\u00b5g", "\ufb01le"]


# A single quote or a bracket pairs with one in another name or value, so these are refused as well.
@pytest.mark.parametrize("name", UNREADABLE_NAMES + FOLDED_NAMES + ["a'b", "f(x)"])
def test_names_the_pandas_parser_cannot_read_are_refused(name):
    with pytest.raises(ValueError, match="cannot be written in a Great Expectations row condition"):
        query_condition((rule_text.Clause(name, "==", 1),))


@WITH_GREAT_EXPECTATIONS
@pytest.mark.parametrize("name", UNREADABLE_NAMES)
def test_the_pandas_parser_fails_on_the_refused_names(name):
    frame = pd.DataFrame({name: ["x", "y"]})
    with pytest.raises(Exception):
        frame.query(rule_text.quote_name(name) + ' == "x"', parser="pandas")


# Each column holds missing values where its kind has them; the kinds are those of a dataset's own table
# and those of the table Great Expectations validates, whose types are pandas' nullable ones.
CONDITION_COLUMNS = {
    "float": np.array([1.0, np.nan, 5.0, 7.5, np.nan, 5.0]),
    "int": np.array([1, 2, 5, 7, 3, 5]),
    "Int64": pd.array([1, None, 5, 7, None, 5], dtype="Int64"),
    "Float64": pd.array([1.0, None, 5.0, 7.5, None, 5.0], dtype="Float64"),
    "text": np.array(["a", None, "b", "c", np.nan, "a"], dtype=object),
    "string": pd.array(["a", None, "b", "c", None, "a"], dtype="string"),
    "bool": np.array([True, False, True, False, True, True]),
    "boolean": pd.array([True, None, False, True, None, False], dtype="boolean"),
    "float32": np.array([0.1, np.nan, 5.0, 7.5, np.nan, np.inf], dtype=np.float32),
    "Float32": pd.array([0.1, None, 5.0, 7.5, None, 16777216.0], dtype="Float32"),
    "uint64": np.array([1, 2, 5, 7, 2**63 + 5, 5], dtype=np.uint64),
    # 64-bit integers about 2**63 and 2**64, where float64 holds only every 1024th or 2048th integer.
    "int64 at its top": np.array([1, 2**63 - 1, 5, 2**63 - 512, -(2**63), 2**63 - 513]),
    "Int64 at its top": pd.array([1, 2**63 - 1, None, 2**63 - 512, -(2**63), 5], dtype="Int64"),
    "uint64 at its top": np.array([2**53 + 1, 2**63, 5, 2**64 - 1, 2**63 - 1, 2**64 - 2048], dtype=np.uint64),
    "UInt64 at its top": pd.array([2**53 + 1, 2**63, None, 2**64 - 1, 2**63 - 1, 5], dtype="UInt64"),
    "big int": np.array([1, 2**53 + 1, 5, 7, 2**53, 5]),
    "big float": np.array([1.0, 2.0**53, 5.0, 7.5, np.nan, 2.0**53 + 2]),
    "objects": np.array([1, None, 5.0, True, np.nan, "a"], dtype=object),
    "int category": pd.Categorical([1, None, 5, 7, None, 1]),
    "category": pd.Categorical(["a", None, "b", "c", None, "a"]),
    "ordered category": pd.Categorical(["a", None, "b", "c", None, "a"], ordered=True),
    "date": pd.to_datetime(["2021-01-01", None, "2021-02-01", "2021-03-01", None, "2021-01-01"]),
    "zoned date": pd.to_datetime(["2021-01-01", None, "2021-02-01", "2021-03-01", None, "2021-01-01"]).tz_localize(
        "Europe/Paris"),
    "duration": pd.to_timedelta(["1 day", None, "2 days", "3 days", None, "1 day"]),
}


CLAUSES = ["`c` == 5", "`c` != 5", "`c` < 5", "`c` <= 5.0", "`c` > 1", "`c` >= 7.5", "`c` == 0.1", '`c` == "a"',
           '`c` != "a"', '`c` < "b"', "`c` == True", "`c` != False", '`c` == "2021-01-01"', '`c` > "2021-01-15"',
           '`c` <= "2 days"', "`c` in [5, 7]", '`c` in ["a", "c"]', '`c` in ["2021-01-01", 7]', "`c` in []",
           "`c` in [0.1, 7.5]", "`c` in [True, 5]", "`c` in [1.0, False]", "`c` in [nan]", '`c` in [nan, "a", 5]',
           "`c` in [16777217, inf, -inf]", "`c` in [9223372036854775813, -1]",
           "`c` in [9007199254740992, 0.5]", "`c` in [9007199254740992.0, 7]", "`c` in [9007199254740993, 5]", '`c` in ["1 day", "zzz"]',
           "`c` in [9223372036854775808]", "`c` in [9223372036854775807, 9223372036854775809, 5]",
           "`c` in [-9223372036854775809, 1]", "`c` in [18446744073709551615, 18446744073709551616]",
           "`c` in [9.223372036854776e+18, 5.0]", "`c` in [1.8446744073709552e+19, 9007199254740992.0]"]


# A range cannot be negated in a rule text. A condition is written with or without the types of the table it
# selects from (a list is then written as a membership test where the type allows).
@WITH_GREAT_EXPECTATIONS
@pytest.mark.parametrize("typed", [False, True])
@pytest.mark.parametrize("condition", CLAUSES + ["not " + clause for clause in CLAUSES] + ["1 < `c` <= 5"])
@pytest.mark.parametrize("column", list(CONDITION_COLUMNS))
def test_written_row_conditions_select_the_rows_of_their_rule_texts(column, condition, typed):
    frame = pd.DataFrame({"c": CONDITION_COLUMNS[column], "other": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0]})
    rule = condition + " and `other` != 4"
    written = query_condition(rule_text.parse_rule(rule), dict(frame.dtypes) if typed else None)
    try:
        expected = list(np.flatnonzero(rule_text.evaluate(frame, rule)))
    except (TypeError, ValueError):
        # A comparison that the rule refuses (ordering a text and a number, or a date and a text that names no
        # date) cannot select rows in pandas either.
        with pytest.raises(Exception):
            frame.query(written, parser="pandas")
        return
    assert frame.query(written, parser="pandas").index.tolist() == expected, written


@WITH_GREAT_EXPECTATIONS
@pytest.mark.parametrize("name", FOLDED_NAMES)
def test_the_pandas_parser_reads_a_folded_name_as_another_column(name):
    folded = unicodedata.normalize("NFKC", name)
    frame = pd.DataFrame({name: [1, 2], folded: [2, 1]})
    assert frame.query(rule_text.quote_name(name) + " == 1", parser="pandas").index.tolist() == [1]
