"""Warnings that several pipelines log word for word when they are built."""
from __future__ import annotations

__all__ = ["FITTED_MODEL_WARNING", "PROTECTED_REMOVED_WARNING"]

FITTED_MODEL_WARNING = (
    "Warning: potential data leak. You are evaluating a fitted model. If you use the same dataset that you "
    "used to train the model and you pass on just the training/validation/test split without passing on which "
    "was your validation dataset when you fitted the model, some observations that were previously in train "
    "can now be in test - which can skew your results"
)

PROTECTED_REMOVED_WARNING = (
    "Vorq removed the column encoding the protected attribute values from the dataset. The models are "
    "fitted and metrics are computed on a dataset without the protected attribute column. The protected "
    "attribute values can be found in the protected_train or protected_valid fields of each dataset"
)
