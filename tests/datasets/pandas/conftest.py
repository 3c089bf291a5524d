import pytest

from helpers.dataset_parts import bias_from, make_parts, simple_from


@pytest.fixture
def parts():
    return make_parts()


@pytest.fixture
def simple(parts):
    return simple_from(parts)


@pytest.fixture
def bias(parts):
    return bias_from(parts)
