"""A small stand-in for the package's database schema with the names and columns the dashboard
client, telemetry and charting use. Installed under the schema's module name only while the package's
own schema is not there."""
import datetime
import enum

import shortuuid
from sqlalchemy import JSON, TIMESTAMP, Boolean, Column, Enum, Float, ForeignKey, Integer, String
from sqlalchemy.orm import declarative_base, relationship

Base = declarative_base()


class SnapshotStage(enum.Enum):
    PRE_PRODUCTION = 0
    PRODUCTION = 1


class Config(Base):
    __tablename__ = "config"
    key = Column(String, primary_key=True)
    value = Column(JSON)

    CURRENT_PROJECT = "current-project"
    UUID = "uuid"
    TELEMETRY_ENABLED = "telemetry-enabled"

    @classmethod
    def get(cls, session, key):
        row = session.get(cls, key)
        return None if row is None else row.value

    @classmethod
    def set(cls, session, key, value):
        row = session.get(cls, key)
        if row is None:
            session.add(cls(key=key, value=value))
        else:
            row.value = value
        session.commit()


class User(Base):
    __tablename__ = "users"
    id = Column(Integer, primary_key=True)
    username = Column(String)
    is_active = Column(Boolean, default=True)
    created = Column(TIMESTAMP, default=datetime.datetime.utcnow)


class Project(Base):
    __tablename__ = "project"
    id = Column(String, primary_key=True, index=True, default=shortuuid.uuid)
    name = Column(String)
    deleted = Column(Boolean, default=False)
    owner_id = Column(Integer, ForeignKey("users.id"))
    created = Column(TIMESTAMP, default=datetime.datetime.utcnow)
    modified = Column(TIMESTAMP, onupdate=datetime.datetime.utcnow)
    selection_criteria = Column(String)
    owner = relationship("User", foreign_keys=[owner_id], backref="projects")
    snapshots = relationship("Snapshot", order_by="Snapshot.created", back_populates="project")


class Snapshot(Base):
    __tablename__ = "snapshot"
    id = Column(String, primary_key=True, default=shortuuid.uuid)
    name = Column(String)
    project_id = Column(String, ForeignKey("project.id"))
    stage = Column(Enum(SnapshotStage))
    created = Column(TIMESTAMP, default=datetime.datetime.utcnow)
    project = relationship("Project", back_populates="snapshots")


class Contributor(Base):
    __tablename__ = "contributor"
    id = Column(Integer, primary_key=True, index=True)
    user_id = Column(Integer, ForeignKey("users.id"))
    project_id = Column(String, ForeignKey("project.id"))
    read_only = Column(Boolean, default=False)
    user = relationship("User", foreign_keys=[user_id], backref="users")
    project = relationship("Project", foreign_keys=[project_id], backref="contributors")


class Data(Base):
    __tablename__ = "data"
    id = Column(String, primary_key=True, default=shortuuid.uuid)
    name = Column(String)
    hash = Column(String)
    feature_profiles = relationship("DataFeatureProfile", backref="data")


class ChartSubmission(Base):
    __tablename__ = "chartsubmission"
    id = Column(Integer, primary_key=True)
    hash = Column(String)
    created = Column(TIMESTAMP, default=datetime.datetime.now)
    summary = Column(JSON)


class DataFeatureProfile(Base):
    __tablename__ = "datafeatureprofile"
    id = Column(Integer, primary_key=True)
    hash = Column(String, ForeignKey("data.hash"))
    created = Column(TIMESTAMP, default=datetime.datetime.now)
    feature = Column(String)
    condition = Column(String)
    type = Column(Integer)
    distinct_values = Column(Integer)
    maximum_value = Column(Float)
    minimum_value = Column(Float)
    num_missing_values = Column(Integer, default=0)
    percentage_missing_values = Column(Float, default=0.0)


def get_session():
    raise RuntimeError("the tests replace get_session with a session on their temporary database")
