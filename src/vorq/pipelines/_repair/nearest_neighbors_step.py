"""An index of the training rows by their nearest neighbours among the training rows."""
from __future__ import annotations

from logging import Logger

from sklearn.neighbors import NearestNeighbors
from sklearn.preprocessing import StandardScaler

from vorq.pipeline import Pipeline, Step

__all__ = ["NearestNeighborsStep"]


class NearestNeighborsStep(Step):
    """Writes, for every training row, the positions of and distances to its nearest training rows."""

    def __init__(self, n_neighbors: int = 10, scale_data: bool = True) -> None:
        self.nr_neighbors = n_neighbors
        self.scale_data = scale_data

    def execute(self, log: Logger, pipeline: Pipeline) -> None:  # type: ignore[override] # takes only the two arguments a run passes
        store = pipeline.store
        store.set_default("thresholds", [])
        store.thresholds.extend([("NearestNeighborsStep", "scale_data", self.scale_data)])
        dataset = store.dataset
        try:
            rows = dataset.features_training.to_numpy()
        except AttributeError:
            log.error(
                "No dataset available at pipeline.store.dataset                for NearestNeighborsStep",
                exc_info=True,
            )
            return
        if self.scale_data:
            rows = StandardScaler().fit(rows).transform(rows)
        search = NearestNeighbors(n_neighbors=self.nr_neighbors, algorithm="ball_tree").fit(rows)
        distances, positions = search.kneighbors(rows)
        store.nearest_neighbors = {"indxs": positions, "distances": distances}
