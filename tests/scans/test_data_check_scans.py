import json
from ctypes import ArgumentError

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer

import vorq
from vorq import expectations, rule_text
from vorq.config import load_config
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus

SEGMENT_COLUMNS = ["name", "business_rule", "mask", "tags", "is_global", "number_of_samples",
                   "total_number_of_samples", "raw_business_rule", "parent_segment_business_rule"]
ISSUE_COLUMNS = ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold",
                 "value", "record"]
AGGREGATE_COLUMNS = ["name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found",
                     "threshold"]
LOAN_CATEGORICAL = ["gender", "region", "home_ownership", "loan_purpose"]


pytestmark = pytest.mark.usefixtures("no_configuration")


def loan_dataset(name):
    return SimpleDatasetBuilder.from_dataframe(
        x=vorq.load_sample(name), target_feature="approved", id_features=["applicant_id"],
        date_features=["application_date"], convert_date_cols=True, cat_features=LOAN_CATEGORICAL,
    ).set_categorical_target().build()


@pytest.fixture(scope="module")
def loans():
    return loan_dataset("loan_applications"), loan_dataset("loan_applications_shifted")


def scans(session):
    return session.query(ScanRecord).order_by(ScanRecord.start_time).all()


def assert_frames(result):
    segments, issues, aggregates = result
    assert list(segments.columns) == SEGMENT_COLUMNS and list(segments["name"]) == ["all"]
    assert issues.empty or list(issues.columns) == ISSUE_COLUMNS
    assert list(aggregates.columns) == AGGREGATE_COLUMNS
    return segments, issues, aggregates


def test_data_issues_of_a_pair_on_the_shipped_samples(snapshot_of, stored, loans):
    base, shifted = loans
    snapshot = snapshot_of(dataset=base, comparison_dataset=shifted, model=None)
    _, issues, aggregates = assert_frames(snapshot.scan_data_issues(orderings=[("age", "employment_years")]))
    assert list(aggregates["name"]) == ["identical_feature_values", "missing_feature", "unrecognized_feature",
                                        "missing_category", "unrecognized_category", "feature_value_below_minimum",
                                        "feature_value_above_maximum"]
    assert set(issues["name"]) <= set(aggregates["name"]) and len(issues) == aggregates["issues_found"].sum()
    assert set(aggregates["total_issues_tested"]) == {base.number_of_features + 1}
    above = issues[issues["name"] == "feature_value_above_maximum"]
    assert set(above["feature"]) == {"income", "loan_amount"}
    assert all(value > threshold[1] for value, threshold in zip(above["value"], above["threshold"]))
    (record,) = scans(stored)
    assert (record.type.name, record.status, record.name) == ("DATA ISSUES", ScanStatus.COMPLETED, "Scan 1")
    assert len(record.issues) == len(issues) and len(record.issuesaggregate) == 7
    config = record.config.config["scan_data_issues"]
    assert config["orderings"] == [["age", "employment_years"]] and config["issue_storage_limit"] == 10000


def test_data_issues_of_one_dataset_on_the_shipped_sample(snapshot_of, stored, loans):
    base, _ = loans
    snapshot = snapshot_of(dataset=base, model=None)
    _, issues, aggregates = assert_frames(snapshot.scan_data_issues(
        orderings=[("employment_years", "age"), ("age", "employment_years")],
        duplicate_features_subset=["gender", "region", "home_ownership", "loan_purpose"], issue_storage_limit=50,
    ))
    rows = base.number_of_samples
    assert list(zip(aggregates["name"], aggregates["total_issues_tested"])) == [
        ("order_violation", rows), ("missing_id", rows), ("duplicate_record", rows)]
    assert aggregates["issues_found"][0] == rows and aggregates["issues_found"][2] > 50
    assert len(issues) == 50 and set(issues["record"].str.startswith("applicant_id=")) == {True}
    (record,) = scans(stored)
    assert record.status == ScanStatus.COMPLETED and len(record.issues) == 50


