"""Datasets of the shipped loan samples through the builders, and a model that is planted wrong
on one segment of them."""
from __future__ import annotations

import numpy as np

import vorq
from vorq.datasets.builders import BiasDatasetBuilder

CATEGORICAL = ["region", "home_ownership", "loan_purpose"]


def loan_dataset(sample, builder, splits):
    """A simple dataset without the gender column, or a bias dataset protecting gender."""
    frame = vorq.load_sample(sample).drop(columns=["application_date"])
    options = {}
    if builder is BiasDatasetBuilder:
        options["protected_feature"] = "gender"
    else:
        frame = frame.drop(columns=["gender"])
    return builder.from_dataframe(
        x=frame, target_feature="approved", cat_features=list(CATEGORICAL), id_features=["applicant_id"],
        train_valid_test_splits=splits, **options,
    ).set_categorical_target().build()


class PlantedModel:
    """Predicts the validation target it was given, wrong in every tenth row and in all rows of
    the planted weak segment: older applicants of the north."""

    def __init__(self, truth):
        self.truth = np.asarray(truth)
        self.calls = []

    def predict(self, x):
        self.calls.append(len(x))
        predictions = self.truth.copy()
        wrong = planted_rows(x)
        wrong[::10] = True
        predictions[wrong] = 1 - predictions[wrong]
        return predictions


def planted_rows(x):
    return (x["region"] == "north").to_numpy() & (x["age"] > 55).to_numpy()
