import pandas as pd
import pytest

from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasPredictionCache
from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasPredictionCache
from vorq.datasets.utils import Cache


def frame():
    return pd.DataFrame(
        {"age": [20, 35, 50, 65], "y": [0, 1, 1, 0], "sex": [0, 1, 0, 1], "p": [0, 1, 0, 0]}, index=[7, 8, 9, 10]
    )


def make(kind, df=None):
    df = frame() if df is None else df
    if kind == "simple":
        return SimplePandasPredictionCache(df, "y", "p")
    return BiasPandasPredictionCache(df, "y", "sex", "p")


KINDS = ["simple", "bias"]


@pytest.mark.parametrize("kind", KINDS)
def test_empty_condition_returns_the_held_frame_relabelled(kind):
    given = frame()
    cache = make(kind, given)
    assert cache.get_data() is cache.get_data("")
    assert cache.get_data().index.tolist() == [0, 1, 2, 3]
    assert given.index.tolist() == [7, 8, 9, 10]
    assert cache._eval_cache is None


@pytest.mark.parametrize("kind", KINDS)
def test_columns_of_one_condition_line_up(kind):
    cache = make(kind)
    assert cache.get_target("`age` > 30").tolist() == [1, 1, 0]
    assert cache.get_predicted("`age` > 30").tolist() == [1, 0, 0]
    assert cache.get_predicted("`age` > 30").index.tolist() == [1, 2, 3]
    empty = cache.get_data("`age` > 99")
    assert len(empty) == 0 and list(empty.columns) == ["age", "y", "sex", "p"]


def test_protected_column_only_in_the_bias_kind():
    assert make("simple").get_protected() is None
    assert make("simple").get_protected("`age` > 30") is None
    assert make("bias").get_protected("`age` > 30").tolist() == [1, 0, 1]


@pytest.mark.parametrize("kind", KINDS)
def test_adopted_masks_answer_their_conditions_and_are_never_written(kind):
    masks = Cache()
    # A mask that disagrees with the condition shows that the condition was not evaluated.
    masks["`age` > 30"] = pd.Series([True, False, False, False])
    cache = make(kind)
    cache.set_eval_cache(masks)
    assert cache.get_data("`age` > 30")["age"].tolist() == [20]
    assert cache.get_data("`age` > 60")["age"].tolist() == [65]
    assert list(masks) == ["`age` > 30"]


@pytest.mark.parametrize("kind", KINDS)
def test_answers_are_memoised_per_cache(kind):
    first, second = make(kind), make(kind)
    answer = first.get_cache_query("`age` > 30")
    assert first.get_cache_query("`age` > 30") is answer
    assert second.get_cache_query("`age` > 30") is not answer


@pytest.mark.parametrize("kind", KINDS)
def test_set_cache_drops_old_answers(kind):
    cache = make(kind)
    cache.get_predicted("`age` > 30")
    refreshed = frame().rename(columns={"p": "q"})
    refreshed["q"] = [1, 1, 1, 1]
    if kind == "simple":
        cache.set_cache(refreshed, "y", "q")
    else:
        cache.set_cache(refreshed, "y", "sex", "q")
    assert cache.get_predicted("`age` > 30").tolist() == [1, 1, 1]


@pytest.mark.parametrize("kind", KINDS)
def test_unknown_label_fails_when_read_and_failures_are_not_memoised(kind):
    cache = make(kind)
    cache._target_label = "missing"
    with pytest.raises(KeyError):
        cache.get_target()
    with pytest.raises(KeyError):
        cache.get_data("`nope` > 1")
    assert len(cache._query_memo) == 0