def test_data_issues_of_a_real_table(snapshot_of, stored):
    table = load_breast_cancer(as_frame=True).frame
    first, second = (SimpleDatasetBuilder.from_dataframe(x=part, target_feature="target").build()
                     for part in (table.iloc[::2], table.iloc[1::2]))
    _, issues, aggregates = assert_frames(
        snapshot_of(dataset=first, comparison_dataset=second, model=None).scan_data_issues())
    assert {"feature_value_below_minimum", "feature_value_above_maximum"} <= set(issues["name"])
    assert aggregates["issues_found"][0] == 0
    _, solo_issues, solo = assert_frames(snapshot_of(dataset=first, model=None).scan_data_issues(
        orderings=[("mean radius", "worst radius")]))
    assert list(solo["issues_found"]) == [0, 0, 0] and solo_issues.empty
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED] * 2


def test_data_issues_need_a_dataset_and_a_failed_run_is_stored_failed(snapshot_of, stored, loans):
    base, shifted = loans
    snapshot = snapshot_of(dataset=base, model=None)
    snapshot.dataset, snapshot.comparison_dataset = None, shifted
    with pytest.raises(ValueError, match=r"^The data scan requires at least a base dataset\.$"):
        snapshot.scan_data_issues()
    assert scans(stored) == []
    snapshot.dataset = base
    snapshot.comparison_dataset = None
    with pytest.raises(IndexError):
        snapshot.scan_data_issues(orderings=[("age",)])
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED]


@pytest.fixture
def great_expectations():
    return pytest.importorskip("great_expectations")


AGE_SUITE = [{"expect_column_values_to_not_be_null": "age"},
             {"expect_column_values_to_be_between": {"column": "age", "min_value": 18, "max_value": 60}}]


def test_expectations_from_a_json_suite_and_from_the_validator(great_expectations, snapshot_of, stored, loans):
    base, _ = loans
    snapshot = snapshot_of(dataset=base, model=None)
    _, issues, aggregates = assert_frames(snapshot.scan_expectations(json_suite=AGE_SUITE))
    assert list(aggregates["name"]) == ["expect_column_values_to_not_be_null", "expect_column_values_to_be_between"]
    assert list(aggregates["total_issues_tested"]) == [base.number_of_samples] * 2
    assert list(aggregates["threshold"])[1] == (18, 60)
    assert len(issues) == aggregates["issues_found"][1] > 0 and aggregates["issues_found"][0] == 0
    validator = snapshot.get_validator()
    assert snapshot.get_validator() is validator
    validator.expect_column_values_to_be_in_set(column="region", value_set=["North", "South"])
    _, _, by_validator = assert_frames(snapshot.scan_expectations(validator=validator))
    assert "expect_column_values_to_be_in_set" in list(by_validator["name"])
    records = scans(stored)
    assert [(r.type.name, r.status) for r in records] == [("DATA ISSUES", ScanStatus.COMPLETED)] * 2
    # Without a configuration document the stored configuration is empty (JSON null).
    assert records[0].config.config is None and len(records[0].issues) == len(issues)


def test_expectations_need_a_source_and_the_scan_is_stored_failed(snapshot_of, stored, loans):
    snapshot = snapshot_of(dataset=loans[0], model=None)
    with pytest.raises(ArgumentError, match="^Scan requires either a validator"):
        snapshot.scan_expectations()
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED]


def test_a_suite_row_condition_runs_no_code_and_the_refused_scan_leaves_no_row(great_expectations, snapshot_of,
                                                                               stored, loans, tmp_path):
    snapshot = snapshot_of(dataset=loans[0], model=None)
    made = tmp_path / "F"
    suite = [{"expect_column_values_to_not_be_null": {
        "column": "age", "row_condition": '@pd.io.common.os.system("touch ' + str(made) + '") == 0',
        "condition_parser": "pandas"}}]
    with pytest.raises(ValueError, match="must be a rule text: Unsupported text"):
        snapshot.scan_expectations(json_suite=suite)
    assert not made.exists() and scans(stored) == []
    with pytest.raises(ValueError, match="each entry of the suite must be an object"):
        snapshot.scan_expectations(json_suite=[1])
    assert scans(stored) == []


