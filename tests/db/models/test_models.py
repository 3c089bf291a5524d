from datetime import datetime, timedelta

import pytest
import shortuuid
from sqlalchemy import inspect, text

from helpers import db_objects as objects
from vorq.db.models import (
    Base, ChartSubmission, Config, Contributor, Data, DataConfig, DataFeatureProfile, Migration, Model,
    Project, Scan, ScanStatus, SchemaVersion, Segment, Snapshot, User,
)
from vorq.db.models.base import new_text_id, new_text_ids
from vorq.db.models.scan import SCAN_TYPE_MAP, ScanType_
from vorq.snapshot_stage import SnapshotStage

TABLES = [
    "chartsubmission", "config", "contributor", "data", "dataconfig", "datafeatureprofile", "issue",
    "issueaggregate", "metric", "migration", "model", "project", "scan", "scanconfig", "scantype",
    "schema_version", "segment", "snapshot", "users",
]


def test_schema_has_exactly_the_nineteen_tables(session):
    assert sorted(Base.metadata.tables) == TABLES
    assert sorted(inspect(session.get_bind()).get_table_names()) == TABLES


def test_keyword_constructor_refuses_unknown_names():
    with pytest.raises(TypeError):
        Model(colour="red")


def test_text_id_created_and_modified(session):
    kept = Project(id="my-id", name="a")
    fresh = Project(name="b")
    session.add_all([kept, fresh])
    session.commit()
    assert kept.id == "my-id" and len(fresh.id) == 22
    assert fresh.deleted is False and fresh.modified is None
    assert abs(fresh.created - datetime.utcnow()) < timedelta(minutes=1)
    created = fresh.created
    fresh.name = "renamed"
    session.commit()
    assert fresh.modified is not None and fresh.created == created


@pytest.mark.parametrize("count", [0, 1, 2, 3000])
def test_keys_made_at_once_take_the_form_of_one_key(count):
    keys = new_text_ids(count)
    assert len(keys) == count and len(set(keys)) == count
    for key in keys + [new_text_id()]:
        assert type(key) is str and len(key) == 22 and set(key) <= set(shortuuid.get_alphabet())
        drawn = shortuuid.decode(key)
        assert shortuuid.encode(drawn) == key
        assert drawn.version == 4 and drawn.variant == "specified in RFC 4122"


def test_keys_made_at_once_draw_every_bit_a_random_uuid_draws():
    numbers = [shortuuid.decode(key).int for key in new_text_ids(4000)]
    fixed = (0xF000 << 64) | (0xC000 << 48)
    for bit in range(128):
        share = sum(number >> bit & 1 for number in numbers) / len(numbers)
        if fixed >> bit & 1:
            assert share in (0.0, 1.0)
        else:
            # 4000 fair draws land this far from one half with a chance below 1e-30.
            assert 0.4 < share < 0.6, bit


class TestConfig:
    def test_get_set_and_last_value_wins(self, session):
        assert Config.get(session, "telemetry-enabled") is None
        Config.set(session, Config.TELEMETRY_ENABLED, False)
        assert Config.get(session, Config.TELEMETRY_ENABLED) is False
        Config.set(session, Config.TELEMETRY_ENABLED, True)
        assert session.query(Config).filter_by(key="telemetry-enabled").count() == 1
        for stored in (0, "", [], {"a": [1.5]}):
            Config.set(session, "other", stored)
            assert Config.get(session, "other") == stored

    def test_set_commits_what_was_pending(self, session, fresh_store):
        session.add(Model(architecture="x"))
        Config.set(session, "k", "v")
        session.close()
        assert session.query(Model).count() == 1 and Config.get(session, "k") == "v"

    def test_current_project_and_text_form(self, session):
        assert Config.get_current_project_id(session) is None
        Config.set(session, Config.CURRENT_PROJECT, 7)
        assert Config.get_current_project_id(session) == 7
        assert str(Config(key="telemetry-enabled", value=True)) == "<VORQ:Config telemetry-enabled=True>"
        assert str(Config(key="name", value="x")) == "<VORQ:Config name=x>"


