import gc
import weakref

import pytest

from helpers.dataset_parts import bias_from, make_parts, simple_from
from vorq.datasets.abstract_dataset import DatasetSegment
from vorq._memo import memoised_per_object


class Counter:
    def __init__(self):
        self.calls = []

    @memoised_per_object(maxsize=2)
    def twice(self, value, scale=2):
        self.calls.append((value, scale))
        if value is None:
            raise ValueError("no value")
        return [value * scale]


def test_results_are_kept_per_object_least_recently_used_first_out():
    first, second = Counter(), Counter()
    assert first.twice(1) is first.twice(1)
    assert second.twice(1) == [2] and second.calls == [(1, 2)]
    first.twice(2)
    first.twice(1)  # used again: 2 is now the oldest
    first.twice(3)
    first.twice(1)
    first.twice(2)
    assert first.calls == [(1, 2), (2, 2), (3, 2), (2, 2)]


def test_failed_calls_are_not_memoised():
    counter = Counter()
    for _ in range(2):
        with pytest.raises(ValueError):
            counter.twice(None)
    assert counter.calls == [(None, 2), (None, 2)]


def test_an_object_is_freed_with_its_memo():
    counter = Counter()
    result = counter.twice(5)
    freed = weakref.ref(counter)
    del counter
    gc.collect()
    assert freed() is None and result == [10]


@pytest.mark.parametrize("make", [simple_from, bias_from], ids=["simple", "bias"])
def test_a_queried_dataset_is_freed_when_no_longer_used(make):
    dataset = make(make_parts())
    name = dataset.feature_names[0]
    column = dataset.feature_validation(name)
    assert dataset.feature_validation(name) is column
    dataset.get_segment_data(name, DatasetSegment.VALIDATION)
    dataset.filter_count("", DatasetSegment.TRAINING)
    if make is bias_from:
        dataset.get_segment_data(dataset.protected_name)
    freed = weakref.ref(dataset)
    del dataset
    gc.collect()
    assert freed() is None
