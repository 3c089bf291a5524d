"""Predictions are classes of the target when each equals one of its values, as the metrics match labels."""
import numpy as np
import pandas as pd
import pytest

from vorq.pipelines._shared.class_predictions import require_class_predictions


@pytest.mark.parametrize("predictions, target", [
    (np.array([1, 0, 1]), pd.Series([True, False])),
    (pd.Series([1.0, np.nan, 0.0]), pd.Series([0, 1, np.nan])),
    (["yes", "no"], pd.Series(pd.Categorical(["no", "yes", "maybe"]))),
    # A class only the training rows hold is a class all the same.
    (np.array([2, 0]), pd.Series([0, 1, 2])),
    # Anything but one column of values is left to the metrics.
    (np.array([[0.2, 0.8]]), pd.Series([0, 1])),
    (None, pd.Series([0, 1])),
])
def test_classes_of_the_target_pass(predictions, target):
    require_class_predictions(predictions, target, "y", "The predictions")


@pytest.mark.parametrize("predictions, target, shown", [
    (np.array([0.5, 1, 0.25]), pd.Series([0, 1]), "(0, 1): 0.25, 0.5 on 2 of 3 rows."),
    (np.array([1, 0]), pd.Series(["no", "yes"]), "('no', 'yes'): 0, 1 on 2 of 2 rows."),
    (np.arange(8) / 10, pd.Series([0, 1]), "(0, 1): 0.1, 0.2, 0.3, 0.4, 0.5, ... on 7 of 8 rows."),
])
def test_other_values_are_refused_naming_a_few(predictions, target, shown):
    with pytest.raises(ValueError) as error:
        require_class_predictions(predictions, target, "y", "The predictions")
    assert str(error.value).startswith("The predictions hold values that are none of the classes of the target 'y' "
                                       + shown + " The accuracy and bias metrics")