def test_a_suite_row_condition_restricts_the_expectation_to_its_rows(great_expectations, snapshot_of, stored,
                                                                     loans):
    base, _ = loans
    snapshot = snapshot_of(dataset=base, model=None)
    suite = [{"expect_column_values_to_be_between": {
        "column": "age", "min_value": 0, "max_value": 200, "row_condition": '`region` == "north" and not `age` > 40',
        "condition_parser": "python"}}]
    _, _, aggregates = assert_frames(snapshot.scan_expectations(json_suite=suite))
    frame = base.to_dataframe()
    expected = int(((frame["region"] == "north") & ~(frame["age"] > 40)).sum())
    assert 0 < list(aggregates["total_issues_tested"])[0] == expected


def test_expectations_from_the_configuration_store_the_whole_document(great_expectations, snapshot_of, stored,
                                                                      loans, tmp_path):
    document = {"scan_expectations": {"json_suite": AGE_SUITE[:1]}, "dataset": {}}
    path = tmp_path / "config.json"
    path.write_text(json.dumps(document))
    load_config(str(path))
    _, _, aggregates = assert_frames(snapshot_of(dataset=loans[0], model=None).scan_expectations())
    assert list(aggregates["name"]) == ["expect_column_values_to_not_be_null"]
    (record,) = scans(stored)
    assert record.config.config == document


def test_data_changes_between_two_snapshots(great_expectations, snapshot_of, stored, loans, monkeypatch):
    base, shifted = loans
    reference = snapshot_of(name="reference", dataset=base, model=None)
    current = snapshot_of(name="current", dataset=shifted, model=None)
    margins = []
    made = expectations.expectations_from_data_profile

    def recording(profile, margin):
        margins.append((profile.feature, margin))
        return made(profile, margin=margin)

    monkeypatch.setattr(expectations, "expectations_from_data_profile", recording)
    _, issues, aggregates = assert_frames(current.scan_data_changes(reference, margin_per_field={"age": 0.5}))
    assert dict(margins)["age"] == 0.5 and dict(margins)["income"] == 0.1
    found = dict(zip(zip(aggregates["name"], aggregates["features"].map(lambda f: next(iter(f)))),
                     aggregates["issues_found"]))
    # The shifted applicants earn and borrow more than any reference applicant; there are fewer of them.
    assert found["expect_column_values_to_be_between", "income"] == 2
    assert found["expect_column_values_to_be_between", "loan_amount"] == 1
    assert found["expect_column_values_to_be_between", "age"] == 0
    assert len(issues) == sum(found.values())
    assert found["expect_column_unique_value_count_to_be_between", "applicant_id"] == 1
    assert found["expect_column_values_to_not_be_null", "age"] == 0
    (record,) = scans(stored)
    assert record.snapshot_id == current.id and record.status == ScanStatus.COMPLETED
    assert record.config.config is None


def test_data_changes_per_group_restrict_each_expectation_to_its_group(great_expectations, snapshot_of, stored,
                                                                       loans):
    base, _ = loans
    snapshot = snapshot_of(dataset=base, model=None)
    _, issues, aggregates = assert_frames(snapshot.scan_data_changes(snapshot, group_by="region", margin=0.0))
    # Each group's bounds hold within that group: the data of a snapshot has not changed against itself.
    assert aggregates["issues_found"].sum() == 0 and issues.empty
    between = aggregates[aggregates["name"] == "expect_column_values_to_be_between"]
    regions = base.to_dataframe()["region"].value_counts()
    age = between[between["features"].map(lambda f: f == {"age"})]
    assert age["total_issues_tested"].iloc[0] in set(regions)


def test_data_changes_without_profiles_fail_like_an_empty_suite(great_expectations, snapshot_of, stored, loans,
                                                               monkeypatch):
    snapshot = snapshot_of(dataset=loans[0], model=None)
    monkeypatch.setattr(loans[0], "generate_data_profile", lambda group_by=None: vorq.dataprofile.DataProfile(name=""))
    with pytest.raises(ArgumentError):
        snapshot.scan_data_changes(snapshot)
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED]
    with pytest.raises(TypeError):
        snapshot.scan_data_changes()


