import logging

import numpy as np
import pandas as pd
import pytest

from vorq.pipelines import BinningStep, make_binned_dataset
from vorq.pipelines._repair.binning import _bin_by_quantiles_reference, bin_by_quantiles

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame, log_records

LEVELS = [0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]
NAN = np.nan


def assert_same_bits(left, right):
    assert left.dtype == right.dtype == np.float64
    np.testing.assert_array_equal(left.view(np.int64), right.view(np.int64))


def assert_kernel_matches_reference(sample, levels, columns):
    thresholds, bins = bin_by_quantiles(sample, levels, columns)
    ref_thresholds, ref_bins = _bin_by_quantiles_reference(sample, levels, columns)
    assert_same_bits(thresholds, ref_thresholds)
    for binned, ref in zip(bins, ref_bins):
        assert_same_bits(binned, ref)
    return thresholds, bins


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("sample, levels, column", [
    (np.arange(11.0), LEVELS, np.array([-1, 0, 0.5, 1, 9, 9.5, 10, 11])),
    (np.array([0.1, 0.7, 0.3, 0.3, 0.9]), [0.9, 0.33, 0.05], np.array([0.1, 0.3, 0.31, 1.0])),  # decreasing
    (np.full(7, 2.5), LEVELS, np.array([2.4, 2.5, 2.6])),
    (np.array([3.0, NAN, 1.0, NAN]), [0.25, 0.5, 0.75], np.array([NAN, 1.0, 2.0, 4.0])),
    (np.array([NAN, NAN]), [0.5], np.array([1.0, NAN])),
    (np.array([1.0, np.inf, -np.inf, 0.0]), [0, 0.5, 1], np.array([-np.inf, 0.0, np.inf])),
    (np.array([-0.0, 0.0, 5e-324, 1e308]), LEVELS, np.array([-0.0, 0.0, 1e308])),
    (np.array([4.0]), LEVELS, np.array([3.0, 4.0, 5.0])),
])
def test_kernel_agrees_with_numpy_on_a_table_of_cases(sample, levels, column):
    assert_kernel_matches_reference(sample, levels, [sample, column])


@pytest.mark.parametrize("seed", range(6))
def test_kernel_agrees_with_numpy_on_random_data(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 60000))
    sample = rng.normal(size=n) if seed % 2 else rng.integers(-5, 5, size=n).astype(np.float64)
    sample[rng.random(n) < 0.05] = NAN
    levels = np.sort(rng.random(int(rng.integers(1, 50))))
    if seed == 5:
        levels = levels[::-1]
    column = rng.normal(size=1000) * 3
    assert_kernel_matches_reference(sample, levels, [sample, column])


@pytest.mark.parametrize("sample, levels, error", [
    (np.array([]), LEVELS, IndexError),
    (np.array([1.0, 2.0]), [0.5, 1.5], ValueError),
    (np.array([NAN]), [-0.5], ValueError),
])
def test_kernel_and_numpy_refuse_the_same_inputs(sample, levels, error):
    for binning in (bin_by_quantiles, _bin_by_quantiles_reference):
        with pytest.raises(error):
            binning(sample, levels, [sample])


def test_thresholds_out_of_order_are_refused():
    from vorq import _core
    with pytest.raises(ValueError, match="monotonically"):
        _core.digitize_right(np.array([1.0]), np.array([1.0, 3.0, 2.0]))
    with pytest.raises(ValueError):
        np.digitize([1.0], [1.0, 3.0, 2.0], right=True)


# --- the binning step


def binning_dataset(**kwargs):
    train = frame(x=np.arange(11.0), y=[1, 0] * 5 + [1], group=["m", "f"] * 5 + ["m"], c=[1, 2] * 5 + [3])
    valid = frame(x=[-3.0, 0.5, 10.0, 50.0], y=[1, 0, 1, 0], group=["m", "f", "m", "f"], c=[1, 1, 2, 2])
    test = frame(x=[9.5], y=[1], group=["f"], c=[3])
    return bias_dataset(train, valid, test, continuous=("x",), categorical=("c",), **kwargs)


def test_default_levels_bin_every_part_by_the_training_quantiles():
    pipeline = StepPipeline(dataset=binning_dataset(name="parent"))
    pipeline.execute(BinningStep())
    thresholds = pipeline.store.feature_thresholds
    np.testing.assert_array_equal(thresholds["x"], np.arange(10.0))
    binned = pipeline.store.binned_dataset
    assert list(binned.features_training["x"]) == list(range(11))
    assert list(binned.features_validation["x"]) == [0, 1, 10, 10]
    assert list(binned.features_testing["x"]) == [10]
    assert binned.features_training["c"].dtype == np.float64
    assert list(binned.features_validation["c"]) == [1.0, 1.0, 2.0, 2.0]
    parent = pipeline.store.dataset
    pd.testing.assert_series_equal(binned.target_validation, parent.target_validation, check_names=False)
    assert binned.name is None and binned.protected_name == "protected"
    assert binned.history[:-1] == parent.history and binned.history[-1][1] == ""


