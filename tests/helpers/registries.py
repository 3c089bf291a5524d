"""The registries of metrics, measures and calculation handlers are process-wide: the tests that
register into them restore them, and share a data type of the user's own to register."""
import copy

import pytest

from vorq import calculation_handlers, drift_measures, measures, metrics


@pytest.fixture(autouse=True)
def restore_registries():
    """Registries are process-wide: give every test the state the modules load with."""
    lists = [metrics.ACCURACY_METRICS, metrics.BIAS_METRICS, measures.CORRELATION_MEASURES,
             drift_measures.DRIFT_MEASURES, drift_measures.CONCEPT_DRIFT_MEASURES]
    saved_lists = [list(registry) for registry in lists]
    saved_histograms = dict(calculation_handlers.HISTOGRAM_CALCULATION_HANDLERS)
    saved_handlers = copy.deepcopy(dict(calculation_handlers.GENERIC_CALCULATION_HANDLERS))
    yield
    for registry, saved in zip(lists, saved_lists):
        registry[:] = saved
    calculation_handlers.HISTOGRAM_CALCULATION_HANDLERS.clear()
    calculation_handlers.HISTOGRAM_CALCULATION_HANDLERS.update(saved_histograms)
    calculation_handlers.GENERIC_CALCULATION_HANDLERS.clear()
    calculation_handlers.GENERIC_CALCULATION_HANDLERS.update(saved_handlers)


class FrameLike:
    """A data type of the user's own, for handler dispatch by exact type."""

    def __init__(self, rows=0):
        self.rows = rows

    def __len__(self):
        return self.rows


class FrameLikeChild(FrameLike):
    pass


@pytest.fixture
def frame_like():
    return FrameLike


@pytest.fixture
def frame_like_child():
    return FrameLikeChild
