"""The declarative base of every record class, and the column idioms the tables share."""
from __future__ import annotations

import os
from datetime import datetime
from typing import List

import numpy as np
import shortuuid
from sqlalchemy import TIMESTAMP, Column, String
from sqlalchemy.orm import declarative_base

__all__ = ["Base", "new_text_id", "new_text_ids", "text_id_column", "created_column", "modified_column"]

Base = declarative_base()

# A key is a random (version 4) UUID written in base 57 over shortuuid's alphabet, most significant
# digit first, padded with the alphabet's first character to the 22 digits that every 128-bit number
# fits in: the form shortuuid gives, so that every key of the store reads the same.
_ALPHABET = np.frombuffer(shortuuid.get_alphabet().encode("ascii"), dtype=np.uint8)
_BASE = np.uint64(len(_ALPHABET))
_DIGITS = next(digits for digits in range(1, 129) if len(_ALPHABET) ** digits >= 2 ** 128)
_LIMB_BITS = np.uint64(32)
# The UUID's version nibble (the high half of its byte 6) and variant bits (the top two of its
# byte 8), as a UUID of version 4 sets them: in the second and the third 32-bit limb, big-endian.
_VERSION_LIMB, _VERSION_KEEP, _VERSION_SET = 1, np.uint64(0xFFFF0FFF), np.uint64(0x00004000)
_VARIANT_LIMB, _VARIANT_KEEP, _VARIANT_SET = 2, np.uint64(0x3FFFFFFF), np.uint64(0x80000000)


def new_text_ids(count: int) -> List[str]:
    """`count` short unique text keys at once, drawn from the system's secure random source as a
    random UUID draws its bits: what the rows of a bulk insert that refer to each other are keyed by.
    Each key is written by long division of its four 32-bit limbs by 57, all keys side by side."""
    limbs = np.frombuffer(os.urandom(16 * count), dtype=">u4").reshape(count, 4).astype(np.uint64)
    limbs[:, _VERSION_LIMB] = (limbs[:, _VERSION_LIMB] & _VERSION_KEEP) | _VERSION_SET
    limbs[:, _VARIANT_LIMB] = (limbs[:, _VARIANT_LIMB] & _VARIANT_KEEP) | _VARIANT_SET
    digits = np.empty((count, _DIGITS), dtype=np.uint8)
    for place in range(_DIGITS - 1, -1, -1):
        # A remainder below 57 beside a 32-bit limb stays below 2**38: no step overflows.
        remainder = np.zeros(count, dtype=np.uint64)
        for limb in range(4):
            current = (remainder << _LIMB_BITS) | limbs[:, limb]
            limbs[:, limb] = current // _BASE
            remainder = current - limbs[:, limb] * _BASE
        digits[:, place] = remainder
    return _ALPHABET[digits].view(f"S{_DIGITS}").ravel().astype(str).tolist()


def new_text_id() -> str:
    """A short unique text key: what a record's key column holds. One at a time, the library's own
    draw is quicker than the side-by-side division of `new_text_ids`."""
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
