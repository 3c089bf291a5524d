import json

import pytest
from sklearn.datasets import load_wine

import vorq
from vorq.config import load_config
from vorq.datasets.builders import SimpleDatasetBuilder
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanStatus
from vorq.fingerprint import _pipeline as fingerprint_pipeline


pytestmark = pytest.mark.usefixtures("no_configuration")


def dataset_of(frame, target):
    return SimpleDatasetBuilder.from_dataframe(x=frame, target_feature=target).build()


@pytest.fixture(scope="module")
def loans():
    return [dataset_of(vorq.load_sample(name), "approved")
            for name in ("loan_applications", "loan_applications_shifted")]


def scans(session):
    return session.query(ScanRecord).order_by(ScanRecord.start_time).all()


@pytest.fixture
def pipelines(monkeypatch):
    """The fingerprint pipelines the scans make."""
    made = []
    original = fingerprint_pipeline.FingerprintPipeline.__init__

    def recording(self, *args, **kwargs):
        original(self, *args, **kwargs)
        made.append(self)

    monkeypatch.setattr(fingerprint_pipeline.FingerprintPipeline, "__init__", recording)
    return made


def test_fingerprints_of_the_shifted_sample_against_the_reference(snapshot_of, stored, loans, pipelines):
    reference = snapshot_of(name="reference", dataset=loans[0], model=None)
    current = snapshot_of(name="current", dataset=loans[1], model=None)
    segments, issues, aggregates = current.scan_fingerprints(reference)
    assert list(segments["name"]) == ["all"] and bool(segments["is_global"][0])
    (pipeline,) = pipelines
    assert (pipeline.margin, pipeline.margin_per_field, pipeline.grouping, pipeline.metrics) == (0.99, {}, None, None)
    assert len(pipeline.df1) == loans[0].number_of_samples and len(pipeline.df2) == loans[1].number_of_samples
    # Fewer rows and most means apart: a sample, compared on the means alone.
    assert set(aggregates["name"]) == {"sample"} and set(aggregates["metric"]) == {"mean"}
    assert set(aggregates["threshold"]) == {(0.99, 0.99)}
    assert len(issues) == aggregates["issues_found"].sum() > 0
    assert set(issues["feature"]) >= {"income", "loan_amount", "applicant_id"}
    (record,) = scans(stored)
    assert (record.type.name, record.status, record.snapshot_id) == ("DATA ISSUES", ScanStatus.COMPLETED, current.id)
    assert len(record.issues) == len(issues) and record.config.config is None


def test_fingerprints_per_group_and_with_margins_from_the_configuration(snapshot_of, stored, loans, pipelines,
                                                                        tmp_path):
    document = {"scan_fingerprints": {"margin": 0.9}}
    path = tmp_path / "config.json"
    path.write_text(json.dumps(document))
    load_config(str(path))
    reference = snapshot_of(name="reference", dataset=loans[0], model=None)
    _, issues, aggregates = reference.scan_fingerprints(reference, grouping="region", margin_per_field={"age": 0.5})
    assert pipelines[0].margin == 0.9 and pipelines[0].grouping == "region"
    assert set(aggregates["name"]) == {"replica"} and aggregates["issues_found"].sum() == 0 and issues.empty
    regions = loans[0].to_dataframe()["region"].nunique()
    age = aggregates[aggregates["features"].map(lambda features: features == {"age"})]
    assert set(age["threshold"]) == {(0.5, 0.5)} and set(age["total_issues_tested"]) == {regions}
    (record,) = scans(stored)
    assert record.config.config == document


def test_fingerprints_of_a_real_table(snapshot_of, stored):
    table = load_wine(as_frame=True).frame
    whole = snapshot_of(name="whole", dataset=dataset_of(table, "target"), model=None)
    tenth = snapshot_of(name="tenth", dataset=dataset_of(table.iloc[::10], "target"), model=None)
    _, issues, aggregates = tenth.scan_fingerprints(whole, margin=0.8)
    assert set(aggregates["name"]) == {"sample"} and len(aggregates) == table.shape[1]
    assert aggregates["issues_found"].sum() <= 2
    assert scans(stored)[0].status == ScanStatus.COMPLETED


def test_a_failed_fingerprint_scan_is_stored_failed(snapshot_of, stored, loans, monkeypatch):
    snapshot = snapshot_of(dataset=loans[0], model=None)
    empty = snapshot_of(name="empty", dataset=loans[1], model=None)
    monkeypatch.setattr(loans[1], "to_dataframe", lambda: [])
    with pytest.raises(AssertionError):
        snapshot.scan_fingerprints(empty)
    empty.dataset = None
    with pytest.raises(ValueError, match="without a comparison dataset"):
        snapshot.scan_fingerprints(empty)
    with pytest.raises(TypeError):
        snapshot.scan_fingerprints()
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED] * 2


@pytest.mark.parametrize("other", [None, "dataset", "snapshot without a dataset"])
def test_fingerprints_without_a_comparison_dataset_say_that_one_is_needed(snapshot_of, stored, loans, other):
    snapshot = snapshot_of(dataset=loans[0], model=None)
    if other == "dataset":
        other = loans[1]
    elif other is not None:
        other = snapshot_of(name="empty", dataset=loans[1], model=None)
        other.dataset = None
    with pytest.raises(ValueError, match="^Unable to scan fingerprints without a comparison dataset: pass the "
                                         "snapshot whose dataset this snapshot's data is compared with.$"):
        snapshot.scan_fingerprints(other)
    # The scan record is opened before anything is checked.
    assert [record.status for record in scans(stored)] == [ScanStatus.FAILED]


def test_a_categorical_column_is_fingerprinted_by_its_counts(snapshot_of, stored):
    import pandas as pd

    def snapshot(name, plans):
        frame = pd.DataFrame({"plan": pd.Categorical(plans), "income": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
        return snapshot_of(name=name, dataset=vorq.SimpleDatasetBuilder.dataset(features=frame, label="y"),
                           model=None)

    reference = snapshot("reference", ["gold", "basic", "basic", "basic"])
    _, issues, aggregates = snapshot("current", ["gold", "gold", "basic", None]).scan_fingerprints(reference)
    plan = aggregates[aggregates["features"] == {"plan"}]
    assert set(plan["metric"]) == {"count", "missing", "unique"}
    assert set(issues[issues["feature"] == "plan"]["metric"]) == {"missing"}
    assert scans(stored)[0].status == ScanStatus.COMPLETED
