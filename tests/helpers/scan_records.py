"""The scan records a test's stored session holds, and a scan refused before it opens one."""
import pytest

from vorq.db.models import Scan as ScanRecord


def scan_count(session):
    """The scan records stored so far, read afresh."""
    session.expire_all()
    return session.query(ScanRecord).count()


def refused(snapshot, stored, scan, arguments, error_type):
    """The message of the error `error_type` that the snapshot's `scan` raises on `arguments`, after
    checking that it raised before any scan record was stored."""
    before = scan_count(stored)
    with pytest.raises(error_type) as error:
        getattr(snapshot, scan)(**arguments)
    assert scan_count(stored) == before
    return str(error.value)
