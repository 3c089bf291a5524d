import numpy as np
import pytest

from vorq.pipelines import NearestNeighborsStep

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame, log_records


def neighbours_pipeline(n=100, **entries):
    rng = np.random.default_rng(3)
    train = frame(x=rng.normal(size=n), y=[1, 0] * (n // 2), group=["m", "f"] * (n // 2), w=rng.normal(size=n) * 50)
    return StepPipeline(dataset=bias_dataset(train, continuous=("x", "w")), **entries)


@pytest.mark.parametrize("settings, columns", [({}, 10), ({"n_neighbors": 3}, 3)])
def test_every_training_row_finds_itself_first(settings, columns):
    pipeline = neighbours_pipeline()
    pipeline.execute(NearestNeighborsStep(**settings))
    found = pipeline.store.nearest_neighbors
    assert found["indxs"].shape == found["distances"].shape == (100, columns)
    np.testing.assert_array_equal(found["indxs"][:, 0], np.arange(100))
    assert (found["distances"][:, 0] == 0).all() and (np.diff(found["distances"], axis=1) >= 0).all()
    assert pipeline.store.thresholds == [("NearestNeighborsStep", "scale_data", True)]


def test_unscaled_distances_are_in_the_raw_units():
    pipeline = neighbours_pipeline(thresholds=[("other", "a", 1)])
    pipeline.execute(NearestNeighborsStep(n_neighbors=2, scale_data=False))
    found = pipeline.store.nearest_neighbors
    x = pipeline.store.dataset.features_training.to_numpy()
    nearest = found["indxs"][:, 1]
    np.testing.assert_allclose(found["distances"][:, 1], np.linalg.norm(x - x[nearest], axis=1))
    assert pipeline.store.thresholds[-1] == ("NearestNeighborsStep", "scale_data", False)


def test_no_usable_dataset_and_too_few_rows(caplog):
    pipeline = StepPipeline(dataset=None)
    pipeline.store.dataset = None
    pipeline.execute(NearestNeighborsStep())
    assert ("ERROR", "No dataset available at pipeline.store.dataset" + " " * 16 + "for NearestNeighborsStep") \
        in log_records(caplog)
    assert pipeline.store.thresholds == [("NearestNeighborsStep", "scale_data", True)]
    with pytest.raises(AttributeError):
        pipeline.store.nearest_neighbors
    with pytest.raises(ValueError):
        neighbours_pipeline(n=4).execute(NearestNeighborsStep())