def test_schema_version_and_migration_records(session):
    assert repr(SchemaVersion(version=3)) == "<VORQ:Schema version 3>"
    session.add(Migration(name="0009_x.sql"))
    session.commit()
    stored = session.get(Migration, "0009_x.sql")
    assert abs(stored.date - datetime.utcnow()) < timedelta(minutes=1)


class TestUser:
    def test_current_user_is_created_once(self, session):
        user = User.get_current_user(session)
        again = User.get_current_user(session)
        assert again is user and session.query(User).count() == 1
        assert (user.username, user.is_active, user.password, user.full_name, user.roles, user.modified) == (
            "demo", True, None, None, None, None)
        assert user.created is not None and user.identity == user.id

    def test_existing_user_commits_nothing(self, session):
        User.get_current_user(session)
        session.add(Model(architecture="pending"))
        User.get_current_user(session)
        session.rollback()
        assert session.query(Model).count() == 0

    def test_duplicate_rows_take_the_first_by_id(self, session):
        # Two processes that both found no user leave two rows; both later calls agree.
        session.add_all([User(username="demo", full_name="first"), User(username="demo", full_name="second")])
        session.commit()
        first = min(session.query(User).all(), key=lambda user: user.id)
        assert User.get_current_user(session) is first

    def test_user_name_setting(self, session, monkeypatch):
        monkeypatch.setenv("VORQ_USER", "alice")
        assert User.get_current_user(session).username == "alice"
        monkeypatch.setenv("VORQ_USER", "")
        assert User.get_current_user(session).username == "demo"

    def test_lookups_roles_and_text_forms(self, session):
        user = User.get_current_user(session)
        assert User.lookup("demo") is user and User.identify(user.id) is user
        assert User.lookup("nobody") is None and User.identify(user.id + 100) is None
        assert repr(user) == '<User [' + str(user.id) + '] demo "None">'
        assert set(user.__json__()).isdisjoint({"password", "created", "modified"})
        cases = {"admin,editor": ["admin", "editor"], "a, b": ["a", " b"], "": [""], None: []}
        for roles, names in cases.items():
            assert User(roles=roles).rolenames == names


def test_project_to_db_and_relations(session):
    record = Project.to_db(session, objects.project(name="p", selection_criteria=None))
    assert record.id is None and record not in session
    with session.no_autoflush:
        assert session.query(User).count() == 1  # the owner was committed by the look-up
    session.add(record)
    session.commit()
    assert record.owner_id == User.get_current_user(session).id and record.selection_criteria is None
    assert record.owner.projects == [record] and record.snapshots == []
    assert record.__json__()[5] == "owner" and record.__json__()[-1] == "deleted"
    now = datetime.utcnow()
    for minutes, name in ((2, "late"), (1, "early"), (3, "latest")):
        session.add(Snapshot(name=name, project_id=record.id, created=now + timedelta(minutes=minutes)))
    session.commit()
    session.expire_all()
    assert [snapshot.name for snapshot in record.snapshots] == ["early", "late", "latest"]
    session.add(Contributor(user=record.owner, project=record))
    session.commit()
    contributor = session.query(Contributor).one()
    assert contributor.read_only is False and record.contributors == [contributor]
    assert record.owner.users == [contributor]


def test_data_configuration_and_profiles_by_checksum(session):
    first, second = Data(name="a", hash="h"), Data(name="b", hash="h")
    first.config = DataConfig(config_details={"dataset": {"label": "y"}})
    session.add_all([first, second])
    session.commit()
    assert second.config is None and Data.summary is None and first.summary is None
    old = first.config
    first.config = DataConfig(config_details=None)
    session.commit()
    assert old.data_id is None and session.query(DataConfig).count() == 2
    session.add(DataFeatureProfile(hash="h", feature="age", type=2))
    session.add(ChartSubmission(hash="unknown", summary={"bins": [1, 2]}))
    session.commit()
    profile = session.query(DataFeatureProfile).one()
    assert first.feature_profiles == [profile] and second.feature_profiles == [profile]
    assert (profile.num_missing_values, profile.percentage_missing_values, profile.condition) == (0, 0.0, None)
    assert profile.type == 2 and Data(name="c", hash="none").feature_profiles == []
    chart = session.query(ChartSubmission).one()
    assert isinstance(chart.id, int) and abs(chart.created - datetime.now()) < timedelta(minutes=1)