@pytest.mark.parametrize("city", ["O'Hare", 'say "hi"', "back\\slash", "x` or `y", "a#b", "line\u2028break",
                                  '#"\\\u2028', "\U0001f600\t"])
def test_group_values_with_quotes_select_their_rows(great_expectations, snapshot_of, stored, city):
    # A snapshot compared with itself: every group's condition selects exactly that group's rows.
    frame = pd.DataFrame({"home city": [city, "other"] * 5, "age": [float(i) for i in range(10)],
                          "approved": [0, 1] * 5})
    dataset = SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="approved", cat_features=["home city"]).build()
    snapshot = snapshot_of(dataset=dataset, model=None)
    _, issues, aggregates = assert_frames(snapshot.scan_data_changes(snapshot, group_by="home city", margin=0.0))
    assert issues.empty
    between = aggregates[aggregates["name"] == "expect_column_values_to_be_between"]
    # An aggregate counts the rows of its first group: the condition of that group selected its five rows.
    assert set(between["total_issues_tested"]) == {5}


def test_data_changes_per_group_keep_a_group_of_missing_values(great_expectations, snapshot_of, stored):
    # The group of rows without a city selects no row, so its profile of the ages has no range.
    frame = pd.DataFrame({"city": ["a", None, "b", "a"], "age": [30.0, 40.0, 45.0, 50.0], "approved": [0, 1, 0, 1]})
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="approved", cat_col=["city"])
    snapshot = snapshot_of(dataset=dataset, model=None)
    _, _, aggregates = assert_frames(snapshot.scan_data_changes(snapshot, group_by="city", margin=0.0))
    ranges = aggregates[aggregates["name"] == "expect_column_values_to_be_between"]
    assert {"age"} in list(ranges["features"]) and set(ranges["issues_found"]) == {0}
    assert [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


def test_data_changes_refuse_a_group_name_that_great_expectations_cannot_read(great_expectations, snapshot_of,
                                                                              stored):
    frame = pd.DataFrame({"city#1": ["a", "b"] * 5, "age": [float(i) for i in range(10)], "approved": [0, 1] * 5})
    dataset = SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="approved", cat_features=["city#1"]).build()
    snapshot = snapshot_of(dataset=dataset, model=None)
    with pytest.raises(ValueError, match='The name "city#1" cannot be written in a Great Expectations row condition'):
        snapshot.scan_data_changes(snapshot, group_by="city#1")
    assert scans(stored) == []


def test_data_changes_name_a_date_column_left_as_text_before_storing(snapshot_of, stored):
    frame = pd.DataFrame({"applied": ["2023-01-01", "2023-02-01", "2023-03-01", "2023-04-01"],
                          "age": [30.0, 40.0, 50.0, 60.0], "approved": [0, 1, 0, 1]})
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="approved", date_col=["applied"])
    snapshot = snapshot_of(dataset=dataset, model=None)
    with pytest.raises(TypeError, match="^The date column 'applied' holds values that are not dates: build the "
                                        "dataset with convert_date_cols=True to read them as dates.$"):
        snapshot.scan_data_changes(snapshot)
    assert scans(stored) == []


def test_data_changes_refuse_a_text_column_in_the_continuous_role(snapshot_of, stored):
    frame = pd.DataFrame({"score": [1.0, 2.0, 3.0, 4.0], "city": ["a", "b", "a", "c"], "code": [1, 2, 1, 2],
                          "approved": [0, 1, 0, 1]})
    listed_without_city = SimpleDatasetBuilder.dataset(features=frame, label="approved", cat_col=["code"])
    snapshot = snapshot_of(dataset=listed_without_city, model=None)
    with pytest.raises(TypeError, match=r"^The column 'city' holds text but is in the continuous role, where values "
                                        r"are compared with a range: name it in cat_col when building the dataset"):
        snapshot.scan_data_changes(snapshot)
    assert scans(stored) == []


