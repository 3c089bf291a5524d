"""The declarative base of every record class, and the column idioms the tables share."""
from __future__ import annotations

from datetime import datetime

import shortuuid
from sqlalchemy import TIMESTAMP, Column, String
from sqlalchemy.orm import declarative_base

__all__ = ["Base", "new_text_id", "text_id_column", "created_column", "modified_column"]

Base = declarative_base()


def new_text_id() -> str:
    """A short unique text key: what a record's key column holds, also made ahead of a bulk insert
    whose rows refer to each other."""
    return shortuuid.uuid()


def text_id_column(**kwargs) -> Column:
    """A short unique text key, made in the library when the row is inserted."""
    return Column(String, primary_key=True, default=new_text_id, **kwargs)


def created_column() -> Column:
    """The UTC time of the insert, without a time zone."""
    return Column(TIMESTAMP, default=datetime.utcnow)


def modified_column() -> Column:
    """Empty at insert; the UTC time of the latest update through a session afterwards."""
    return Column(TIMESTAMP, onupdate=datetime.utcnow)
