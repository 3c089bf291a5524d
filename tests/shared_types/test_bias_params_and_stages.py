import pytest

from vorq.biasparams import BiasParams
from vorq.snapshot_stage import SnapshotStage, SnapshotStatus

FIELDS = ("gender", "male", "female", 1, 0)


def test_bias_params_record():
    params = BiasParams(*FIELDS)
    assert params == BiasParams(
        protected="gender", privileged="male", unprivileged="female", positive_outcome_label=1.0, negative_outcome_label=0
    )
    assert repr(params) == (
        "BiasParams(protected='gender', privileged='male', unprivileged='female', "
        "positive_outcome_label=1, negative_outcome_label=0)"
    )
    other = BiasParams(*FIELDS)
    other.unprivileged = ["any", "value"]  # stored as given, never checked
    assert other != params and other.unprivileged == ["any", "value"]
    assert params != tuple(FIELDS)
    with pytest.raises(TypeError):
        hash(params)
    with pytest.raises(TypeError):
        params < other


def test_bias_params_requires_every_field():
    with pytest.raises(TypeError, match="positive_outcome_label' and 'negative_outcome_label'"):
        BiasParams("gender", "male", "female")


def test_snapshot_enumerations():
    assert list(SnapshotStage) == [SnapshotStage.PRE_PRODUCTION, SnapshotStage.PRODUCTION]
    assert list(SnapshotStatus) == [SnapshotStatus.INITIAL, SnapshotStatus.FINAL]
    assert SnapshotStage(1) is SnapshotStage["PRODUCTION"] is SnapshotStage.PRODUCTION
    assert SnapshotStage.PRODUCTION != 1 and SnapshotStage.PRODUCTION.value == 1
    assert SnapshotStage.PRE_PRODUCTION.value == SnapshotStatus.INITIAL.value == 0
    assert SnapshotStage.PRE_PRODUCTION != SnapshotStatus.INITIAL
    assert {SnapshotStatus.FINAL: "final"}[SnapshotStatus(1)] == "final"
    with pytest.raises(ValueError):
        SnapshotStage(2)