def test_data_changes_run_once_the_text_column_is_categorical(great_expectations, snapshot_of, stored):
    frame = pd.DataFrame({"score": [1.0, 2.0, 3.0, 4.0], "city": ["a", "b", "a", "c"], "code": [1, 2, 1, 2],
                          "approved": [0, 1, 0, 1]})
    listed = SimpleDatasetBuilder.dataset(features=frame, label="approved", cat_col=["code", "city"])
    snapshot = snapshot_of(dataset=listed, model=None)
    _, issues, _ = assert_frames(snapshot.scan_data_changes(snapshot))
    assert issues.empty and [record.status for record in scans(stored)] == [ScanStatus.COMPLETED]


@pytest.fixture
def with_missing_values():
    """200 rows; a quarter of each feature missing, so the frame Great Expectations validates holds
    nullable numbers, texts and truth values."""
    rows = 200
    missing = np.arange(rows) % 4 == 0
    frame = pd.DataFrame({
        "x1": np.where(missing, np.nan, np.arange(rows) % 10).astype(float),
        "city": np.where(np.roll(missing, 1), None, np.array(["a", "b"] * (rows // 2), dtype=object)),
        "flag": np.where(np.roll(missing, 2), None, np.array([True, False, False, True] * (rows // 4), dtype=object)),
        "approved": np.arange(rows) % 2,
    })
    return SimpleDatasetBuilder.dataset(features=frame, label="approved")


@pytest.mark.parametrize("condition", [
    "`x1` != 5", "not `x1` in [5]", "not `x1` > 5", '`city` != "a"', 'not `city` == "b" and `x1` <= 8',
    "not `flag` == True", "`flag` != False", "`x1` in [1, 5.0, nan]", "`x1` in [True, 2.5, 3]",
    '`city` in ["a", nan, 1]', "`flag` in [True, 0]", 'not `city` in ["b"] and `x1` in [0, 1, 2, 3]',
])
def test_a_suite_row_condition_tests_the_rows_its_rule_text_selects(great_expectations, snapshot_of, stored,
                                                                    with_missing_values, condition):
    snapshot = snapshot_of(dataset=with_missing_values, model=None)
    suite = [{"expect_column_values_to_not_be_null": {"column": "x1", "row_condition": condition}}]
    _, _, aggregates = assert_frames(snapshot.scan_expectations(json_suite=suite))
    table = with_missing_values.to_dataframe()
    selected = rule_text.evaluate(table, condition)
    assert (list(aggregates["total_issues_tested"]), list(aggregates["issues_found"])) == (
        [int(selected.sum())], [int((selected & table["x1"].isna().to_numpy()).sum())])


@pytest.mark.parametrize("condition", [
    "`id` in [9223372036854775808]", "`id` in [9223372036854775809, 7]", "not `id` in [9223372036854775808]",
    "`unsigned` in [9.223372036854776e+18]", "`unsigned` in [1.8446744073709552e+19, 7.0]",
])
def test_a_row_condition_lists_64_bit_integers_beyond_float64(great_expectations, snapshot_of, stored, condition):
    # Beyond 2**53 float64 holds only some integers: below 2**63 every 1024th, below 2**64 every 2048th.
    frame = pd.DataFrame({
        "id": np.array([2**63 - 1, 2**63 - 2, 2**63 - 512, 2**63 - 100, 2**63 - 511, 7, 2**63 - 3, 2**63 - 4]),
        "unsigned": np.array([2**63, 2**63 - 1, 2**64 - 1, 2**64 - 2048, 7, 2**63 + 512, 2**63 + 1, 8],
                             dtype=np.uint64),
        "x1": [1.0, None] * 4, "approved": [0, 1] * 4,
    })
    snapshot = snapshot_of(dataset=SimpleDatasetBuilder.dataset(features=frame, label="approved"), model=None)
    suite = [{"expect_column_values_to_not_be_null": {"column": "x1", "row_condition": condition}}]
    _, _, aggregates = assert_frames(snapshot.scan_expectations(json_suite=suite))
    table = snapshot.dataset.to_dataframe()
    selected = rule_text.evaluate(table, condition)
    assert (list(aggregates["total_issues_tested"]), list(aggregates["issues_found"])) == (
        [int(selected.sum())], [int((selected & table["x1"].isna().to_numpy()).sum())])


@pytest.mark.parametrize("code", [int, "c{}".format])
def test_a_row_condition_may_list_twenty_thousand_values(great_expectations, snapshot_of, stored, code):
    frame = pd.DataFrame({"code": [code(value) for value in range(0, 50000, 1000)], "x1": [1.0, None] * 25,
                          "approved": [0, 1] * 25})
    snapshot = snapshot_of(dataset=SimpleDatasetBuilder.dataset(features=frame, label="approved", cat_col=["code"]),
                           model=None)
    listed = ", ".join(rule_text.format_value(code(value)) for value in range(0, 40000, 2))
    suite = [{"expect_column_values_to_not_be_null": {"column": "x1", "row_condition": "`code` in [" + listed + "]"}}]
    _, _, aggregates = assert_frames(snapshot.scan_expectations(json_suite=suite))
    assert (list(aggregates["total_issues_tested"]), list(aggregates["issues_found"])) == ([40], [20])


def test_a_json_suite_reports_its_own_expectations_only(great_expectations, snapshot_of, stored,
                                                        with_missing_values):
    snapshot = snapshot_of(dataset=with_missing_values, model=None)
    validator = snapshot.get_validator()
    snapshot.scan_expectations(json_suite=[{"expect_column_values_to_not_be_null": "x1"}])
    _, _, aggregates = assert_frames(snapshot.scan_expectations(json_suite=[
        {"expect_column_values_to_be_in_set": {"column": "city", "value_set": ["a", "b"]}}]))
    assert list(zip(aggregates["name"], aggregates["features"])) == [("expect_column_values_to_be_in_set", {"city"})]
    # The validator the user holds keeps what the user added to it, and nothing of the JSON suites.
    assert snapshot.get_validator() is validator and validator.get_expectation_suite().expectations == []
    validator.expect_column_values_to_not_be_null(column="flag")
    _, _, by_validator = assert_frames(snapshot.scan_expectations(validator=validator))
    assert list(zip(by_validator["name"], by_validator["features"])) == [
        ("expect_column_values_to_not_be_null", {"flag"})]


@pytest.mark.parametrize("expectation", [
    {"expect_column_values_to_not_be_null": "mean area"},
    {"expect_compound_columns_to_be_unique": {"column_list": ["mean_area", "mean area"]}},
    {"expect_column_pair_values_to_be_equal": {"column_A": "mean_area", "column_B": "mean area"}},
    {"expect_column_values_to_not_be_null": {"column": "mean_area", "row_condition": "`mean area` > 1"}},
])
def test_a_json_suite_naming_a_column_the_dataset_lacks_is_refused(great_expectations, snapshot_of, stored,
                                                                   expectation):
    frame = pd.DataFrame({"mean_area": [1.0, None, 3.0], "approved": [0, 1, 0]})
    snapshot = snapshot_of(dataset=SimpleDatasetBuilder.dataset(features=frame, label="approved"), model=None)
    with pytest.raises(ValueError, match=r"^The expectation suite names the column 'mean area', which the dataset "
                                        r"does not have\.$"):
        snapshot.scan_expectations(json_suite=[{"expect_column_values_to_not_be_null": "mean_area"}, expectation])
    assert scans(stored) == []


def test_an_expectation_that_cannot_be_evaluated_raises(great_expectations, snapshot_of, stored):
    frame = pd.DataFrame({"mean_area": [1.0, None, 3.0], "approved": [0, 1, 0]})
    snapshot = snapshot_of(dataset=SimpleDatasetBuilder.dataset(features=frame, label="approved"), model=None)
    validator = snapshot.get_validator()
    validator.expect_column_values_to_not_be_null(column="mean area")
    with pytest.raises(ValueError, match="^The expectation \"expect_column_values_to_not_be_null\" on the column "
                                         "'mean area' could not be evaluated: .*mean area"):
        snapshot.scan_expectations(validator=validator)
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED]
