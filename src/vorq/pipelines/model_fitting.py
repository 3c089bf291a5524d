"""The pipeline's model made ready for predictions on a dataset: fitted on the dataset's training part
when it has not been fitted yet."""
from __future__ import annotations

from logging import Logger
from typing import Any, Optional

__all__ = ["fit_on_training", "model_fitted_on"]


def fit_on_training(model: Any, dataset: Any) -> None:
    """Fit `model` in place on the dataset's training features and target as plain arrays."""
    model.fit(dataset.features_training.to_numpy(), dataset.target_training.to_numpy())


def model_fitted_on(log: Logger, pipeline: Any, dataset: Any, fitting_message: str,
                    missing_message: str) -> Optional[Any]:
    """The model of `pipeline`, fitted on `dataset` first when it holds no fitted estimator; None,
    after an error record, when a model or the training part is missing."""
    try:
        model = pipeline.get_model()
        if model.model_fitted is None:
            log.info(fitting_message)
            fit_on_training(model, dataset)
    except AttributeError:
        log.error(missing_message, exc_info=True)
        return None
    return model
