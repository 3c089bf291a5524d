"""Log records of two ways of growing one tree, collected and compared: equal, or equal but for the
numbers in them, which agree to 1e-12 where one way takes Pearson's coefficient from running sums
instead of corrcoef."""
from __future__ import annotations

import logging
import re

import pytest

NUMBER = re.compile(r"(-?\d+\.\d+(?:e[-+]?\d+)?|nan|inf)")


def assert_same_records(records, expected, exact):
    if exact:
        assert records == expected
        return
    assert len(records) == len(expected)
    for record, wanted in zip(records, expected):
        pieces, wanted_pieces = NUMBER.split(record), NUMBER.split(wanted)
        assert pieces[::2] == wanted_pieces[::2]
        assert [float(v) for v in pieces[1::2]] == pytest.approx(
            [float(v) for v in wanted_pieces[1::2]], rel=1e-12, abs=1e-14, nan_ok=True
        )


class RecordCollector(logging.Handler):
    """Keeps the messages of the DEBUG records and above that reach it."""

    def __init__(self):
        super().__init__(level=logging.DEBUG)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())
