import datetime
import enum
import json
import sys

import pytest
from sqlalchemy import (JSON, TIMESTAMP, Boolean, Column, Enum, Float, ForeignKey, Integer, LargeBinary, String,
                        create_engine)
from sqlalchemy.orm import Session, backref, declarative_base, relationship

from vorq.saas import serialize
from vorq.saas.serialize import ExcludedRecord, create_object_tree

# A schema of the same shape as the local one, declared here so that every kind of column and
# relationship can be set up freely.
Base = declarative_base()


class Stage(enum.IntEnum):
    PRE_PRODUCTION = 0
    PRODUCTION = 1


class User(Base):
    __tablename__ = "users"
    id = Column(Integer, primary_key=True)
    username = Column(String)


class Project(Base):
    __tablename__ = "project"
    id = Column(String, primary_key=True)
    name = Column(String)
    deleted = Column(Boolean, default=False)
    owner_id = Column(Integer, ForeignKey("users.id"))
    created = Column(TIMESTAMP)
    modified = Column(TIMESTAMP)
    selection_criteria = Column(String)
    owner = relationship("User", foreign_keys=[owner_id], backref="projects")
    snapshots = relationship("Snapshot", order_by="Snapshot.id", back_populates="project")


class Snapshot(Base):
    __tablename__ = "snapshot"
    id = Column(String, primary_key=True)
    project_id = Column(String, ForeignKey("project.id"))
    stage = Column(Enum(Stage))
    project = relationship("Project", back_populates="snapshots")


class Contributor(Base):
    __tablename__ = "contributor"
    id = Column(Integer, primary_key=True)
    kind = Column(String)
    user_id = Column(Integer, ForeignKey("users.id"))
    project_id = Column(String, ForeignKey("project.id"))
    read_only = Column(Boolean, default=False)
    user = relationship("User", foreign_keys=[user_id], backref="users")
    project = relationship("Project", foreign_keys=[project_id], backref="contributors")
    __mapper_args__ = {"polymorphic_on": kind, "polymorphic_identity": "contributor"}


class Reviewer(Contributor):
    __mapper_args__ = {"polymorphic_identity": "reviewer"}


class Sample(Base):
    __tablename__ = "sample"
    id = Column(String, primary_key=True)
    when = Column(TIMESTAMP)
    stage = Column(Enum(Stage))
    flag = Column(Boolean)
    count = Column(Integer)
    score = Column(Float)
    blob = Column(LargeBinary)
    doc = Column(JSON)


class Node(Base):
    __tablename__ = "node"
    id = Column(Integer, primary_key=True)
    parent_id = Column(Integer, ForeignKey("node.id"))
    children = relationship("Node", backref=backref("parent", remote_side=[id]), order_by="Node.id")


PROJECT_ID = "P7rLq2XkW9mT4vN8cZ3hJd"


@pytest.fixture(autouse=True)
def fresh_inspection_cache(monkeypatch):
    # The cache is keyed by table name, and other tests' schemas use the same names.
    monkeypatch.setattr(serialize, "inspection_cache", {})


@pytest.fixture
def session():
    engine = create_engine("sqlite://")
    Base.metadata.create_all(engine)
    with Session(engine) as session:
        yield session


@pytest.fixture
def project(session):
    user = User(id=1, username="demo")
    project = Project(id=PROJECT_ID, name="Loan approvals", owner=user,
                      created=datetime.datetime(2024, 5, 1, 9, 30, 15, 123456))
    session.add_all([user, project, Contributor(id=7, user=user, project=project)])
    session.commit()
    return project


def test_worked_example(project):
    tree = create_object_tree(project, exclude={User})
    assert json.dumps(tree, indent=2) == json.dumps(
        {
            "project": {
                PROJECT_ID: {
                    "id": PROJECT_ID, "name": "Loan approvals", "deleted": False, "owner_id": 1,
                    "created": "2024-05-01T09:30:15.123456", "modified": None, "selection_criteria": None,
                    "contributors": [{"__tablename__": "contributor", "id": 7}],
                }
            },
            "contributor": {
                "7": {
                    "id": 7, "kind": "contributor", "user_id": 1, "project_id": PROJECT_ID, "read_only": False,
                    "project": {"__tablename__": "project", "id": PROJECT_ID},
                }
            },
        },
        indent=2,
    )
    assert list(tree["contributor"]) == [7]


def test_column_values_become_json_values(session):
    row = Sample(id="s", when=datetime.datetime(2024, 5, 1, 9, 30, 15), stage=Stage.PRODUCTION, flag=True,
                 count=3, score=float("-inf"), blob=b"\x00\x01", doc={"values": [1.5, None], "nested": {"a": 1}})
    session.add(row)
    session.commit()
    data = create_object_tree(row)["sample"]["s"]
    assert data == {"id": "s", "when": "2024-05-01T09:30:15", "stage": "PRODUCTION", "flag": True, "count": 3,
                    "score": "-inf", "doc": {"values": [1.5, None], "nested": {"a": 1}}}
    assert list(data) == ["id", "when", "stage", "flag", "count", "score", "doc"]


