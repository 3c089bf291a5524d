"""A pipeline's model predicting a dataset's validation part, fitted on the dataset's training part first
when it has not been fitted yet."""
from __future__ import annotations

from logging import Logger
from typing import Any, Optional

__all__ = ["fit_on_training", "validation_predictions"]


def fit_on_training(model: Any, dataset: Any) -> None:
    """Fit `model` in place on the dataset's training features and target as plain arrays."""
    model.fit(dataset.features_training.to_numpy(), dataset.target_training.to_numpy())


def validation_predictions(log: Logger, pipeline: Any, dataset: Any, fitting_message: str,
                           missing_message: str) -> Optional[Any]:
    """The predictions of the model of `pipeline` for the validation features of `dataset`, the model
    fitted on the dataset first when it holds no fitted estimator; None, after an error record, when a
    model or the training part is missing."""
    try:
        model = pipeline.get_model()
        if model.model_fitted is None:
            log.info(fitting_message)
            fit_on_training(model, dataset)
    except AttributeError:
        log.error(missing_message, exc_info=True)
        return None
    return model.predict(dataset.features_validation)