def test_snapshot_record(session):
    data = Data(name="d", hash="h")
    record = Snapshot(name="s", data=data, comparison_data=data, stage=SnapshotStage.PRODUCTION, significant_features="")
    bare = Snapshot(name="bare", project_id=None)
    session.add_all([record, bare])
    session.commit()
    assert record.data_id == record.comparison_data_id == data.id
    stored = session.execute(text("SELECT stage FROM snapshot WHERE id = :id"), {"id": record.id}).scalar()
    assert stored == "PRODUCTION" and record.stage is SnapshotStage.PRODUCTION
    assert (bare.comparison_data, bare.model, bare.scans, bare.status) == (None, None, [], None)
    assert len(bare.__json__()) == 13 and bare.__json__()[-1] == "meta"


class TestScan:
    @pytest.mark.parametrize(
        "start, end, seconds",
        [
            (datetime(2024, 1, 1, 10), datetime(2024, 1, 1, 10, 1, 30, 500000), 90.5),
            (datetime(2024, 1, 1, 10), datetime(2024, 1, 1, 9, 59, 59), -1.0),
            (None, datetime(2024, 1, 1), 0),
            (datetime(2024, 1, 1), None, 0),
        ],
    )
    def test_duration(self, start, end, seconds):
        assert Scan(start_time=start, end_time=end).duration == seconds

    def test_new_scan_status_and_segments(self, session):
        scan = Scan(name="Scan 1")
        session.add(scan)
        session.commit()
        assert len(scan.id) == 22 and scan.created is not None
        assert (scan.modified, scan.status, scan.end_time, scan.log, scan.meta, scan.config) == (None,) * 6
        assert scan.issues == scan.issuesaggregate == scan.segments == scan.metrics == []
        scan.status = ScanStatus.FAILED
        root = Segment(name="root", business_rule="all", volume_percent_total=1.0, scan=scan)
        children = [Segment(name=str(n), parent=root, scan=scan) for n in range(2)]
        session.add_all([root] + children)
        session.commit()
        assert scan.modified is not None
        stored = session.execute(text("SELECT status FROM scan")).scalar()
        assert stored == "FAILED" and scan.status is ScanStatus.FAILED
        assert root.parent is None and root.parent_id is None and set(root.children) == set(children)
        assert repr(root) == "<Segment " + root.id + ": " + scan.id + " all 1.0>"
        assert repr(Segment(business_rule="all")).endswith("all None>")

    def test_scan_kinds(self):
        assert ScanType_("BIAS METRICS") is ScanType_["BIAS_METRICS"]
        with pytest.raises(ValueError):
            ScanType_("BIAS_METRICS")
        assert SCAN_TYPE_MAP["CONCEPT DRIFT METRICS RCA"] == "Drift"
        assert ScanType_.CONCEPT_DRIFT_METRICS_RCA not in SCAN_TYPE_MAP
        assert list(SCAN_TYPE_MAP) == [member.value for member in ScanType_]
        assert ScanStatus.STARTED != "started"


def test_template_is_not_part_of_the_schema(run_python):
    out = run_python(
        "import sys; from vorq.db.models import Base\n"
        "print('template' in Base.metadata.tables, 'vorq.db.models.__template__' in sys.modules)\n"
        "from vorq.db.models.__template__ import Template\n"
        "print(Template(name='x').created)\n"
    ).stdout.split()
    assert out == ["False", "False", "None"]