@pytest.mark.parametrize("levels, top", [(None, 10), ([], 10), ([0.25, 0.5, 0.75], 3)])
def test_levels_of_the_step(levels, top):
    pipeline = StepPipeline(dataset=binning_dataset())
    pipeline.execute(BinningStep(levels))
    assert len(pipeline.store.feature_thresholds["x"]) == top
    assert pipeline.store.binned_dataset.features_training["x"].max() == top


def test_equal_training_values_give_equal_thresholds():
    train = frame(x=[2.0] * 5, y=[1, 0, 1, 0, 1], group=["m", "f", "m", "f", "m"])
    valid = frame(x=[1.0, 2.0, 3.0], y=[1, 0, 1], group=["m", "f", "m"])
    pipeline = StepPipeline(dataset=bias_dataset(train, valid))
    pipeline.execute(BinningStep())
    assert list(pipeline.store.feature_thresholds["x"]) == [2.0] * 10
    assert list(pipeline.store.binned_dataset.features_training["x"]) == [0] * 5
    assert list(pipeline.store.binned_dataset.features_validation["x"]) == [0, 0, 10]


def test_without_training_rows_the_validation_part_sets_the_thresholds():
    valid = frame(x=np.arange(11.0), y=[1, 0] * 5 + [1], group=["m", "f"] * 5 + ["m"])
    pipeline = StepPipeline(dataset=bias_dataset(valid.iloc[:0], valid))
    pipeline.execute(BinningStep())
    np.testing.assert_array_equal(pipeline.store.feature_thresholds["x"], np.arange(10.0))
    assert pipeline.store.binned_dataset.features_training.shape == (0, 1)


def test_no_continuous_list_bins_nothing_and_an_empty_one_copies_as_floats(caplog):
    caplog.set_level(logging.INFO)
    dataset = type("Untyped", (), {"feature_names": ("x",), "continuous_features": None})()
    pipeline = StepPipeline(dataset=dataset)
    pipeline.execute(BinningStep())
    assert log_records(caplog) == [("INFO", "Nothing to bin, all columns have categorical data")]
    with pytest.raises(AttributeError):
        pipeline.store.binned_dataset
    train = frame(x=[1, 2], y=[1, 0], group=["m", "f"])
    pipeline = StepPipeline(dataset=bias_dataset(train, continuous=(), categorical=("x",)))
    pipeline.execute(BinningStep())
    assert pipeline.store.feature_thresholds == {}
    assert list(pipeline.store.binned_dataset.features_training["x"]) == [1.0, 2.0]


def test_text_categories_are_binned_as_their_codes_and_missing_values_stay_missing():
    train = frame(x=[1.0, NAN, 3.0, 2.0], y=[1, 0, 1, 0], group=["m", "f", "m", "f"],
                  city=["Paris", "Lyon", None, "Paris"])
    valid = frame(x=[NAN, 2.5], y=[1, 0], group=["m", "f"], city=["Nice", "Lyon"])
    pipeline = StepPipeline(dataset=bias_dataset(train, valid, categorical=("city",)))
    pipeline.execute(BinningStep([0.5]))
    binned = pipeline.store.binned_dataset
    # Categories over all parts, sorted: Lyon 0, Nice 1, Paris 2.
    np.testing.assert_array_equal(binned.features_training["city"], [2.0, 0.0, NAN, 2.0])
    np.testing.assert_array_equal(binned.features_validation["city"], [1.0, 0.0])
    assert list(pipeline.store.feature_thresholds["x"]) == [2.0]
    np.testing.assert_array_equal(binned.features_training["x"], [0.0, NAN, 1.0, 0.0])
    np.testing.assert_array_equal(binned.features_validation["x"], [NAN, 1.0])


def test_id_features_stay_out_and_a_second_run_replaces_the_first():
    train = frame(x=[1.0, 2.0], y=[1, 0], group=["m", "f"], key=[7, 8])
    pipeline = StepPipeline(dataset=bias_dataset(train, id_features=["key"]))
    step = BinningStep()
    pipeline.execute(step)
    first = pipeline.store.binned_dataset
    assert list(first.features_training.columns) == ["x"]
    pipeline.execute(step)
    assert pipeline.store.binned_dataset is not first


def test_failures_leave_the_store_unchanged():
    pipeline = StepPipeline(dataset=binning_dataset())
    with pytest.raises(ValueError):
        pipeline.execute(BinningStep([0.5, 0.1, 0.9]))
    with pytest.raises(ValueError):
        pipeline.execute(BinningStep([1.5]))
    with pytest.raises(AttributeError):
        pipeline.store.feature_thresholds
    with pytest.raises(ValueError, match="col must not be None"):
        make_binned_dataset(pipeline.store.dataset, *[None] * 9, None, None)