@pytest.mark.parametrize("value, written", [(float("inf"), "inf"), (float("-inf"), "-inf"), (float("nan"), "nan"),
                                            (0.25, 0.25), (None, None)])
def test_floats_json_cannot_carry_are_written_as_text(value, written):
    assert serialize._column_value(value) == written


def test_a_project_carries_no_snapshots_but_a_snapshot_carries_its_project(session, project):
    snapshot = Snapshot(id="S1", project=project, stage=Stage.PRE_PRODUCTION)
    session.add(snapshot)
    session.commit()

    assert "snapshot" not in create_object_tree(project, exclude={User})
    assert "snapshots" not in create_object_tree(project, exclude={User})["project"][PROJECT_ID]

    tree = create_object_tree(snapshot, exclude={User})
    assert list(tree) == ["snapshot", "project", "contributor"]
    assert tree["snapshot"]["S1"] == {"id": "S1", "project_id": PROJECT_ID, "stage": "PRE_PRODUCTION",
                                      "project": {"__tablename__": "project", "id": PROJECT_ID}}
    assert tree["project"][PROJECT_ID]["contributors"] == [{"__tablename__": "contributor", "id": 7}]


def test_empty_and_missing_relationships(session):
    lone = Project(id="P2", name="alone")
    session.add(lone)
    session.commit()
    data = create_object_tree(lone)["project"]["P2"]
    assert data["contributors"] == []
    assert "owner" not in data and data["owner_id"] is None


def test_without_exclusions_every_connected_record_is_in_once(project):
    tree = create_object_tree(project)
    assert list(tree) == ["project", "users", "contributor"]
    assert tree["users"][1] == {"id": 1, "username": "demo",
                                "projects": [{"__tablename__": "project", "id": PROJECT_ID}],
                                "users": [{"__tablename__": "contributor", "id": 7}]}
    assert tree["contributor"][7]["user"] == {"__tablename__": "users", "id": 1}
    assert tree["project"][PROJECT_ID]["owner"] == {"__tablename__": "users", "id": 1}


def test_an_excluded_record_passed_in_stands_alone(session, project):
    user = session.get(User, 1)
    tree = create_object_tree(user, exclude={User})
    assert list(tree) == ["users", "project", "contributor"]
    assert list(tree["users"]) == [1]
    assert "owner" not in tree["project"][PROJECT_ID]
    assert "user" not in tree["contributor"][7]


def test_one_excluded_record_drops_its_whole_relationship(session, project):
    session.add_all([Reviewer(id=8, project=project), Contributor(id=9, project=project)])
    session.commit()
    tree = create_object_tree(project, exclude={User, Reviewer})
    assert "contributors" not in tree["project"][PROJECT_ID]
    # Records reached before the excluded one stay in the tree.
    assert list(tree["contributor"]) == [7]

    # The class test is exact: a subclass of an excluded class is serialised.
    tree = create_object_tree(project, exclude={User, Contributor})
    assert "contributors" not in tree["project"][PROJECT_ID]
    assert "contributor" not in tree
    tree = create_object_tree(session.get(Reviewer, 8), exclude={User, Contributor})
    assert list(tree["contributor"]) == [8]
    assert "contributors" not in tree["project"][PROJECT_ID]


def test_given_trees(project):
    tree = create_object_tree(project, exclude={User})
    assert create_object_tree(project, exclude={User}, _tree=tree) is tree
    assert create_object_tree(project, exclude={User}) == tree
    with pytest.raises(ExcludedRecord) as caught:
        create_object_tree(project.owner, exclude={User}, _tree={})
    assert caught.value.args == ()


def test_long_chains_do_not_exhaust_the_call_stack(session):
    length = sys.getrecursionlimit() * 2
    nodes = [Node(id=0)]
    for number in range(1, length):
        nodes.append(Node(id=number, parent=nodes[-1]))
    # A second root hanging below the first checks the depth-first order at a branch.
    nodes.append(Node(id=length, parent=nodes[0]))
    session.add_all(nodes)
    session.commit()
    tree = create_object_tree(nodes[0])
    assert list(tree["node"]) == list(range(length + 1))
    assert tree["node"][0]["children"] == [{"__tablename__": "node", "id": 1}, {"__tablename__": "node", "id": length}]
    assert tree["node"][length - 1] == {"id": length - 1, "parent_id": length - 2, "children": [],
                                        "parent": {"__tablename__": "node", "id": length - 2}}
